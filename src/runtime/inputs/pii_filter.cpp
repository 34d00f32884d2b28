/*
 * Finds personal data with RE2 and puts a fixed marker or a lettered pseudonym in its place. A
 * filter starts from built-in patterns compiled once and shared, then adds its custom ones;
 * filter_message feeds the text through them in that order. For each pattern replace_all walks the
 * matches reported by PiiRegex::find and, outside redaction mode, asks placeholder_for for a name.
 * Names belong to one filter object: a value keeps its name across messages while remembered, and
 * another filter starts its letters afresh.
 */
#include "runtime/inputs/pii_filter.h"

#include <array>
#include <mutex>
#include <utility>

#include <fmt/core.h>
#include <re2/re2.h>

#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "core/utf8.h"

namespace corvexa::runtime::inputs {
namespace {

using core::log::Level;

// Bytes of a refused pattern's source shown in its warning.
constexpr std::size_t kLoggedPatternBytes = 256;

// RE2 gives the forward program two thirds of max_mem and the rest to its
// automata; this budget makes the program limit kPiiRegexSizeLimit.
constexpr std::int64_t kRe2MaxMem = kPiiRegexSizeLimit * 3 / 2;

// RE2's \d, \s and \b are ASCII-only, so the built-in expressions spell the
// Unicode classes out: {D} any decimal digit, {S} the White_Space members,
// and a word boundary as a consumed non-word character (or the text's end)
// around capture group 1, which holds the data.
constexpr std::string_view kDigit = R"(\p{Nd})";
// The inside of a bracket expression, not a complete one: {S} has to stand between square
// brackets, as in "[{S}\-]?", whereas {D} can stand alone.
constexpr std::string_view kSpace =
    R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
constexpr std::string_view kWordChars = R"(\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D})";

struct BuiltIn {
  std::string_view kind;
  std::string_view source;  // with {D}, {S} and {B} (a word boundary)
};

// Order decides which kind claims a number. Phone would take the first twelve digits of a card
// number grouped by fours, so credit_card runs earlier. Nine unbroken digits fit phone and get
// that kind, while digits grouped 3-2-4 with hyphens do not fit it and reach ssn.
constexpr std::array<BuiltIn, 5> kBuiltIns{{
    // Before e-mail and phone, so that such identifiers are replaced whole.
    {"whatsapp_jid", R"({B}({D}{5,20}(?::{D}+)?@(?:lid|s\.whatsapp\.net|c\.us|g\.us|broadcast|newsletter)){B})"},
    {"email", R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})"},
    {"credit_card",
     R"({B}((?:3[47]{D}{2}[{S}\-]?{D}{6}[{S}\-]?{D}{5}|3[47]{D}{13}|(?:4{D}{3}|5[1-5]{D}{2}|3[47]{D}{2}|6(?:011|5{D}{2}))[{S}\-]?{D}{4}[{S}\-]?{D}{4}[{S}\-]?{D}{4}(?:{D}{3})?)){B})"},
    {"phone", R"((?:\+{D}{1,3}[{S}\-]?)?\(?{D}{2,4}\)?[{S}.\-]?{D}{3,4}[{S}.\-]?{D}{3,4})"},
    {"ssn", R"({B}({D}{3}[\-{S}]?{D}{2}[\-{S}]?{D}{4}){B})"},
}};

// The first {B} becomes the leading boundary and later ones the trailing boundary, so a source can
// hold one bounded group. Both are non-capturing, which keeps the data in group 1.
std::string expand_builtin(std::string_view source) {
  const std::string leading = fmt::format("(?:^|[^{}])", kWordChars);
  const std::string trailing = fmt::format("(?:$|[^{}])", kWordChars);
  std::string out;
  bool seen_group = false;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source.substr(i, 3) == "{D}") {
      out += kDigit;
      // Two here and one from the loop step over the three-byte token.
      i += 2;
    } else if (source.substr(i, 3) == "{S}") {
      out += kSpace;
      i += 2;
    } else if (source.substr(i, 3) == "{B}") {
      out += seen_group ? trailing : leading;
      seen_group = true;
      i += 2;
    } else {
      out += source[i];
    }
  }
  return out;
}

// Returns null with `error` filled in when RE2 rejects the source. RE2's own logging is off
// because the callers report the error themselves.
std::unique_ptr<re2::RE2> compile(std::string_view source, std::string& error) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kRe2MaxMem);
  auto re = std::make_unique<re2::RE2>(re2::StringPiece(source.data(), source.size()), options);
  if (!re->ok()) {
    error = re->error();
    return nullptr;
  }
  return re;
}

// A byte that starts no valid sequence counts as one, so a walk using this length moves on even
// through malformed text. `at` must lie inside the text.
std::size_t char_length_at(std::string_view text, std::size_t at) {
  const std::size_t n = core::utf8_sequence_length(text.data() + at, text.data() + text.size());
  return n == 0 ? 1 : n;
}

// "Email" for "email": the first character upper-cased.
std::string display_name(std::string_view kind) {
  if (kind.empty()) return {};
  const std::size_t first = char_length_at(kind, 0);
  return core::to_upper(kind.substr(0, first)) + std::string(kind.substr(first));
}

// Cutting by bytes can split a character, so the repair comes after the cut.
std::string loggable(std::string_view source) { return core::utf8_repaired(core::prefix_bytes(source, kLoggedPatternBytes)); }

}  // namespace

PiiRegex::PiiRegex(std::unique_ptr<re2::RE2> re, int span_group) : re_(std::move(re)), span_group_(span_group) {}
// The move operations and the destructor are defined here because destroying the unique_ptr needs
// the complete RE2 type, which the header merely forward-declares.
PiiRegex::PiiRegex(PiiRegex&&) noexcept = default;
PiiRegex& PiiRegex::operator=(PiiRegex&&) noexcept = default;
PiiRegex::~PiiRegex() = default;

bool PiiRegex::find(std::string_view text, std::size_t from, std::size_t& begin, std::size_t& end) const {
  if (from > text.size()) return false;
  std::array<re2::StringPiece, 2> groups;
  const re2::StringPiece whole(text.data(), text.size());
  // The whole text is passed with a start offset, so "^" holds at the real beginning and not at
  // `from`. `groups` has room for the whole match and one group, which limits span_group_ to 0 or
  // 1.
  if (!re_->Match(whole, from, text.size(), re2::RE2::UNANCHORED, groups.data(), span_group_ + 1)) return false;
  const re2::StringPiece& span = groups[static_cast<std::size_t>(span_group_)];
  // The offsets are those of the data, without the boundary characters the match consumed. The
  // next search can then reuse them: of two numbers separated by one space, the space ends the
  // first match and also opens the second.
  begin = static_cast<std::size_t>(span.data() - text.data());
  end = begin + span.size();
  return true;
}

std::expected<PiiRegex, std::string> compile_pii_regex(std::string_view source) {
  if (source.size() > PII_REGEX_MAX_SOURCE_LEN) {
    return std::unexpected(fmt::format("pattern source ({} bytes) exceeds PII_REGEX_MAX_SOURCE_LEN ({} bytes) — "
                                       "refusing to compile",
                                       source.size(), PII_REGEX_MAX_SOURCE_LEN));
  }
  std::string error;
  auto re = compile(source, error);
  if (!re) return std::unexpected(std::move(error));
  // Group 0 for custom patterns: the whole match is replaced, even if the source has capture
  // groups.
  return PiiRegex(std::move(re), 0);
}

const std::vector<PiiFilter::Pattern>& PiiFilter::built_in_patterns() {
  // Initialised once, and safely when several threads arrive together, so a built-in pattern that
  // fails is logged once per process.
  static const std::vector<Pattern> patterns = [] {
    std::vector<Pattern> compiled;
    for (const BuiltIn& built_in : kBuiltIns) {
      const std::string source = expand_builtin(built_in.source);
      std::string error;
      auto re = compile(source, error);
      if (!re) {
        core::log::event(Level::Warn, "Failed to compile built-in PII pattern", {{"pattern", source}, {"error", error}});
        continue;
      }
      // Must be read before `re` is moved away. The e-mail and phone expressions have no capture
      // group and report the whole match; the bounded ones report group 1.
      const int group = re->NumberOfCapturingGroups() > 0 ? 1 : 0;
      compiled.push_back({std::string(built_in.kind), std::make_shared<const PiiRegex>(std::move(re), group)});
    }
    return compiled;
  }();
  return patterns;
}

// Copying the built-in list copies shared pointers, so nothing is recompiled for a new filter.
PiiFilter::PiiFilter(const std::vector<std::string>& custom_patterns) : patterns_(built_in_patterns()) {
  for (std::size_t i = 0; i < custom_patterns.size(); ++i) {
    auto compiled = compile_pii_regex(custom_patterns[i]);
    if (!compiled) {
      core::log::event(Level::Warn, "Failed to compile custom PII pattern — skipping",
                       {{"pattern", loggable(custom_patterns[i])}, {"error", compiled.error()}});
      continue;
    }
    patterns_.push_back({fmt::format("custom_{}", i), std::make_shared<const PiiRegex>(std::move(*compiled))});
  }
}

std::vector<std::string> PiiFilter::kinds() const {
  std::vector<std::string> out;
  for (const Pattern& p : patterns_) out.push_back(p.kind);
  return out;
}

std::string PiiFilter::filter_message(std::string_view text, types::PrivacyMode mode) const {
  std::string current(text);
  if (mode == types::PrivacyMode::Off) return current;
  for (const Pattern& pattern : patterns_) current = replace_all(current, pattern, mode);
  return current;
}

// Non-overlapping matches, leftmost first; an empty match right where the
// previous match ended is skipped, and after an empty match the search moves
// on by one character, so the walk always advances.
std::string PiiFilter::replace_all(std::string_view text, const Pattern& pattern, types::PrivacyMode mode) const {
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  // Empty until something has been replaced, which lets an empty match at offset 0 count. `copied`
  // marks how much input has reached `out`, `pos` where the next search starts.
  std::optional<std::size_t> last_end;
  std::size_t begin = 0, end = 0;
  while (pattern.regex->find(text, pos, begin, end)) {
    // Take "a*" on "baac": the empty match at 0 and "aa" at 1 to 3 are replaced, the empty match
    // at 3 is skipped because "aa" ended there, and the one at 4 is replaced.
    if (begin == end && last_end == begin) {
      if (begin >= text.size()) break;
      pos = begin + char_length_at(text, begin);
      continue;
    }
    out.append(text, copied, begin - copied);
    if (mode == types::PrivacyMode::Redact) {
      out += kRedactedMarker;
    } else {
      out += placeholder_for(pattern.kind, text.substr(begin, end - begin));
    }
    copied = end;
    last_end = end;
    if (begin == end) {
      if (end >= text.size()) break;
      pos = end + char_length_at(text, end);
    } else {
      pos = end;
    }
  }
  // An empty match at offset 0 leaves `copied` at 0, so last_end is what tells a replacement from
  // none.
  if (copied == 0 && !last_end) return std::string(text);
  out.append(text, copied, std::string_view::npos);
  return out;
}

// The kind is part of the key, so the same value found under two kinds gets two separate names.
std::string PiiFilter::placeholder_for(const std::string& kind, std::string_view value) const {
  std::string key = kind;
  key += ':';
  key += value;
  {
    // Known values need just the shared lock. Its scope must close before the exclusive lock is
    // taken: std::shared_mutex has no upgrade, and a thread asking for both would block itself.
    std::shared_lock lock(mutex_);
    if (const auto found = placeholders_.find(key); found != placeholders_.end()) return found->second;
  }
  std::unique_lock lock(mutex_);
  // Another thread may have named the value meanwhile.
  if (const auto found = placeholders_.find(key); found != placeholders_.end()) return found->second;
  // Counters are not lowered when a name is forgotten, so a value that returns after its eviction
  // receives a new letter and not its old one.
  std::uint32_t& counter = counters_[kind];
  const std::uint32_t n = counter++;
  std::string placeholder = fmt::format("[{}-{}]", display_name(kind), pseudonym_letters(n));
  placeholders_.emplace(key, placeholder);
  insertion_order_.push_back(std::move(key));
  // Eviction follows first insertion, not last use, since lookups do not touch the queue. The
  // 10'001st name pushes out the oldest. Map and queue must change together to hold the same keys.
  while (placeholders_.size() > kMaxPseudonyms && !insertion_order_.empty()) {
    placeholders_.erase(insertion_order_.front());
    insertion_order_.pop_front();
  }
  return placeholder;
}

std::string pseudonym_letters(std::uint32_t n) {
  std::string letters;
  std::uint64_t rest = n;
  while (true) {
    letters.insert(letters.begin(), static_cast<char>('A' + rest % 26));
    if (rest < 26) break;
    // The minus one exists because there is no zero digit: "A" is a value in each place. For n =
    // 27 the last letter is B (27 % 26 = 1) and the rest is 27 / 26 - 1 = 0, giving "AB"; n = 26
    // gives "AA" and 702 "AAA".
    rest = rest / 26 - 1;
  }
  return letters;
}

}  // namespace corvexa::runtime::inputs
