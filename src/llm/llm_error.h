#pragma once

// The one error of model calls (`LlmError`), the provider error kinds a driver
// may recognise, the reasons a provider is marked exhausted, and the failover
// class the resilience wrappers act on. Plain values: copies share nothing
// mutable, and any thread may use a value it owns.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace corvexa::llm {

// A provider's own error type, as far as a driver recognised one.
enum class ApiErrorKind : std::uint8_t {
  RateLimitError,
  BillingError,
  RequestTooLarge,
  NotFoundError,
  PermissionError,
  OverloadedError,
  ServerError,
  InvalidRequestError,
};

// The kind named by a provider error-type string ("rate_limit_error",
// "billing_error", "invalid_request_error" — RequestTooLarge with status 413,
// InvalidRequestError otherwise —, "not_found_error", "authentication_error"
// or "permission_error", "overloaded_error", "api_error"); nothing for any
// other string.
std::optional<ApiErrorKind> api_error_kind_for(std::string_view error_type, std::uint16_t status);

std::string_view name_of(ApiErrorKind kind);

// Why a provider is marked exhausted.
enum class ExhaustionReason : std::uint8_t { RateLimited, QuotaExceeded, BudgetExceeded, AuthFailed };

// "rate_limited", "quota_exceeded", "budget_exceeded", "auth_failed": used in
// log events, error texts, sorting and snapshot rows.
std::string_view text_of(ExhaustionReason reason);

// The failover class of an error: what a wrapper around several providers
// does about it.
struct FailoverReason {
  enum class Kind : std::uint8_t {
    RateLimit,  // carries an optional wait hint
    CreditExhausted,
    ContextTooLong,
    ModelUnavailable,
    Timeout,
    HttpError,
    AuthError,
    ChainExhausted,
    Unknown,
  };

  Kind kind = Kind::Unknown;
  std::optional<std::uint64_t> wait_hint_ms;  // RateLimit only

  static FailoverReason rate_limit(std::optional<std::uint64_t> hint_ms = std::nullopt) {
    return {Kind::RateLimit, hint_ms};
  }

  // The kind's name; RateLimit with a hint is followed by it in parentheses,
  // as in "RateLimit(5000)".
  std::string debug() const;

  friend bool operator==(const FailoverReason&, const FailoverReason&) = default;
};

std::string_view name_of(FailoverReason::Kind kind);

// One failed model call. Model calls never throw: every failure is one of
// these values, and display() is the text users and logs see.
struct LlmError {
  struct Http {
    std::string message;
    friend bool operator==(const Http&, const Http&) = default;
  };
  struct Api {
    std::uint16_t status = 0;
    std::string message;
    std::optional<ApiErrorKind> kind;
    friend bool operator==(const Api&, const Api&) = default;
  };
  struct RateLimited {
    std::uint64_t retry_after_ms = 0;
    std::optional<std::string> message;
    friend bool operator==(const RateLimited&, const RateLimited&) = default;
  };
  struct Parse {
    std::string message;
    friend bool operator==(const Parse&, const Parse&) = default;
  };
  struct MissingApiKey {
    std::string message;
    friend bool operator==(const MissingApiKey&, const MissingApiKey&) = default;
  };
  struct Overloaded {
    std::uint64_t retry_after_ms = 0;
    friend bool operator==(const Overloaded&, const Overloaded&) = default;
  };
  struct AuthenticationFailed {
    std::string message;
    friend bool operator==(const AuthenticationFailed&, const AuthenticationFailed&) = default;
  };
  struct ModelNotFound {
    std::string message;
    friend bool operator==(const ModelNotFound&, const ModelNotFound&) = default;
  };
  // A command-line driver's child went quiet for too long.
  struct TimedOut {
    std::string last_activity;
    std::uint64_t inactivity_secs = 0;
    std::shared_ptr<const std::string> partial_output;  // not displayed
    std::uint64_t partial_output_len = 0;                // byte length of the partial text
    friend bool operator==(const TimedOut& a, const TimedOut& b);
  };
  // Every provider of a fallback chain was skipped or failed while marked.
  struct AllProvidersExhausted {
    std::vector<std::pair<std::string, ExhaustionReason>> attempts;
    std::shared_ptr<const LlmError> last_error;  // not displayed
    friend bool operator==(const AllProvidersExhausted& a, const AllProvidersExhausted& b);
  };
  struct ToolsUnsupported {
    std::string model;
    friend bool operator==(const ToolsUnsupported&, const ToolsUnsupported&) = default;
  };

  using Variant = std::variant<Http, Api, RateLimited, Parse, MissingApiKey, Overloaded, AuthenticationFailed,
                               ModelNotFound, TimedOut, AllProvidersExhausted, ToolsUnsupported>;

  Variant value;

  template <class E>
    requires std::is_constructible_v<Variant, E&&> && (!std::is_same_v<std::remove_cvref_t<E>, LlmError>)
  LlmError(E&& error) : value(std::forward<E>(error)) {}  // NOLINT: implicit from each alternative

  static LlmError http(std::string message) { return Http{std::move(message)}; }
  static LlmError api(std::uint16_t status, std::string message, std::optional<ApiErrorKind> kind = std::nullopt) {
    return Api{status, std::move(message), kind};
  }

  // The error as alternative E, or nullptr.
  template <class E>
  const E* get_if() const {
    return std::get_if<E>(&value);
  }

  // "HTTP error: …", "API error (429): …", "Rate limited, retry after 0ms", …
  std::string display() const;

  FailoverReason failover_reason() const;

  friend bool operator==(const LlmError&, const LlmError&) = default;
};

// The text of the error a stream ends with when its receiver is gone.
inline constexpr std::string_view kStreamReceiverDropped = "stream receiver dropped";
// The text of the error a call ends with when its stop token fired.
inline constexpr std::string_view kRequestCancelled = "request cancelled";

}  // namespace corvexa::llm
