#pragma once

// The PII filter: keeps personal data (WhatsApp identifiers, e-mail
// addresses, card numbers, phone numbers, social security numbers, and the
// configured custom patterns) out of the text sent to model providers, by
// redaction ("[REDACTED]") or by stable pseudonyms ("[Email-A]").
//
// Every pattern goes through compile_pii_regex, which bounds its source and
// compiled size; RE2 matches in time linear in the text.
//
// Threading: a PiiFilter may be shared between threads. The patterns are
// constant after construction; the pseudonym state is guarded by mutex_
// (lookups of known values take it shared).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "types/config/sections/privacy.h"

namespace re2 {
class RE2;
}

namespace corvexa::runtime::inputs {

// The longest pattern source accepted, in bytes.
inline constexpr std::size_t PII_REGEX_MAX_SOURCE_LEN = 4096;
// The largest compiled program, and the lazy automaton's cache, of one pattern.
inline constexpr std::int64_t kPiiRegexSizeLimit = 1'048'576;
// Pseudonyms remembered by one filter; the oldest are forgotten first.
inline constexpr std::size_t kMaxPseudonyms = 10'000;
inline constexpr std::string_view kRedactedMarker = "[REDACTED]";

// One compiled pattern. `span_group` names the capture group that holds the
// personal data (0: the whole match); the built-in patterns consume the
// character before and after their data to emulate Unicode word boundaries,
// which RE2 only knows for ASCII.
class PiiRegex {
 public:
  PiiRegex(std::unique_ptr<re2::RE2> re, int span_group);
  PiiRegex(PiiRegex&&) noexcept;
  PiiRegex& operator=(PiiRegex&&) noexcept;
  ~PiiRegex();

  // The next non-overlapping match of the data at or after `from`, as
  // [begin, end) byte offsets; false when there is none.
  bool find(std::string_view text, std::size_t from, std::size_t& begin, std::size_t& end) const;

 private:
  std::unique_ptr<re2::RE2> re_;
  int span_group_;
};

// Compiles one pattern source (case-sensitive, UTF-8). A source above
// PII_REGEX_MAX_SOURCE_LEN bytes is refused without compiling; a syntax error
// or a program above kPiiRegexSizeLimit gives RE2's own message.
std::expected<PiiRegex, std::string> compile_pii_regex(std::string_view source);

class PiiFilter {
 public:
  // The five built-in kinds, then each custom pattern as "custom_<i>". A
  // pattern that does not compile is logged and left out (it still uses up
  // its number). Never fails.
  explicit PiiFilter(const std::vector<std::string>& custom_patterns);

  // `text` with every match replaced as `mode` says; an unchanged copy for
  // PrivacyMode::Off. Each pattern runs on the previous one's output.
  std::string filter_message(std::string_view text, types::PrivacyMode mode) const;

  // The kind names in the order they run.
  std::vector<std::string> kinds() const;

 private:
  // Shared: the built-in patterns are compiled once per process (compiling
  // them costs milliseconds, and every turn builds a filter).
  struct Pattern {
    std::string kind;
    std::shared_ptr<const PiiRegex> regex;
  };
  static const std::vector<Pattern>& built_in_patterns();

  std::string replace_all(std::string_view text, const Pattern& pattern, types::PrivacyMode mode) const;
  std::string placeholder_for(const std::string& kind, std::string_view value) const;

  // Constant after construction.
  std::vector<Pattern> patterns_;

  // Pseudonym state, guarded by mutex_.
  mutable std::shared_mutex mutex_;
  mutable std::unordered_map<std::string, std::string> placeholders_;
  mutable std::deque<std::string> insertion_order_;
  mutable std::unordered_map<std::string, std::uint32_t> counters_;
};

// The letters of the n-th value of one kind: A..Z, AA..AZ, BA, ...
std::string pseudonym_letters(std::uint32_t n);

}  // namespace corvexa::runtime::inputs
