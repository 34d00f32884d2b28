/*
 * Classifies and describes the failures of model calls. An error type string from a provider is
 * mapped to an ApiErrorKind, and failover_reason() reduces an LlmError to one FailoverReason,
 * using that kind first and the HTTP status when there is none. display() renders the same error
 * as text. The name tables are indexed by enum value, so they must change together with their
 * enums.
 */
#include "llm/llm_error.h"

#include <array>

#include <fmt/format.h>

namespace corvexa::llm {

namespace {

// Merges several lambdas into one visitor, so std::visit picks the lambda by the alternative's
// type. An alternative that no lambda accepts fails to compile, so a new error type cannot be
// forgotten in display() or failover_reason().
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// Kept in the order of ApiErrorKind. at() catches an index out of range but not two swapped names.
constexpr std::array<std::string_view, 8> kApiErrorKindNames = {
    "RateLimitError",  "BillingError",    "RequestTooLarge", "NotFoundError",
    "PermissionError", "OverloadedError", "ServerError",     "InvalidRequestError",
};

constexpr std::array<std::string_view, 4> kExhaustionTexts = {"rate_limited", "quota_exceeded", "budget_exceeded",
                                                              "auth_failed"};

constexpr std::array<std::string_view, 9> kFailoverNames = {
    "RateLimit", "CreditExhausted", "ContextTooLong", "ModelUnavailable", "Timeout",
    "HttpError", "AuthError",       "ChainExhausted", "Unknown",
};

// Pairs a provider's error type string with its kind. The table is searched from the top, and two
// strings may share a kind, as the authentication and permission errors do.
struct ErrorTypeKind {
  std::string_view error_type;
  ApiErrorKind kind;
};

// "invalid_request_error" is absent: its kind depends on the status.
constexpr ErrorTypeKind kErrorTypeKinds[] = {
    {"rate_limit_error", ApiErrorKind::RateLimitError},
    {"billing_error", ApiErrorKind::BillingError},
    {"not_found_error", ApiErrorKind::NotFoundError},
    {"authentication_error", ApiErrorKind::PermissionError},
    {"permission_error", ApiErrorKind::PermissionError},
    {"overloaded_error", ApiErrorKind::OverloadedError},
    {"api_error", ApiErrorKind::ServerError},
};

constexpr std::uint16_t kStatusPayloadTooLarge = 413;

template <class T>
bool same_pointee(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  // Two null pointers are equal and a null never equals a value; past this line both can be
  // dereferenced.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

// The class of an Api error that carries no kind, by its status.
FailoverReason failover_for_status(std::uint16_t status) {
  using K = FailoverReason::Kind;
  switch (status) {
    case 401:
      return {K::AuthError, std::nullopt};
    case 402:
      return {K::CreditExhausted, std::nullopt};
    case kStatusPayloadTooLarge:
      return {K::ContextTooLong, std::nullopt};
    case 429:
      return FailoverReason::rate_limit();
    case 503:
      return {K::ModelUnavailable, std::nullopt};
    default:
      return {K::HttpError, std::nullopt};
  }
}

FailoverReason failover_for_api(const LlmError::Api& e) {
  using K = FailoverReason::Kind;
  // A known kind outranks the status: a billing error sent with status 400 is CreditExhausted,
  // while the status alone would give HttpError.
  if (!e.kind) return failover_for_status(e.status);
  switch (*e.kind) {
    case ApiErrorKind::RateLimitError:
      return FailoverReason::rate_limit();
    case ApiErrorKind::BillingError:
      return {K::CreditExhausted, std::nullopt};
    case ApiErrorKind::RequestTooLarge:
      return {K::ContextTooLong, std::nullopt};
    case ApiErrorKind::NotFoundError:
    case ApiErrorKind::OverloadedError:
      return {K::ModelUnavailable, std::nullopt};
    case ApiErrorKind::PermissionError:
      return {K::AuthError, std::nullopt};
    case ApiErrorKind::ServerError:
    case ApiErrorKind::InvalidRequestError:
      // These two kinds say too little on their own, so the status decides below: 413 becomes
      // ContextTooLong, anything else HttpError. With no default label, compilers can warn when a
      // new kind is not handled.
      break;
  }
  return {e.status == kStatusPayloadTooLarge ? K::ContextTooLong : K::HttpError, std::nullopt};
}

// A wait hint of 0 means the provider named none.
FailoverReason rate_limit_with(std::uint64_t retry_after_ms) {
  return FailoverReason::rate_limit(retry_after_ms != 0 ? std::optional(retry_after_ms) : std::nullopt);
}

// Lists the attempts in order, for example "All providers exhausted (2): a=rate_limited,
// b=auth_failed". With no attempts the count is 0 and a placeholder stands in for the list.
std::string display_attempts(const LlmError::AllProvidersExhausted& e) {
  std::string list;
  for (const auto& [provider, reason] : e.attempts) {
    if (!list.empty()) list += ", ";
    list += fmt::format("{}={}", provider, text_of(reason));
  }
  if (e.attempts.empty()) list = "<empty chain>";
  return fmt::format("All providers exhausted ({}): {}", e.attempts.size(), list);
}

}  // namespace

std::optional<ApiErrorKind> api_error_kind_for(std::string_view error_type, std::uint16_t status) {
  // Handled ahead of the table because the status matters: 413 gives RequestTooLarge, 400 gives
  // InvalidRequestError.
  if (error_type == "invalid_request_error") {
    return status == kStatusPayloadTooLarge ? ApiErrorKind::RequestTooLarge : ApiErrorKind::InvalidRequestError;
  }
  for (const auto& entry : kErrorTypeKinds) {
    if (entry.error_type == error_type) return entry.kind;
  }
  // An unknown type gets no kind; an Api error without one is then classified by
  // failover_for_status.
  return std::nullopt;
}

std::string_view name_of(ApiErrorKind kind) { return kApiErrorKindNames.at(static_cast<std::size_t>(kind)); }

std::string_view text_of(ExhaustionReason reason) { return kExhaustionTexts.at(static_cast<std::size_t>(reason)); }

std::string_view name_of(FailoverReason::Kind kind) { return kFailoverNames.at(static_cast<std::size_t>(kind)); }

std::string FailoverReason::debug() const {
  // The hint is shown only for a rate limit that has one: a wait of 1500 prints as
  // "RateLimit(1500)", and without a hint it is just "RateLimit".
  if (kind == Kind::RateLimit && wait_hint_ms) return fmt::format("{}({})", name_of(kind), *wait_hint_ms);
  return std::string(name_of(kind));
}

// Compares the partial output by content, so two errors holding separate copies of the same text
// are equal.
bool operator==(const LlmError::TimedOut& a, const LlmError::TimedOut& b) {
  return a.last_activity == b.last_activity && a.inactivity_secs == b.inactivity_secs &&
         same_pointee(a.partial_output, b.partial_output) && a.partial_output_len == b.partial_output_len;
}

bool operator==(const LlmError::AllProvidersExhausted& a, const LlmError::AllProvidersExhausted& b) {
  return a.attempts == b.attempts && same_pointee(a.last_error, b.last_error);
}

std::string LlmError::display() const {
  return std::visit(
      Overload{
          [](const Http& e) { return fmt::format("HTTP error: {}", e.message); },
          [](const Api& e) { return fmt::format("API error ({}): {}", e.status, e.message); },
          [](const RateLimited& e) {
            // The provider's message is optional and is appended when present: "Rate limited,
            // retry after 1500ms: slow down".
            std::string text = fmt::format("Rate limited, retry after {}ms", e.retry_after_ms);
            if (e.message) text += fmt::format(": {}", *e.message);
            return text;
          },
          [](const Parse& e) { return fmt::format("Parse error: {}", e.message); },
          [](const MissingApiKey& e) { return fmt::format("Missing API key: {}", e.message); },
          [](const Overloaded& e) { return fmt::format("Model overloaded, retry after {}ms", e.retry_after_ms); },
          [](const AuthenticationFailed& e) { return fmt::format("Authentication failed: {}", e.message); },
          [](const ModelNotFound& e) { return fmt::format("Model not found: {}", e.message); },
          [](const TimedOut& e) {
            return fmt::format("Timed out after {}s of inactivity (last: {}, {} chars partial output)",
                               e.inactivity_secs, e.last_activity, e.partial_output_len);
          },
          [](const AllProvidersExhausted& e) { return display_attempts(e); },
          [](const ToolsUnsupported& e) {
            return fmt::format(
                "Model '{}' does not support tool/function calling (tools were rejected, but a tool-less retry "
                "succeeded)",
                e.model);
          },
      },
      value);
}

// RateLimited and Overloaded both count as a rate limit and keep their wait hint. An Api error of
// kind OverloadedError differs: it becomes ModelUnavailable, without a hint. Parse and
// ToolsUnsupported have no class of their own and give Unknown.
FailoverReason LlmError::failover_reason() const {
  using K = FailoverReason::Kind;
  return std::visit(Overload{
                        [](const Http&) { return FailoverReason{K::HttpError, std::nullopt}; },
                        [](const Api& e) { return failover_for_api(e); },
                        [](const RateLimited& e) { return rate_limit_with(e.retry_after_ms); },
                        [](const Parse&) { return FailoverReason{K::Unknown, std::nullopt}; },
                        [](const MissingApiKey&) { return FailoverReason{K::AuthError, std::nullopt}; },
                        [](const Overloaded& e) { return rate_limit_with(e.retry_after_ms); },
                        [](const AuthenticationFailed&) { return FailoverReason{K::AuthError, std::nullopt}; },
                        [](const ModelNotFound&) { return FailoverReason{K::ModelUnavailable, std::nullopt}; },
                        [](const TimedOut&) { return FailoverReason{K::Timeout, std::nullopt}; },
                        [](const AllProvidersExhausted&) { return FailoverReason{K::ChainExhausted, std::nullopt}; },
                        [](const ToolsUnsupported&) { return FailoverReason{K::Unknown, std::nullopt}; },
                    },
                    value);
}

}  // namespace corvexa::llm
