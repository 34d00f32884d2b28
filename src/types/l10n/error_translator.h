#pragma once

// The texts of API error answers in the caller's language. A handler names a
// message id ("api-error-…") and its arguments; an ErrorTranslator built for
// the request's language turns them into text, falling back to English when
// the language lacks the message and to the id itself when no pack has it, so
// a lookup always yields text.

#include "types/l10n/fluent.h"

#include <memory>
#include <string>
#include <string_view>

namespace corvexa::types::l10n {

// The supported languages, in order of preference for matching.
inline constexpr std::string_view kLanguageEnglish = "en";
inline constexpr std::string_view kLanguageRussian = "ru";
inline constexpr std::string_view kSupportedLanguages[] = {kLanguageEnglish, kLanguageRussian};
inline constexpr std::string_view kDefaultLanguage = kLanguageEnglish;

// The supported language for a tag: exact match ignoring ASCII case, else the
// primary parts (the text before the first "-") compared ignoring ASCII case,
// else "en". The tag is not trimmed and "_" does not split ("ru_RU" is "en").
// The answer is one of the static codes above. Never fails.
std::string_view resolve_language(std::string_view tag);

// The id under which the packs hold `id`: ids written with the "api-error-radur-"
// prefix are the packs' "api-error-agent-" ids, and the backup routes'
// "api-error-backup-create-dir-failed" / "-create-file-failed" are the packs'
// "api-error-backup-dir-create-failed" / "-file-create-failed". Other ids are
// answered unchanged.
std::string canonical_message_id(std::string_view id);

// Formats API error ids in one language. A view on a bundle: the compiled-in
// packs are parsed once per process into bundles that every translator of
// that language shares, so building one per request costs a pointer copy.
// Immutable after construction; safe to use and copy from several threads.
class ErrorTranslator {
 public:
  // A translator for the language `tag` resolves to. Never fails: a pack that
  // does not parse or add cleanly is replaced by the English one.
  explicit ErrorTranslator(std::string_view tag);

  // As above with `pack` in place of the compiled-in pack of the resolved
  // language, for checking a pack before it ships.
  static ErrorTranslator with_pack(std::string_view tag, std::string_view pack);

  // "en" or "ru": the language whose locale the bundle holds.
  std::string_view language() const { return language_; }

  // The text of `id` with `args` inserted; from the shared English bundle
  // when this language lacks the id; the id itself when neither has it. A
  // variable the text uses but `args` lacks is written "{$name}"; arguments the
  // text does not use are ignored. Never fails.
  std::string t_args(std::string_view id, FluentArgs args = {}) const;

 private:
  ErrorTranslator(std::shared_ptr<const FluentBundle> bundle, std::string_view language)
      : bundle_(std::move(bundle)), language_(language) {}

  // Never null.
  std::shared_ptr<const FluentBundle> bundle_;
  std::string_view language_;
};

}  // namespace corvexa::types::l10n
