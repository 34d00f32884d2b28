/*
 * Sorts raw provider error texts into categories and turns them into a wait hint and a cleaned
 * message for users. classify_error is the main path: it lowercases the text once, lets the HTTP
 * status decide where it can, falls back to the pattern tables, and fills its result through
 * extract_retry_delay and sanitize_for_user. The tables are matched as plain substrings, so
 * overlaps between them are settled by the order of the tests in classify_forbidden and
 * classify_by_text. Cleaning runs from the JSON detail through redaction and unwrapping to the
 * length cap, and that order matters. Nothing here keeps state between calls.
 */
#include "llm/provider_error_text.h"

#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/utf8.h"
#include "llm/retry_after.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <span>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace corvexa::llm {

namespace {

using Patterns = std::span<const std::string_view>;

// Entries of the pattern tables must be written in lower case: they are searched for in text that
// has been through core::ascii_lower, so an entry with a capital letter could not match. Broken
// connections share the category of time-outs.
constexpr std::string_view kTimeout[] = {
    "timeout",       "timed out",           "deadline exceeded",
    "etimedout",     "econnreset",          "econnrefused",
    "econnaborted",  "epipe",               "ehostunreach",
    "enetunreach",   "connection reset",    "connection refused",
    "network error", "fetch failed",        "error decoding response body",
    "unexpected eof", "incomplete message", "connection closed before message completed",
    "os error 54",
};

// Short entries such as "capacity" match widely. classify_by_text tests this table after the more
// specific ones, so a text that also says "rate limit" is RateLimit, not Overloaded.
constexpr std::string_view kOverloaded[] = {
    "overloaded",     "overloaded_error", "service unavailable",   "service_unavailable",  "high demand",
    "capacity",       "server_error",     "internal server error", "internal_server_error",
};

// "exceeded your quota" does not match "exceeded your current quota", which kBilling lists: that
// one word moves a text from RateLimit, which is retried, to Billing, which is not.
constexpr std::string_view kRateLimit[] = {
    "rate limit",         "rate_limit",         "too many requests", "exceeded quota",
    "exceeded your quota", "resource exhausted", "resource_exhausted", "quota exceeded",
    "tokens per minute",  "requests per minute", "tpm limit",         "rpm limit",
};

constexpr std::string_view kTls[] = {
    "bad record mac", "bad_record_mac", "ssl alert",    "ssl_alert", "tls alert",
    "tls_alert",      "tlsv1 alert",    "sslv3 alert",  "[ssl:",
};

constexpr std::string_view kBilling[] = {
    "payment required",  "insufficient credits", "credit balance",
    "billing",           "insufficient balance", "usage limit",
    "insufficient_quota", "insufficient quota",  "exceeded your current quota",
    "exhausted its quota", "subscription package",
};

// The dot in "context.length" is a plain character, since entries are substrings and not regular
// expressions.
constexpr std::string_view kContext[] = {
    "context_length_exceeded", "context length",    "context_length",      "maximum context",
    "context window",          "token limit",       "too many tokens",     "max_tokens_exceeded",
    "max tokens exceeded",     "prompt is too long", "input too long",     "context.length",
};

// Entries such as "does not exist" fit whatever is missing, not just models. classify_by_text
// tests kAuth earlier, so "api key not found for model x" comes out as Auth and not as
// ModelNotFound.
constexpr std::string_view kModelNotFound[] = {
    "model not found", "model_not_found",   "unknown model", "does not exist", "not_found",
    "model unavailable", "model_unavailable", "no such model", "invalid model", "is not found",
};

// Words that make a 403 something other than a plain refusal of credentials.
constexpr std::string_view kForbiddenHints[] = {
    "quota",      "limit",         "balance",     "credit",      "billing",  "region",      "not available",
    "not supported", "not allowed", "access denied", "permission", "insufficient", "exceeded", "capacity",
    "blocked",    "restricted",    "not enabled", "does not exist", "model",
};

constexpr std::string_view kAuth[] = {
    "invalid api key",      "invalid api_key",       "invalid apikey",        "incorrect api key",
    "invalid x-api-key",    "invalid token",         "unauthorized",          "invalid_auth",
    "authentication_error", "authentication failed", "api key not found",     "api key is missing",
    "invalid credentials",  "not authenticated",
};

constexpr std::string_view kFormat[] = {
    "invalid request",    "invalid_request",  "malformed",      "tool_use",
    "schema",             "validation error", "validation_error", "invalid parameter",
    "invalid_parameter",  "missing required", "bad request",    "bad_request",
};

constexpr std::string_view kHtmlMarkers[] = {"<!doctype", "<html", "cf-error-code", "cf-error-type"};
// Cloudflare's own status codes for an origin that is down or unreachable.
constexpr int kCloudflareFirstStatus = 521;
constexpr int kCloudflareLastStatus = 530;

// The blank at the end belongs to the marker, so the digits must follow at once: "retry after 5"
// is read, "retry after: 5" is not.
constexpr std::string_view kRetryMarkers[] = {"retry after ", "retry-after: ", "try again in "};

constexpr std::string_view kUnsupportedParameterPhrases[] = {
    "unsupportedparamserror", "does not support parameters", "does not support parameter", "unsupported_parameter",
    "unsupported parameter",  "unrecognized request argument", "unexpected keyword argument",
};

// Prefixes of secrets, matched case-sensitively: OpenAI-style secret keys,
// "key-" keys, and bearer tokens.
constexpr std::string_view kSecretPrefixes[] = {"sk-", "key-", "Bearer ", "bearer "};
// "<" is not a token character, so later passes leave the placeholder alone: the "sk-" pass turns
// "Bearer sk-abcdef" into "Bearer <redacted>", and the "Bearer " pass then finds a token of length
// 0 and keeps the text.
constexpr std::string_view kRedacted = "<redacted>";
// Google-style keys carry a fixed prefix of their own; they reach error texts
// inside request URLs.
constexpr std::string_view kKeyPrefixes[] = {"AIza"};
// URL query parameters and "name=value" pairs whose value is a credential:
// the name stays, the value is replaced.
constexpr std::string_view kSecretParameters[] = {"key", "api_key", "apikey", "api-key", "access_token",
                                                   "token", "client_secret", "password", "secret"};
constexpr std::size_t kShortestSecret = 5;  // bytes after the prefix

// Tried in this order by json_detail, and the first path that leads to a string wins. An empty
// second key ends the path after one step.
constexpr std::string_view kJsonDetailPaths[][2] = {{"error", "message"}, {"message", ""}, {"detail", ""}};
constexpr std::string_view kApiErrorWrapper = "API error (";
constexpr std::string_view kApiErrorWrapperEnd = "): ";
constexpr std::string_view kDriverErrorWrapper = "LLM driver error: ";
constexpr std::string_view kErrorPageDetail = "provider returned an error page (possible outage)";
// Both limits count Unicode characters, the closing "..." included, as cap_message does.
constexpr std::size_t kDetailMaxChars = 200;
constexpr std::size_t kUserMessageMaxChars = 300;

// What is shown for one category: `label` goes in front of a detail, `sentence` stands alone when
// there is no detail.
struct CategoryInfo {
  std::string_view name;
  std::string_view label;
  std::string_view sentence;
  bool retryable;
};

// Indexed by the numeric value of ErrorCategory, so the rows must stay in the order of the
// enumerators, and a new enumerator needs a row at the same position.
constexpr std::array<CategoryInfo, 8> kCategories = {{
    {"RateLimit", "Rate limited", "Rate limited \u2014 retrying shortly.", true},
    {"Overloaded", "Provider overloaded", "Provider temporarily overloaded \u2014 retrying.", true},
    {"Timeout", "Request timed out", "Request timed out. Check your network connection.", true},
    {"Billing", "Billing issue", "Billing issue. Check your API plan and balance.", false},
    {"Auth", "Auth error", "Auth error. Check your API key configuration.", false},
    {"ContextOverflow", "Context too long", "Context too long for the model's context window.", false},
    {"Format", "Request failed", "Request failed. Check API key and model config.", false},
    {"ModelNotFound", "Model not found", "Model not found. Check the model name.", false},
}};

// at() throws std::out_of_range for a value past the last row instead of reading beyond the table.
const CategoryInfo& info(ErrorCategory category) { return kCategories.at(static_cast<std::size_t>(category)); }

bool contains(std::string_view text, std::string_view pattern) { return text.find(pattern) != std::string_view::npos; }

bool any_hit(std::string_view lower, Patterns patterns) {
  for (const auto pattern : patterns) {
    if (contains(lower, pattern)) return true;
  }
  return false;
}

// The category a 403 gets from its text, or nothing when the general rules
// must decide.
std::optional<ErrorCategory> classify_forbidden(std::string_view lower) {
  // The order differs from classify_by_text, which tests kBilling before kRateLimit: a text with
  // both "rate limit" and "billing" is RateLimit under a 403 and Billing under the general rules.
  if (any_hit(lower, kRateLimit)) return ErrorCategory::RateLimit;
  if (any_hit(lower, kBilling)) return ErrorCategory::Billing;
  if (any_hit(lower, kContext)) return ErrorCategory::ContextOverflow;
  if (any_hit(lower, kModelNotFound)) return ErrorCategory::ModelNotFound;
  // The 403 is about something other than the credentials, so the general rules take over. A 403
  // that says just "access denied" matches no table there and ends as Format through the 400 to
  // 499 range.
  if (any_hit(lower, kForbiddenHints)) return std::nullopt;
  return ErrorCategory::Auth;
}

// Statuses that give nothing here, such as 400 or 500, still count later: classify_by_text gets
// the status as well and uses it where the patterns leave the matter open.
std::optional<ErrorCategory> classify_by_status(std::string_view lower, std::uint16_t status) {
  switch (status) {
    case 401:
      return ErrorCategory::Auth;
    case 402:
      return ErrorCategory::Billing;
    case 403:
      return classify_forbidden(lower);
    case 404:
      return ErrorCategory::ModelNotFound;
    case 429:
      return ErrorCategory::RateLimit;
    default:
      return std::nullopt;
  }
}

// Returns at the first rule that fits, so the order of the tests is the priority: specific tables
// first, then broad ones mixed with exact statuses, then the status ranges, then loose words. It
// has an answer for any input, which classify_error relies on when it dereferences the category.
ErrorCategory classify_by_text(std::string_view message, std::string_view lower, std::optional<std::uint16_t> status) {
  // Both tests are false when there is no status, so a text without one is judged by its words
  // alone.
  const auto status_is = [&status](int code) { return status && *status == code; };
  const auto status_in = [&status](int first, int last) { return status && *status >= first && *status <= last; };
  if (any_hit(lower, kContext)) return ErrorCategory::ContextOverflow;
  if (any_hit(lower, kBilling)) return ErrorCategory::Billing;
  if (any_hit(lower, kAuth)) return ErrorCategory::Auth;
  if (any_hit(lower, kRateLimit)) return ErrorCategory::RateLimit;
  // The pair of words catches texts with the name in between, such as "model foo not found", which
  // no single entry of the table would match.
  if (any_hit(lower, kModelNotFound) || (contains(lower, "model") && contains(lower, "not found"))) {
    return ErrorCategory::ModelNotFound;
  }
  // Status 400 is tested after the tables above, so a 400 that says "context length" is still
  // ContextOverflow.
  if (any_hit(lower, kFormat) || status_is(400)) return ErrorCategory::Format;
  // Just 500 and 503 are taken before the time-out patterns. A 502 that says "timed out" is
  // therefore Timeout, while a 502 with no known words becomes Overloaded by its range below.
  if (any_hit(lower, kOverloaded) || status_is(500) || status_is(503)) return ErrorCategory::Overloaded;
  if (any_hit(lower, kTimeout)) return ErrorCategory::Timeout;
  // Comes before the ranges, so an HTML page sent with a 408 is Overloaded and may be retried,
  // where the 4xx range would make it Format.
  if (is_html_error_page(message)) return ErrorCategory::Overloaded;
  if (status_in(500, 599)) return ErrorCategory::Overloaded;
  if (status_in(400, 499)) return ErrorCategory::Format;
  // Words this general are looked at last, when neither a table nor a 4xx or 5xx status has
  // decided: "failed to connect" becomes Timeout.
  if (contains(lower, "connect") || contains(lower, "network") || contains(lower, "dns")) {
    return ErrorCategory::Timeout;
  }
  return ErrorCategory::Format;
}

// The value of the digits that start `text`, when there are some, they fit in
// 64 bits and are not zero.
std::optional<std::uint64_t> leading_number(std::string_view text, std::size_t& digits) {
  std::uint64_t value = 0;
  digits = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before it happens. With 1844674407370955161 read so far, a next digit of
    // 5 still fits and gives the largest 64-bit value, while a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++digits;
  }
  // Zero is treated like a missing number, so extract_retry_delay goes on to the next marker.
  if (digits == 0 || value == 0) return std::nullopt;
  return value;
}

// Letters and digits in the Unicode sense, "_" and "-": what a secret token
// is made of.
bool is_token_char(UChar32 c) {
  if (c == '_' || c == '-') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The byte length of the token that starts `text`.
std::size_t token_length(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < size) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, size, c);
    // U8_NEXT gives a negative `c` for ill-formed UTF-8, which ends the token as well. It has
    // already moved `i` past the character, hence the saved `start`.
    if (c < 0 || !is_token_char(c)) return static_cast<std::size_t>(start);
  }
  return static_cast<std::size_t>(size);
}

// Copies the text and puts kRedacted in place of `prefix` and its token. In "use sk-abcde now" the
// prefix is found at 4, the token starts at 7 and has 5 bytes, so the result is "use <redacted>
// now".
std::string redact_prefix(std::string_view text, std::string_view prefix) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(prefix, pos);
    if (hit == std::string_view::npos) break;
    const std::size_t after = hit + prefix.size();
    const std::size_t token = token_length(text.substr(after));
    out.append(text.substr(pos, hit - pos));
    // A shorter run is taken for ordinary text: "sk-abc" stays. The prefix is copied and the
    // search goes on right behind it, which also guarantees that the loop moves forward.
    if (token >= kShortestSecret) {
      out.append(kRedacted);
      pos = after + token;
    } else {
      out.append(prefix);
      pos = after;
    }
  }
  out.append(text.substr(pos));
  return out;
}

bool is_parameter_boundary(char c) {
  return c == '?' || c == '&' || c == ';' || c == ' ' || c == '\t' || c == '"' || c == '\'' || c == ',' || c == '(';
}

// Replaces the value of every `name=value` pair whose name (ASCII case
// ignored) is a credential parameter; the value runs to the next '&', white
// space or quote.
std::string redact_parameters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
    std::size_t name_start = eq;
    while (name_start > 0 && !is_parameter_boundary(text[name_start - 1]) && text[name_start - 1] != '=') --name_start;
    if (name_start < pos) continue;
    // The whole name is compared, not a part of it, so "max_tokens=5" is kept although it contains
    // "token".
    const std::string name = core::ascii_lower(text.substr(name_start, eq - name_start));
    if (std::find(std::begin(kSecretParameters), std::end(kSecretParameters), name) == std::end(kSecretParameters)) {
      continue;
    }
    std::size_t end = eq + 1;
    while (end < text.size() && text[end] != '&' && text[end] != '"' && text[end] != '\'' && text[end] != ' ' &&
           text[end] != '\t' && text[end] != '\n') {
      ++end;
    }
    // An empty value has nothing to hide and is copied unchanged with the text that follows.
    if (end == eq + 1) continue;
    out.append(text.substr(pos, eq + 1 - pos));
    out.append(kRedacted);
    pos = end;
    // The loop searches from eq + 1, which is now `end`, so a '=' inside the value is not taken
    // for a new pair. In "?key=ab==&x=1" the value runs from 5 to 9, and the next '=' looked at is
    // the one after "x".
    eq = end - 1;
  }
  out.append(text.substr(pos));
  return out;
}

// The error text inside a JSON error body, when the message is one.
std::optional<std::string> json_detail(std::string_view message) {
  const auto parsed = serde::parse_json_value(message);
  if (!parsed) return std::nullopt;
  const Json& body = *parsed;
  for (const auto& path : kJsonDetailPaths) {
    const Json* node = &body;
    for (const auto key : path) {
      if (key.empty()) break;
      // Happens for a body like {"error": "text"}: the first path wants an object under "error",
      // so the path is given up and the next one is tried.
      if (!node->is_object()) {
        node = nullptr;
        break;
      }
      const auto it = node->find(key);
      node = it == node->end() ? nullptr : &*it;
      if (!node) break;
    }
    if (node && node->is_string()) return node->get<std::string>();
  }
  // Valid JSON without a known text field is shown as it came, which differs from the empty result
  // above for text that is not JSON.
  return std::string(message);
}

// Drops a wrapper some layers put around a provider's own message.
std::string strip_wrapper(std::string detail) {
  // Found at any position, and whatever stands before it is dropped too: "LLM driver error: API
  // error (500): boom" becomes "boom" in this one step. Without the closing part the text falls
  // through to the test below.
  if (const auto open = detail.find(kApiErrorWrapper); open != std::string::npos) {
    if (const auto close = detail.find(kApiErrorWrapperEnd, open); close != std::string::npos) {
      return detail.substr(close + kApiErrorWrapperEnd.size());
    }
  }
  if (detail.starts_with(kDriverErrorWrapper)) return detail.substr(kDriverErrorWrapper.size());
  return detail;
}

}  // namespace

std::string_view name_of(ErrorCategory category) { return info(category).name; }
std::string_view label_of(ErrorCategory category) { return info(category).label; }
std::string_view user_sentence_of(ErrorCategory category) { return info(category).sentence; }
bool is_retryable(ErrorCategory category) { return info(category).retryable; }

ClassifiedError classify_error(std::string_view message, std::optional<std::uint16_t> status) {
  const std::string lower = core::ascii_lower(message);
  std::optional<ErrorCategory> category;
  // An absent category means that the status did not settle it, not that the call failed.
  if (status) category = classify_by_status(lower, *status);
  if (!category) category = classify_by_text(message, lower, status);
  return ClassifiedError{
      .suggested_delay_ms = extract_retry_delay(message),
      .sanitized_message = sanitize_for_user(*category, message),
      .raw_message = std::string(message),
      .provider = std::nullopt,
      .model = std::nullopt,
      .detail = std::nullopt,
      .is_retryable = is_retryable(*category),
      .is_billing = *category == ErrorCategory::Billing,
      .category = *category,
  };
}

// Looks at the text alone and may disagree with classify_error: "tls alert: bad record mac" is
// transient here through kTls, but without a status it is classified as Format, which is not
// retryable.
bool is_transient(std::string_view message) {
  const std::string lower = core::ascii_lower(message);
  return any_hit(lower, kTimeout) || any_hit(lower, kOverloaded) || any_hit(lower, kRateLimit) ||
         any_hit(lower, kTls);
}

std::optional<std::uint64_t> extract_retry_delay(std::string_view message) {
  const std::string lower = core::ascii_lower(message);
  const std::string_view text = lower;
  // Markers are tried in table order, not in the order they have in the text, and just the first
  // occurrence of each is read.
  for (const auto marker : kRetryMarkers) {
    const std::size_t at = text.find(marker);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = text.substr(at + marker.size());
    std::size_t digits = 0;
    const auto value = leading_number(rest, digits);
    if (!value) continue;
    // Held to the longest wait taken from a provider, which also keeps the
    // callers' rounding to whole seconds from wrapping.
    constexpr auto kCeilingMs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kMaxProviderWait).count());
    if (rest.substr(digits).starts_with("ms")) return std::min(*value, kCeilingMs);
    // The comparison is made in seconds, before the multiplication, so a huge value ends at the
    // ceiling instead of overflowing. "retry after 2" gives 2000, "try again in 500ms" gives 500,
    // each unless the ceiling is lower.
    return *value > kCeilingMs / 1000 ? kCeilingMs : *value * 1000;
  }
  return std::nullopt;
}

std::string sanitize_for_user(ErrorCategory category, std::string_view message) {
  if (message.empty()) return std::string(user_sentence_of(category));
  std::string detail;
  // The markup is replaced as a whole by a fixed text, so none of the page reaches the user.
  if (is_html_error_page(message)) {
    detail = kErrorPageDetail;
  } else {
    // The raw text may hold any bytes; what users see is always valid UTF-8.
    detail = json_detail(message).value_or(core::utf8_repaired(message));
    // Secrets are replaced before the cut: a cut in the middle of a key could leave fewer than
    // kShortestSecret bytes after its prefix, and the rest would then be kept.
    detail = cap_message(strip_wrapper(redact_secrets(detail)), kDetailMaxChars);
    // Reached for a body like {"message": ""} or a wrapper with nothing after it, such as "API
    // error (500): ".
    if (detail.empty()) return std::string(user_sentence_of(category));
  }
  // The longest label has 19 characters, so with ": " and a detail of 200 the text reaches 221 at
  // most. This cap would start to cut only with longer labels or a larger detail limit.
  return cap_message(fmt::format("{}: {}", label_of(category), detail), kUserMessageMaxChars);
}

bool is_html_error_page(std::string_view message) {
  const std::string lower = core::ascii_lower(message);
  if (any_hit(lower, kHtmlMarkers)) return true;
  // A status number alone proves nothing, since digits like 522 may stand in any text; the name
  // must occur as well.
  if (!contains(lower, "cloudflare")) return false;
  for (int code = kCloudflareFirstStatus; code <= kCloudflareLastStatus; ++code) {
    if (contains(lower, fmt::format("{}", code))) return true;
  }
  return false;
}

std::string redact_secrets(std::string_view text) {
  std::string out(text);
  // Each pass works on the result of the one before, so a text with several kinds of secrets is
  // cleaned of each kind in turn. Parameters come last and may replace a value that is already the
  // placeholder, which gives the same text again.
  for (const auto prefix : kSecretPrefixes) out = redact_prefix(out, prefix);
  for (const auto prefix : kKeyPrefixes) out = redact_prefix(out, prefix);
  return redact_parameters(out);
}

// One walk over the text finds both its length in characters and the byte position of the cut.
// With max_chars 5, "abcdefg" has keep 2 and count 7 and becomes "ab...".
std::string cap_message(std::string_view text, std::size_t max_chars) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int32_t>(text.size());
  const std::size_t keep = max_chars >= 3 ? max_chars - 3 : 0;
  std::size_t count = 0;
  std::size_t cut = text.size();
  for (std::int32_t i = 0; i < size;) {
    // Noted at the start of a character, so the cut does not split a multi-byte one.
    if (count == keep) cut = static_cast<std::size_t>(i);
    U8_FWD_1(bytes, i, size);
    ++count;
  }
  if (count <= max_chars) return std::string(text);
  return fmt::format("{}...", text.substr(0, cut));
}

bool is_unsupported_reasoning_effort_error(std::string_view message) {
  const std::string lower = core::ascii_lower(message);
  // "reasoning" alone is enough unless the text speaks of "reasoning_content", a different field;
  // the exact name "reasoning_effort" counts even when both occur.
  const bool about_effort =
      contains(lower, "reasoning_effort") || (contains(lower, "reasoning") && !contains(lower, "reasoning_content"));
  return about_effort && any_hit(lower, kUnsupportedParameterPhrases);
}

}  // namespace corvexa::llm
