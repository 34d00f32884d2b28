/*
 * Decides whether a text carries credentials or personal data that a given sink blocks, and can
 * blank out the personal data. The detector prepares a lower-cased copy for key names and a
 * trimmed view for token shapes, then runs the secret rules and, unless the text is exempt, the
 * personal-data rules. Each group stops at its first hit, so the order of tests decides which rule
 * is reported. A hit counts only if check_sink refuses the matching label. The compiled patterns
 * are the only shared state and do not change after construction.
 */
#include "types/policy/taint.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "core/text.h"

namespace corvexa::types {
namespace {

// The six built-in patterns, compiled once. RE2 classes are ASCII-only (\d,
// \w, \s, \b), as the patterns expect, and RE2 never backtracks, so a long
// text costs linear time.
struct Patterns {
  RE2 email{R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})"};
  // Without the country part a match holds 8 to 12 digits (2+3+3 up to 4+4+4). Nothing anchors its
  // ends, so it can also match inside a longer run of digits; phone_number checks for that.
  RE2 phone{R"((?:\+\d{1,3}[\s\-]?)?\(?\d{2,4}\)?[\s.\-]?\d{3,4}[\s.\-]?\d{3,4})"};
  RE2 credit_card{R"(\b(?:4\d{3}|5[1-5]\d{2}|3[47]\d{2}|6(?:011|5\d{2}))[\s\-]?\d{4}[\s\-]?\d{4}[\s\-]?\d{4}(?:\d{3})?\b)"};
  RE2 ssn{R"(\b\d{3}[\-\s]?\d{2}[\-\s]?\d{4}\b)"};
  RE2 date_component{R"(\b\d{4}-(?:0[1-9]|1[0-2])-(?:0[1-9]|[12]\d|3[01])\b)"};
  // The last part must start with a letter and have at most 8 characters: "notes.v2.pdf" is a file
  // name, while a dotted token ending in a longer part is not.
  RE2 bare_file_name{R"(^[\w.\-]+\.[A-Za-z][A-Za-z0-9]{0,7}$)"};
};

// The function-local static is built by the first call, and the language makes concurrent first
// callers wait until it is complete.
const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

// Searched for in lower-cased text, so an entry with a capital letter would not match.
constexpr std::array<std::string_view, 13> kSensitiveKeyNames{
    "api_key", "apikey", "api-key", "authorization", "proxy-authorization", "access_token", "refresh_token",
    "token",   "secret", "password", "passwd",       "bearer",        "x-api-key"};
constexpr std::array<std::string_view, 4> kKeySeparators{"=", ":", "\":", "':"};
// The fixed, publicly documented leading characters of common credentials, in
// test order: OpenAI secret keys, GitHub classic and fine-grained tokens,
// Slack user and bot tokens, AWS access key ids, Google API keys.
constexpr std::array<std::string_view, 7> kCredentialPrefixes{"sk-",   "ghp_", "github_pat_", "xoxp-",
                                                               "xoxb-", "AKIA", "AIza"};
// The shortest text the opaque-token rule considers.
constexpr std::size_t kOpaqueTokenMinBytes = 32;
// A phone match spanning this many digits or more is an identifier, not a number.
constexpr std::size_t kPhoneMaxDigits = 16;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_token_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '=' ||
         c == '_';
}
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Splitting drops the white space, so a single piece shorter than the text reveals a blank at
// either end. No pieces at all means the text is empty or entirely blank.
bool has_white_space(std::string_view text) {
  const auto tokens = core::split_white_space(text);
  if (tokens.empty()) return !text.empty();
  return tokens.size() > 1 || tokens.front().size() != text.size();
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool search(const RE2& re, std::string_view text) { return RE2::PartialMatch(text, re); }

// Every occurrence of `from`, left to right without overlap, replaced by
// `to`. Builds a new text in one pass, so a text full of matches stays linear.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // `from` must not be empty: the search would find it at `done` again and the loop would not end.
  // For "a = b" and " = ", the match at 1 appends "a" and "=", `done` becomes 4, and the tail "b"
  // completes "a=b".
  std::string out;
  out.reserve(s.size());
  std::size_t done = 0;
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, done)) {
    out.append(s, done, at - done).append(to);
    done = at + from.size();
  }
  out.append(s, done);
  s = std::move(out);
}

bool key_value_secret(std::string_view lowered) {
  // Blanks around the separators are removed first, so "password = x" becomes "password=x" and one
  // search per key and separator is enough. The key may end a longer name: "client_secret="
  // matches through "secret=".
  std::string n(lowered);
  for (auto [from, to] : std::array<std::pair<std::string_view, std::string_view>, 6>{
           {{" = ", "="}, {" =", "="}, {"= ", "="}, {" : ", ":"}, {" :", ":"}, {": ", ":"}}}) {
    replace_all(n, from, to);
  }
  for (std::string_view key : kSensitiveKeyNames) {
    for (std::string_view separator : kKeySeparators) {
      if (contains(n, fmt::format("{}{}", key, separator))) return true;
    }
  }
  return false;
}

bool looks_like_path(std::string_view w) {
  if (w.empty()) return false;
  if (w.front() == '/') return true;
  if (w.size() >= 3 && w[1] == ':' && w[2] == '\\') return true;
  if (w.starts_with("\\\\")) return true;
  // With a slash present, only a dot after the last slash counts as an extension: "src/main.rs" is
  // a path, "v1.2/abc" is not.
  const std::size_t slash = w.rfind('/');
  if (slash != std::string_view::npos) {
    const std::size_t dot = w.rfind('.');
    return dot != std::string_view::npos && dot > slash;
  }
  return RE2::FullMatch(w, patterns().bare_file_name);
}

// Looks for one unbroken word that mixes letters and digits, then rules out common harmless
// shapes. Purely hexadecimal words, such as a 40-character commit hash, are let through, as are
// words containing a date and words that look like file paths.
bool opaque_token(std::string_view w) {
  if (w.size() < kOpaqueTokenMinBytes || has_white_space(w)) return false;
  if (!std::all_of(w.begin(), w.end(), is_token_char)) return false;
  if (std::none_of(w.begin(), w.end(), is_ascii_letter) || std::none_of(w.begin(), w.end(), is_ascii_digit)) {
    return false;
  }
  if (std::all_of(w.begin(), w.end(), is_hex_digit)) return false;
  if (search(patterns().date_component, w)) return false;
  return !looks_like_path(w);
}

bool well_known_prefix(std::string_view w) {
  return w.size() >= 3 &&
         std::any_of(kCredentialPrefixes.begin(), kCredentialPrefixes.end(), [&](std::string_view p) { return w.starts_with(p); });
}

// Texts that are addresses or identifiers rather than prose skip the
// personal-data rules: a URL, a protocol-relative path, a single token of
// token characters with a letter, or a decimal timestamp.
bool exempt_from_pii(std::string_view w) {
  const bool one_word = !has_white_space(w);
  if (one_word && contains(w, "://")) return true;
  if (one_word && w.starts_with("//")) return true;
  // The letter is required because "555-123-4567" also consists of token characters and must still
  // reach the phone rule.
  if (one_word && !contains(w, "@") && !w.empty() && std::all_of(w.begin(), w.end(), is_token_char) &&
      std::any_of(w.begin(), w.end(), is_ascii_letter)) {
    return true;
  }
  // Accepts digits with exactly one dot, at least nine digits before it and one after.
  // "1712345678.123456" has its dot at index 10 and is exempt; otherwise its digits could pass for
  // a phone number.
  const std::size_t dot = w.find('.');
  return dot != std::string_view::npos && dot >= 9 && dot + 1 < w.size() && w.find('.', dot + 1) == std::string_view::npos &&
         std::all_of(w.begin(), w.end(), [](char c) { return is_ascii_digit(c) || c == '.'; });
}

// Takes each pattern match and counts the whole digit run around it, so part of a long identifier
// is not reported. In a run of 20 digits the first match covers 12; widening to the right passes
// the limit, and the match is rejected. The next match covers the last 8 and fails by widening to
// the left.
bool phone_number(std::string_view text) {
  const re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece match;
  for (std::size_t from = 0; from <= text.size();) {
    // Matching the whole text from an offset keeps `match` pointing into `text`, which the pointer
    // subtraction below relies on.
    if (!patterns().phone.Match(whole, from, text.size(), RE2::UNANCHORED, &match, 1)) return false;
    const auto match_begin = static_cast<std::size_t>(match.data() - text.data());
    // Widen over adjoining digits, but stop counting once past the limit: a
    // long run of digits would otherwise be walked again for every match in it.
    std::size_t digits = static_cast<std::size_t>(std::count_if(match.begin(), match.end(), is_ascii_digit));
    for (std::size_t begin = match_begin; begin > 0 && digits <= kPhoneMaxDigits && is_ascii_digit(text[begin - 1]);
         --begin) {
      ++digits;
    }
    for (std::size_t end = match_begin + match.size();
         end < text.size() && digits <= kPhoneMaxDigits && is_ascii_digit(text[end]); ++end) {
      ++digits;
    }
    if (digits <= kPhoneMaxDigits) return true;
    // Resumes behind the rejected match, and by at least one byte, so the loop always advances.
    from = match_begin + std::max<std::size_t>(match.size(), 1);
  }
  return false;
}

// The first secret rule that fires on the text, if any.
std::optional<TaintRuleId> secret_rule(std::string_view lowered, std::string_view w,
                                       const std::set<TaintRuleId>& skip) {
  // A skipped rule does not hide the text from later ones: with AuthorizationLiteral skipped,
  // "authorization: x" is still reported as KeyValueSecret. Likewise a long token with a known
  // prefix is usually reported as OpaqueToken, which is tested first.
  const auto on = [&](TaintRuleId r) { return !skip.contains(r); };
  if (on(TaintRuleId::AuthorizationLiteral) && contains(lowered, "authorization:")) {
    return TaintRuleId::AuthorizationLiteral;
  }
  if (on(TaintRuleId::KeyValueSecret) && key_value_secret(lowered)) return TaintRuleId::KeyValueSecret;
  if (on(TaintRuleId::OpaqueToken) && opaque_token(w)) return TaintRuleId::OpaqueToken;
  if (on(TaintRuleId::WellKnownPrefix) && well_known_prefix(w)) return TaintRuleId::WellKnownPrefix;
  return std::nullopt;
}

std::optional<TaintRuleId> pii_rule(std::string_view text, const std::set<TaintRuleId>& skip) {
  const auto on = [&](TaintRuleId r) { return !skip.contains(r); };
  if (on(TaintRuleId::PiiEmail) && search(patterns().email, text)) return TaintRuleId::PiiEmail;
  // Tested before cards, so "4111 1111 1111 1111" is reported as PiiPhone from its first three
  // groups. "123-45-6789" does not fit the phone pattern, because its middle group has two digits,
  // and goes on to PiiSsn.
  if (on(TaintRuleId::PiiPhone) && phone_number(text)) return TaintRuleId::PiiPhone;
  if (on(TaintRuleId::PiiCreditCard) && search(patterns().credit_card, text)) return TaintRuleId::PiiCreditCard;
  if (on(TaintRuleId::PiiSsn) && search(patterns().ssn, text)) return TaintRuleId::PiiSsn;
  return std::nullopt;
}

constexpr std::string_view kScannerSource = "llm_tool_call";

}  // namespace

std::string_view display_name(TaintLabel label) {
  switch (label) {
    case TaintLabel::ExternalNetwork:
      return "ExternalNetwork";
    case TaintLabel::UserInput:
      return "UserInput";
    case TaintLabel::Pii:
      return "Pii";
    case TaintLabel::Secret:
      return "Secret";
    case TaintLabel::UntrustedRadur:
      return "UntrustedRadur";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "Secret";
}

std::string TaintViolation::display() const {
  return fmt::format("taint violation: label '{}' from source '{}' is not allowed to reach sink '{}'",
                     display_name(label), source, sink_name);
}

// Blocks neither Secret nor Pii, the two labels the text detector raises, so the detector returns
// an empty list for this sink.
TaintSink TaintSink::shell_exec() {
  return {"shell_exec", {TaintLabel::ExternalNetwork, TaintLabel::UserInput, TaintLabel::UntrustedRadur}};
}
TaintSink TaintSink::net_fetch() { return {"net_fetch", {TaintLabel::Secret, TaintLabel::Pii}}; }
TaintSink TaintSink::radur_message() { return {"radur_message", {TaintLabel::Secret}}; }
TaintSink TaintSink::mcp_tool_call() { return {"mcp_tool_call", {TaintLabel::Secret, TaintLabel::Pii}}; }

std::expected<void, TaintViolation> TaintedValue::check_sink(const TaintSink& sink) const {
  // The set iterates in enum order, so a value with both Pii and Secret reports Pii at a sink that
  // blocks both.
  for (TaintLabel label : labels) {
    if (sink.blocked_labels.contains(label)) return std::unexpected(TaintViolation{sink.name, source, label});
  }
  return {};
}

std::vector<TaintRuleId> detect_outbound_text_violation_rules_with_skip(std::string_view text, const TaintSink& sink,
                                                                        const std::set<TaintRuleId>& skip) {
  std::vector<TaintRuleId> out;
  const std::string lowered = core::to_lower(text);
  const std::string_view w = core::trim_white_space(text);
  const auto blocked = [&](TaintLabel label) {
    return !TaintedValue{std::string(text), {label}, std::string(kScannerSource)}.check_sink(sink).has_value();
  };
  if (auto rule = secret_rule(lowered, w, skip); rule && blocked(TaintLabel::Secret)) out.push_back(*rule);
  if (sink.blocked_labels.contains(TaintLabel::Pii) && !exempt_from_pii(w)) {
    if (auto rule = pii_rule(text, skip); rule && blocked(TaintLabel::Pii)) out.push_back(*rule);
  }
  return out;
}

// Applies the bare patterns, without the detector's exemptions or digit-run check, so it can alter
// text the detector lets pass. Each pass also reads what earlier passes inserted, so the
// replacement itself should not match a later pattern.
std::string redact_pii_in_text(std::string_view text, std::string_view replacement) {
  std::string out(text);
  std::string escaped;  // RE2 rewrites treat backslashes specially: insert the replacement literally
  for (char c : replacement) {
    // Unescaped, a replacement containing "\1" would be read as a reference to a capture group,
    // and these patterns have none.
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  for (const RE2* re : {&patterns().email, &patterns().phone, &patterns().credit_card, &patterns().ssn}) {
    RE2::GlobalReplace(&out, *re, escaped);
  }
  return out;
}

}  // namespace corvexa::types
