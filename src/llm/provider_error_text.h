#pragma once

// Classification and cleaning of raw provider error texts: which category an
// error belongs to, whether it is worth retrying, how long the provider asked
// to wait, and a short message safe to show a user (secrets redacted, HTML
// error pages recognised, length capped). Every function is pure and may be
// called from any thread. Pattern tests work on the ASCII-lowercased text and
// match anywhere in it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvexa::llm {

// The user-facing category of a provider error.
enum class ErrorCategory : std::uint8_t {
  RateLimit,
  Overloaded,
  Timeout,
  Billing,
  Auth,
  ContextOverflow,
  Format,  // "Request failed": also whatever matches nothing else
  ModelNotFound,
};

std::string_view name_of(ErrorCategory category);  // "RateLimit", "Overloaded", …
std::string_view label_of(ErrorCategory category);  // "Rate limited", "Provider overloaded", …
// The full sentence shown when there is no usable detail, such as
// "Rate limited — retrying shortly.".
std::string_view user_sentence_of(ErrorCategory category);
// RateLimit, Overloaded and Timeout are worth retrying.
bool is_retryable(ErrorCategory category);

struct ClassifiedError {
  std::optional<std::uint64_t> suggested_delay_ms;  // extract_retry_delay of the raw text
  std::string sanitized_message;                    // sanitize_for_user of the category and raw text
  std::string raw_message;                          // the input, unchanged
  // Context a caller that reports the error may attach; classification
  // leaves all three absent.
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> detail;
  bool is_retryable = false;
  bool is_billing = false;
  ErrorCategory category = ErrorCategory::Format;

  friend bool operator==(const ClassifiedError&, const ClassifiedError&) = default;
};

// Puts a raw provider error text, with the HTTP status when there is one, in
// its category. Status 401, 402, 404 and 429 decide alone; 403 is refined by
// the text (a bare 403 is an authentication failure); otherwise the text's
// patterns decide, then the status range.
ClassifiedError classify_error(std::string_view message, std::optional<std::uint16_t> status = std::nullopt);

// Whether the text names a failure that may pass by itself: a time-out or
// broken connection, an overloaded or rate-limiting provider, a TLS alert.
bool is_transient(std::string_view message);

// The wait a provider asked for, in milliseconds, from "retry after N",
// "retry-after: N" or "try again in N" (seconds, or milliseconds when "ms"
// follows the digits directly), held to kMaxProviderWait (llm/retry_after.h).
// Nothing when no marker gives a non-zero value.
std::optional<std::uint64_t> extract_retry_delay(std::string_view message);

// The short message for users: the category's label and a cleaned detail
// (the error message of a JSON body, secrets redacted, a provider wrapper
// removed, at most 200 characters), at most 300 characters in all; the
// category's sentence when no detail is left.
std::string sanitize_for_user(ErrorCategory category, std::string_view message);

// Whether the text is an HTML page (a proxy's or CDN's error page) rather
// than a provider's error message.
bool is_html_error_page(std::string_view message);

// Replaces API keys and bearer tokens (their prefix — "sk-", "key-",
// "Bearer ", "AIza" — and the run of letters, digits, "_" and "-" after it,
// when that run is longer than 4 bytes) by "<redacted>", and the value of
// credential pairs such as "?key=…", "api_key=…", "access_token=…" (the name
// kept). Text between secrets is kept as it is.
std::string redact_secrets(std::string_view text);

// `text` unchanged when it has at most `max_chars` Unicode characters, else
// its first max_chars - 3 characters and "...".
std::string cap_message(std::string_view text, std::size_t max_chars);

// Whether a provider refused a reasoning-effort parameter (as opposed to
// anything else about reasoning content).
bool is_unsupported_reasoning_effort_error(std::string_view message);

}  // namespace corvexa::llm
