// Classification and cleaning of raw provider error texts.

#include "llm/provider_error_text.h"
#include "llm/retry_after.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace corvexa::llm {
namespace {

using C = ErrorCategory;

struct ClassifyCase {
  std::string_view message;
  std::optional<std::uint16_t> status;
  ErrorCategory expected;
};

TEST(ClassifyError, StatusAndPatternOrder) {
  const ClassifyCase cases[] = {
      {"", std::nullopt, C::Format},
      {"whatever", 401, C::Auth},
      {"rate limit", 402, C::Billing},
      {"context length exceeded", 404, C::ModelNotFound},
      {"billing", 429, C::RateLimit},
      // 403: the text refines it; RATE_LIMIT is tested before BILLING.
      {"You exceeded your quota, please check billing", 403, C::RateLimit},
      {"insufficient credits", 403, C::Billing},
      {"prompt is too long", 403, C::ContextOverflow},
      {"no such model", 403, C::ModelNotFound},
      {"Forbidden", 403, C::Auth},
      {"This service is not offered in your region", 403, C::Format},
      // General rules in their order.
      {"context length reached; rate limit too", std::nullopt, C::ContextOverflow},
      {"Your credit balance is too low", std::nullopt, C::Billing},
      {"Incorrect API key provided: sk-abc", std::nullopt, C::Auth},
      {"Too Many Requests", std::nullopt, C::RateLimit},
      {"The model `gpt-9` was not found", std::nullopt, C::ModelNotFound},
      {"nothing recognisable", 400, C::Format},
      {"malformed JSON in body", std::nullopt, C::Format},
      {"nothing recognisable", 500, C::Overloaded},
      {"nothing recognisable", 502, C::Overloaded},
      {"Service Unavailable", std::nullopt, C::Overloaded},
      {"error sending request: connection reset by peer", std::nullopt, C::Timeout},
      {"<html><body>Bad gateway</body></html>", std::nullopt, C::Overloaded},
      {"<!DOCTYPE html><title>504 Gateway Timeout</title>", std::nullopt, C::Timeout},
      {"nothing recognisable", 418, C::Format},
      {"could not connect to host", std::nullopt, C::Timeout},
      {"dns lookup failed", std::nullopt, C::Timeout},
      {"something odd", std::nullopt, C::Format},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_error(c.message, c.status).category, c.expected)
        << c.message << " / " << (c.status ? *c.status : 0);
  }
}

TEST(ClassifyError, ResultFields) {
  const auto empty = classify_error("");
  EXPECT_EQ(empty.sanitized_message, "Request failed. Check API key and model config.");
  EXPECT_FALSE(empty.is_retryable);
  EXPECT_FALSE(empty.suggested_delay_ms);

  const std::string raw = "Rate limit reached. Please try again in 250ms.";
  const auto limited = classify_error(raw, 429);
  EXPECT_EQ(limited.raw_message, raw);
  EXPECT_EQ(limited.suggested_delay_ms, 250u);
  EXPECT_TRUE(limited.is_retryable);
  EXPECT_FALSE(limited.is_billing);
  EXPECT_EQ(limited.sanitized_message, "Rate limited: " + raw);
  EXPECT_FALSE(limited.provider || limited.model || limited.detail);

  const auto billing = classify_error("payment required", 402);
  EXPECT_TRUE(billing.is_billing);
  EXPECT_FALSE(billing.is_retryable);

  const auto page = classify_error("<html><body><h1>Oops</h1></body></html>");
  EXPECT_EQ(page.category, C::Overloaded);
  EXPECT_EQ(page.sanitized_message, "Provider overloaded: provider returned an error page (possible outage)");
}

TEST(ErrorCategory, LabelsAndSentences) {
  EXPECT_EQ(label_of(C::RateLimit), "Rate limited");
  EXPECT_EQ(user_sentence_of(C::RateLimit), "Rate limited \u2014 retrying shortly.");
  EXPECT_EQ(user_sentence_of(C::Overloaded), "Provider temporarily overloaded \u2014 retrying.");
  EXPECT_EQ(user_sentence_of(C::ContextOverflow), "Context too long for the model's context window.");
  EXPECT_EQ(name_of(C::ModelNotFound), "ModelNotFound");
  EXPECT_TRUE(is_retryable(C::Timeout));
  EXPECT_FALSE(is_retryable(C::Auth));
}

TEST(ExtractRetryDelay, Markers) {
  constexpr auto kCeilingMs =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(kMaxProviderWait).count());
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"Please try again in 250ms", 250},
      {"Please try again in 250 ms", 250000},
      {"Retry-After: 3", 3000},
      {"retry after 1.5 seconds", 1000},
      {"retry after 0 seconds; Retry-After: 7", 7000},
      {"retry after soon", std::nullopt},
      {"retry after 99999999999999999999", std::nullopt},
      // A wait beyond the ceiling, in seconds or milliseconds, is held to it.
      {"retry after 99999999999999999", kCeilingMs},
      {"retry after 86401 seconds", kCeilingMs},
      {"try again in 86400001ms", kCeilingMs},
      {"retry after 86400 seconds", kCeilingMs},
      {"no hint here", std::nullopt},
  };
  for (const auto& [text, delay] : cases) EXPECT_EQ(extract_retry_delay(text), delay) << text;
}

TEST(IsTransient, PatternLists) {
  for (const std::string_view text : {"ETIMEDOUT", "overloaded_error", "tokens per minute", "SSL alert bad certificate",
                                      "received fatal alert: bad_record_mac"}) {
    EXPECT_TRUE(is_transient(text)) << text;
  }
  for (const std::string_view text : {"", "invalid api key", "billing", "context window"}) {
    EXPECT_FALSE(is_transient(text)) << text;
  }
}

TEST(RedactSecrets, KeysAndTokens) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Incorrect API key provided: sk-proj-Ab12Cd34Ef56Gh78. See docs.",
       "Incorrect API key provided: <redacted>. See docs."},
      {"key sk-ab is short", "key sk-ab is short"},
      {"Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.payload", "Authorization: <redacted>.payload"},
      {"authorization: bearer abcdefghijkl", "authorization: <redacted>"},
      {"BEARER abcdefghijkl", "BEARER abcdefghijkl"},
      {"POST https://api.mailgun.net/v3/key-0123456789abcdef/messages", "POST https://api.mailgun.net/v3/<redacted>/messages"},
      {"monkey-business as usual", "mon<redacted> as usual"},
      {"two keys sk-aaaaaaaaaa and sk-bbbbbbbbbb", "two keys <redacted> and <redacted>"},
      {"Bearer sk-ant-api03-xyzXYZ0123", "Bearer <redacted>"},
      {"token sk-ключ1234 end", "token <redacted> end"},
      // Keys that travel in request URLs and key=value pairs.
      {"GET https://generativelanguage.example/v1/models?key=AIzaSyA1b2C3d4E5f6G7h8 failed",
       "GET https://generativelanguage.example/v1/models?key=<redacted> failed"},
      {"url /v1/chat?api_key=abc123xyz&model=m", "url /v1/chat?api_key=<redacted>&model=m"},
      {"bad key AIzaSyA1b2C3d4E5f6G7h8", "bad key <redacted>"},
      {"access_token=ya29.a0Af and Password=hunter22", "access_token=<redacted> and Password=<redacted>"},
      {"model=gpt-4o&temperature=1", "model=gpt-4o&temperature=1"},
      {"sk-", "sk-"},
  };
  for (const auto& [text, redacted] : cases) EXPECT_EQ(redact_secrets(text), redacted) << text;
}

TEST(IsHtmlErrorPage, Markers) {
  for (const std::string_view text :
       {"<!DOCTYPE html><html>", "<HTML><body>502</body>", "<span class=\"cf-error-code\">1020</span>",
        "Error 522: connection timed out (Cloudflare)", "cloudflare says 530"}) {
    EXPECT_TRUE(is_html_error_page(text)) << text;
  }
  for (const std::string_view text : {"Error 520 from cloudflare", "Error 522 upstream", "plain error"}) {
    EXPECT_FALSE(is_html_error_page(text)) << text;
  }
}

TEST(SanitizeForUser, Details) {
  EXPECT_EQ(sanitize_for_user(C::Billing, R"({"error":{"message":"Your credit balance is too low","type":"x"}})"),
            "Billing issue: Your credit balance is too low");
  EXPECT_EQ(sanitize_for_user(C::Format, R"({"message":"bad field"})"), "Request failed: bad field");
  EXPECT_EQ(sanitize_for_user(C::Format, R"({"detail":"Not allowed"})"), "Request failed: Not allowed");
  EXPECT_EQ(sanitize_for_user(C::Format, R"({"error":{"code":400}})"), R"(Request failed: {"error":{"code":400}})");
  EXPECT_EQ(sanitize_for_user(C::RateLimit, "API error (429): slow down"), "Rate limited: slow down");
  EXPECT_EQ(sanitize_for_user(C::Auth, "LLM driver error: Invalid bearer sk-1234567890abcdef"),
            "Auth error: Invalid bearer <redacted>");
  EXPECT_EQ(sanitize_for_user(C::Auth, R"({"error":{"message":"Incorrect API key provided: sk-live-AAAA1111BBBB2222"}})"),
            "Auth error: Incorrect API key provided: <redacted>");
  // Nothing left after the wrapper: the category's sentence.
  EXPECT_EQ(sanitize_for_user(C::Timeout, "API error (504): "), "Request timed out. Check your network connection.");
  EXPECT_EQ(sanitize_for_user(C::Overloaded, ""), "Provider temporarily overloaded \u2014 retrying.");
  // Bytes that are not UTF-8 are shown as replacement characters.
  EXPECT_EQ(sanitize_for_user(C::Format, "caf\xC3\xA9 \xFF broken \xE2\x82"),
            "Request failed: caf\u00e9 \uFFFD broken \uFFFD\uFFFD");
  const std::string page =
      "<!DOCTYPE html><html><head><title>api.example.com | 502: Bad gateway</title></head><body>"
      "Bearer sk-should-not-matter</body></html>";
  EXPECT_EQ(sanitize_for_user(C::Overloaded, page),
            "Provider overloaded: provider returned an error page (possible outage)");
}

TEST(SanitizeForUser, LengthCaps) {
  const std::string long_detail(500, 'x');
  const std::string out = sanitize_for_user(C::Format, long_detail);
  EXPECT_EQ(out, "Request failed: " + std::string(197, 'x') + "...");
  EXPECT_EQ(cap_message("abc", 3), "abc");
  EXPECT_EQ(cap_message("abcd", 3), "...");
  // Characters, not bytes: a cut never splits one.
  EXPECT_EQ(cap_message("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 5), "\u00e9\u00e9...");
  EXPECT_EQ(cap_message("\u00e9\u00e9\u00e9\u00e9\u00e9", 5), "\u00e9\u00e9\u00e9\u00e9\u00e9");
}

TEST(IsUnsupportedReasoningEffortError, OnlyEffortRejections) {
  EXPECT_TRUE(is_unsupported_reasoning_effort_error("Unsupported parameter: 'reasoning_effort' is not supported"));
  EXPECT_TRUE(is_unsupported_reasoning_effort_error("litellm.UnsupportedParamsError: reasoning not allowed"));
  EXPECT_FALSE(is_unsupported_reasoning_effort_error("unsupported parameter: reasoning_content"));
  EXPECT_FALSE(is_unsupported_reasoning_effort_error("Unsupported parameter: 'top_k'"));
  EXPECT_FALSE(is_unsupported_reasoning_effort_error("reasoning_effort must be one of low, medium, high"));
}

}  // namespace
}  // namespace corvexa::llm
