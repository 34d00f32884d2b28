// The error of model calls: its display texts, its failover classes and the
// provider error kinds.

#include "llm/llm_error.h"

#include <gtest/gtest.h>

#include <memory>

namespace corvexa::llm {
namespace {

using K = FailoverReason::Kind;

// Pins the exact wording of display(), which other tests in the suite compare against.
TEST(LlmError, DisplayTexts) {
  // Some parts of an error are kept out of its text on purpose of these rows: the partial output
  // "abc" appears only as its length, 3, and the last error "hidden" of an exhausted chain is not
  // shown at all. An absent rate-limit message also drops the colon, and a delay of zero is still
  // printed as 0ms. An empty chain has its own placeholder instead of an empty list.
  const std::pair<LlmError, std::string_view> cases[] = {
      {LlmError::http("connection reset"), "HTTP error: connection reset"},
      {LlmError::api(429, "slow down", ApiErrorKind::RateLimitError), "API error (429): slow down"},
      {LlmError::RateLimited{0, std::nullopt}, "Rate limited, retry after 0ms"},
      {LlmError::RateLimited{1500, "try later"}, "Rate limited, retry after 1500ms: try later"},
      {LlmError::Parse{"bad json"}, "Parse error: bad json"},
      {LlmError::MissingApiKey{"OPENAI_API_KEY"}, "Missing API key: OPENAI_API_KEY"},
      {LlmError::Overloaded{250}, "Model overloaded, retry after 250ms"},
      {LlmError::AuthenticationFailed{"bad key"}, "Authentication failed: bad key"},
      {LlmError::ModelNotFound{"gpt-9"}, "Model not found: gpt-9"},
      {LlmError::TimedOut{"tool call", 120, std::make_shared<const std::string>("abc"), 3},
       "Timed out after 120s of inactivity (last: tool call, 3 chars partial output)"},
      {LlmError::AllProvidersExhausted{}, "All providers exhausted (0): <empty chain>"},
      {LlmError::AllProvidersExhausted{{{"anthropic", ExhaustionReason::RateLimited},
                                        {"openai", ExhaustionReason::AuthFailed}},
                                       std::make_shared<const LlmError>(LlmError::http("hidden"))},
       "All providers exhausted (2): anthropic=rate_limited, openai=auth_failed"},
      {LlmError::ToolsUnsupported{"tiny"},
       "Model 'tiny' does not support tool/function calling (tools were rejected, but a tool-less retry succeeded)"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

// Checks how an error is sorted into the class that failover works with.
TEST(LlmError, FailoverClasses) {
  // For API errors a known kind outranks the status: a 400 with RateLimitError is a rate limit.
  // ServerError is looser, as a 413 with it is still ContextTooLong while a 500 is HttpError. With
  // no kind the status decides, and one without a class of its own, such as 0, ends as HttpError.
  // An Overloaded error counts as a rate limit and passes on its delay, unlike the 503 and 529 API
  // errors, which are ModelUnavailable. A delay of 0 means no delay is known, so it equals
  // rate_limit() without an argument.
  const std::pair<LlmError, FailoverReason> cases[] = {
      {LlmError::http("x"), {K::HttpError, {}}},
      {LlmError::api(400, "x", ApiErrorKind::RateLimitError), FailoverReason::rate_limit()},
      {LlmError::api(400, "x", ApiErrorKind::BillingError), {K::CreditExhausted, {}}},
      {LlmError::api(413, "x", ApiErrorKind::RequestTooLarge), {K::ContextTooLong, {}}},
      {LlmError::api(404, "x", ApiErrorKind::NotFoundError), {K::ModelUnavailable, {}}},
      {LlmError::api(529, "x", ApiErrorKind::OverloadedError), {K::ModelUnavailable, {}}},
      {LlmError::api(403, "x", ApiErrorKind::PermissionError), {K::AuthError, {}}},
      {LlmError::api(413, "x", ApiErrorKind::ServerError), {K::ContextTooLong, {}}},
      {LlmError::api(500, "x", ApiErrorKind::ServerError), {K::HttpError, {}}},
      {LlmError::api(400, "x", ApiErrorKind::InvalidRequestError), {K::HttpError, {}}},
      {LlmError::api(401, "x"), {K::AuthError, {}}},
      {LlmError::api(402, "x"), {K::CreditExhausted, {}}},
      {LlmError::api(413, "x"), {K::ContextTooLong, {}}},
      {LlmError::api(429, "x"), FailoverReason::rate_limit()},
      {LlmError::api(503, "x"), {K::ModelUnavailable, {}}},
      {LlmError::api(0, "x"), {K::HttpError, {}}},
      {LlmError::RateLimited{0, std::nullopt}, FailoverReason::rate_limit()},
      {LlmError::RateLimited{5000, std::nullopt}, FailoverReason::rate_limit(5000)},
      {LlmError::Overloaded{90000}, FailoverReason::rate_limit(90000)},
      {LlmError::Overloaded{0}, FailoverReason::rate_limit()},
      {LlmError::Parse{"x"}, {K::Unknown, {}}},
      {LlmError::MissingApiKey{"x"}, {K::AuthError, {}}},
      {LlmError::AuthenticationFailed{"x"}, {K::AuthError, {}}},
      {LlmError::ModelNotFound{"x"}, {K::ModelUnavailable, {}}},
      {LlmError::TimedOut{}, {K::Timeout, {}}},
      {LlmError::AllProvidersExhausted{}, {K::ChainExhausted, {}}},
      {LlmError::ToolsUnsupported{"x"}, {K::Unknown, {}}},
  };
  for (const auto& [error, reason] : cases) {
    EXPECT_EQ(error.failover_reason(), reason) << error.display();
  }
  // The delay is written in brackets only when there is one.
  EXPECT_EQ(FailoverReason::rate_limit(5000).debug(), "RateLimit(5000)");
  EXPECT_EQ(FailoverReason::rate_limit().debug(), "RateLimit");
  EXPECT_EQ((FailoverReason{K::ChainExhausted, {}}).debug(), "ChainExhausted");
}

// The status matters for "invalid_request_error", where 413 turns it into RequestTooLarge and 400
// does not. Authentication and permission errors share one kind. An unknown type gives no kind
// even with status 500, which leaves the class to be chosen by status.
TEST(LlmError, ProviderErrorTypes) {
  EXPECT_EQ(api_error_kind_for("rate_limit_error", 429), ApiErrorKind::RateLimitError);
  EXPECT_EQ(api_error_kind_for("invalid_request_error", 413), ApiErrorKind::RequestTooLarge);
  EXPECT_EQ(api_error_kind_for("invalid_request_error", 400), ApiErrorKind::InvalidRequestError);
  EXPECT_EQ(api_error_kind_for("authentication_error", 401), ApiErrorKind::PermissionError);
  EXPECT_EQ(api_error_kind_for("permission_error", 403), ApiErrorKind::PermissionError);
  EXPECT_EQ(api_error_kind_for("api_error", 500), ApiErrorKind::ServerError);
  EXPECT_EQ(api_error_kind_for("something_else", 500), std::nullopt);
  // These are the spellings that the text of an exhausted chain prints after each provider name.
  EXPECT_EQ(text_of(ExhaustionReason::BudgetExceeded), "budget_exceeded");
  EXPECT_EQ(text_of(ExhaustionReason::QuotaExceeded), "quota_exceeded");
}

// The two errors hold separately allocated strings with equal content, so comparing the pointers
// would call them different. Equality has to compare what they point to.
TEST(LlmError, EqualityLooksThroughSharedParts) {
  const LlmError a = LlmError::TimedOut{"x", 1, std::make_shared<const std::string>("p"), 1};
  const LlmError b = LlmError::TimedOut{"x", 1, std::make_shared<const std::string>("p"), 1};
  EXPECT_EQ(a, b);
  // A null partial output differs from a present one, even though both errors state a length of 1;
  // the comparison must handle null on one side.
  EXPECT_NE(a, (LlmError::TimedOut{"x", 1, nullptr, 1}));
}

}  // namespace
}  // namespace corvexa::llm
