// Language resolution, pack choice and lookups with the English fallback.
#include "types/l10n/error_translator.h"

#include "core/text.h"
#include "types/l10n/packs.h"

#include <memory>
#include <optional>
#include <stdexcept>

namespace corvexa::types::l10n {
namespace {

// Ids written with the other spelling of the agent group, and the backup ids
// whose texts the packs hold under another name.
constexpr std::string_view kAgentAliasPrefix = "api-error-radur-";
constexpr std::string_view kAgentPrefix = "api-error-agent-";
constexpr std::pair<std::string_view, std::string_view> kIdAliases[] = {
    {"api-error-backup-create-dir-failed", "api-error-backup-dir-create-failed"},
    {"api-error-backup-create-file-failed", "api-error-backup-file-create-failed"},
};

std::string_view primary_part(std::string_view tag) { return tag.substr(0, tag.find('-')); }

// A bundle for `language` holding `pack`, or nothing when the pack reports
// parse errors.
std::optional<FluentBundle> parsed_bundle(std::string_view language, std::string_view pack,
                                          FluentResource& resource) {
  std::vector<FluentError> errors;
  resource = FluentResource::parse(pack, errors);
  if (!errors.empty()) return std::nullopt;
  FluentBundle bundle{std::string(language)};
  bundle.set_use_isolating(false);
  return bundle;
}

// The English pack in a bundle for `locale`. The compiled-in English pack is
// checked by the tests; failing here is a broken build.
FluentBundle english_bundle(std::string_view locale, FluentResource& resource) {
  auto bundle = parsed_bundle(locale, english_pack(), resource);
  if (!bundle) throw std::logic_error("English language pack must be valid");
  return std::move(*bundle);
}

// The compiled-in English pack in a bundle of its own locale.
std::shared_ptr<const FluentBundle> plain_english_bundle() {
  FluentResource resource;
  FluentBundle bundle = english_bundle(kLanguageEnglish, resource);
  bundle.add_resource(std::move(resource));
  return std::make_shared<const FluentBundle>(std::move(bundle));
}

// A bundle for `tag` holding `pack`: English under the same language when the
// pack does not parse, plain English when it does not add cleanly (an id
// defined twice). `language` receives the language the bundle answers in.
std::shared_ptr<const FluentBundle> bundle_for(std::string_view tag, std::string_view pack,
                                               std::string_view& language) {
  language = resolve_language(tag);
  FluentResource resource;
  std::optional<FluentBundle> bundle = parsed_bundle(language, pack, resource);
  if (!bundle) bundle = english_bundle(language, resource);
  if (bundle->add_resource(std::move(resource)).empty()) {
    return std::make_shared<const FluentBundle>(std::move(*bundle));
  }
  language = kLanguageEnglish;
  return plain_english_bundle();
}

// The English bundle that answers ids a language lacks: parsed on first use,
// then shared by every thread for the life of the process.
const FluentBundle& en_fallback() {
  static const std::shared_ptr<const FluentBundle> instance = plain_english_bundle();
  return *instance;
}

// A compiled-in pack parsed once, with the language it answers in.
struct SharedPack {
  std::shared_ptr<const FluentBundle> bundle;
  std::string_view language;
};

SharedPack shared_pack(std::string_view pack_language, std::string_view pack) {
  SharedPack shared;
  shared.bundle = bundle_for(pack_language, pack, shared.language);
  return shared;
}

// The shared bundle of a supported language; each is parsed on its first use.
const SharedPack& compiled_in_pack(std::string_view language) {
  if (language == kLanguageRussian) {
    static const SharedPack russian = shared_pack(kLanguageRussian, russian_pack());
    return russian;
  }
  static const SharedPack english = shared_pack(kLanguageEnglish, english_pack());
  return english;
}

std::optional<std::string> format_from(const FluentBundle& bundle, std::string_view id, FluentArgs args) {
  const FluentMessage* message = bundle.get_message(id);
  if (message == nullptr || message->value.empty()) return std::nullopt;
  std::vector<FluentError> ignored;
  return bundle.format(*message, args, ignored);
}

}  // namespace

std::string_view resolve_language(std::string_view tag) {
  for (std::string_view language : kSupportedLanguages) {
    if (core::ascii_iequals(tag, language)) return language;
  }
  const std::string_view primary = primary_part(tag);
  for (std::string_view language : kSupportedLanguages) {
    if (core::ascii_iequals(primary, primary_part(language))) return language;
  }
  return kDefaultLanguage;
}

std::string canonical_message_id(std::string_view id) {
  if (id.starts_with(kAgentAliasPrefix)) {
    return std::string(kAgentPrefix).append(id.substr(kAgentAliasPrefix.size()));
  }
  for (const auto& [alias, canonical] : kIdAliases) {
    if (id == alias) return std::string(canonical);
  }
  return std::string(id);
}

ErrorTranslator::ErrorTranslator(std::string_view tag) {
  const SharedPack& shared = compiled_in_pack(resolve_language(tag));
  bundle_ = shared.bundle;
  language_ = shared.language;
}

ErrorTranslator ErrorTranslator::with_pack(std::string_view tag, std::string_view pack) {
  std::string_view language;
  auto bundle = bundle_for(tag, pack, language);
  return ErrorTranslator(std::move(bundle), language);
}

std::string ErrorTranslator::t_args(std::string_view id, FluentArgs args) const {
  const std::string canonical = canonical_message_id(id);
  if (auto text = format_from(*bundle_, canonical, args)) return std::move(*text);
  if (auto text = format_from(en_fallback(), canonical, args)) return std::move(*text);
  return std::string(id);
}

}  // namespace corvexa::types::l10n
