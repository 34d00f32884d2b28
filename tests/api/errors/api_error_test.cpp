/*
 * Checks the error answers of the API: how they are built, how they are written as JSON, and how
 * kernel errors turn into them. An answer starts from a status and a message, gains optional parts
 * through chained calls, and ends as text, a status and JSON pair, or an HTTP response. For errors
 * the client may not see in detail, the tests read both sides, the generic answer and the captured
 * log that keeps the real text. The log capture is therefore created before the conversions run.
 */
#include "api/errors/api_error.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "api/http/error_body.h"
#include "kernel/kernel_error.h"
#include "support/log_capture.h"

namespace corvexa::api {
namespace {

using types::CorvexaError;

TEST(ApiErrorResponse, ConstructorsSetTheStatusAndLeaveTheRestEmpty) {
  const struct {
    ApiErrorResponse value;
    std::uint16_t status;
  } cases[] = {
      {ApiErrorResponse::bad_request("m"), 400}, {ApiErrorResponse::unauthorized("m"), 401},
      {ApiErrorResponse::forbidden("m"), 403},   {ApiErrorResponse::not_found("m"), 404},
      {ApiErrorResponse::conflict("m"), 409},    {ApiErrorResponse::internal("m"), 500},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.status, c.status);
    EXPECT_EQ(c.value.message, "m");
    EXPECT_FALSE(c.value.code || c.value.type || c.value.request_id || c.value.details);
    // The message is written twice, inside "error" and at the top level, and the unset parts are
    // left out instead of being written as null.
    EXPECT_EQ(c.value.to_json_text(), R"({"error":{"message":"m"},"message":"m"})");
  }
}

TEST(ApiErrorResponse, WritesEveryKeyInItsFixedOrder) {
  // The second with_code replaces the first and sets "type" as well. The details list z before a
  // to show that keys keep their insertion order and are not sorted.
  ApiErrorResponse e = ApiErrorResponse::not_found("x").with_code("first").with_code("c").with_details(
      Json{{"z", 1}, {"a", 2}});
  e.request_id = "r1";
  EXPECT_EQ(e.to_json_text(),
            R"({"error":{"code":"c","message":"x","request_id":"r1"},"message":"x","code":"c","type":"c",)"
            R"("details":{"z":1,"a":2},"request_id":"r1"})");
  // The value is given up here, so later checks use only the status and JSON it turned into.
  // Status 413 replaces the 404 from the constructor.
  auto [status, json] = std::move(e).with_status(413).into_json_tuple();
  EXPECT_EQ(status, 413);
  // The first 40 characters reach into "request_id", which is enough to show that the order inside
  // "error" survives the conversion.
  EXPECT_EQ(dump_json(json).substr(0, 40), R"({"error":{"code":"c","message":"x","requ)");
  // The nested object repeats only code, message and request id; type and details appear at the
  // top level alone.
  EXPECT_FALSE(json["error"].contains("type"));
  EXPECT_FALSE(json["error"].contains("details"));
}

TEST(ApiErrorResponse, MakeSetsStatusCodeAndType) {
  // The one code argument fills both "code" and "type", as with_code does.
  const ApiErrorResponse e = ApiErrorResponse::make(410, "pairing_token_expired", "gone");
  EXPECT_EQ(e.status, 410);
  EXPECT_EQ(e.to_json_text(),
            R"({"error":{"code":"pairing_token_expired","message":"gone"},"message":"gone",)"
            R"("code":"pairing_token_expired","type":"pairing_token_expired"})");
}

TEST(ApiErrorResponse, AnswersAsJsonWithItsStatus) {
  const HttpResponse response = to_response(ApiErrorResponse::conflict("taken").with_code("conflict"));
  EXPECT_EQ(response.status, 409U);
  EXPECT_EQ(response.headers.get("content-type"), "application/json");
  EXPECT_EQ(response.body, ApiErrorResponse::conflict("taken").with_code("conflict").to_json_text());
}

TEST(ApiErrorResponse, KernelErrorsMapByTheFixedTable) {
  testing::LogCapture log;
  // Rows answered with 4xx keep the display text of the error, while those with 500 or 503 get a
  // fixed sentence. An existing name is among the latter and gives 500, although a conflict gives
  // 409. Texts that must not get out contain "secret", which the loop searches for in the body.
  const struct {
    CorvexaError error;
    std::uint16_t status;
    std::string_view code;
    std::string message;
  } cases[] = {
      {CorvexaError::radur_not_found("a1"), 404, "not_found", CorvexaError::radur_not_found("a1").display()},
      {CorvexaError::capability_denied("net"), 403, "capability_denied",
       CorvexaError::capability_denied("net").display()},
      {CorvexaError::auth_denied("no"), 403, "forbidden", CorvexaError::auth_denied("no").display()},
      {CorvexaError::quota_exceeded("q"), 429, "quota_exceeded", CorvexaError::quota_exceeded("q").display()},
      {CorvexaError::invalid_input("bad"), 400, "invalid_input", CorvexaError::invalid_input("bad").display()},
      {CorvexaError::conflict("dup"), 409, "conflict", CorvexaError::conflict("dup").display()},
      {CorvexaError::radur_already_exists("secret-a"), 500, "internal_error", "Internal server error"},
      {CorvexaError::serialization("bad json secret-s", nullptr), 500, "serialize_failed", "Internal server error"},
      {CorvexaError::shutting_down(), 503, "service_unavailable", "Service unavailable"},
      {CorvexaError::unavailable("secret-u"), 503, "service_unavailable", "Service unavailable"},
      {CorvexaError::internal("secret-i"), 500, "internal_error", "Internal server error"},
  };
  for (const auto& c : cases) {
    const ApiErrorResponse e = from_corvexa_error(c.error);
    EXPECT_EQ(e.status, c.status) << c.error.display();
    EXPECT_EQ(e.code, std::string(c.code));
    EXPECT_EQ(e.type, std::string(c.code));
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.to_json_text().find("secret"), std::string::npos);
  }
  // Proves that the display text really contains "a1"; otherwise its absence from the log, checked
  // last, would mean nothing.
  EXPECT_NE(CorvexaError::radur_not_found("a1").display().find("a1"), std::string::npos);
  const std::string logged = log.text();
  EXPECT_NE(logged.find("kernel error scrubbed before response"), std::string::npos);
  // What was withheld from the client must still reach the log, or the cause would be lost. The
  // shutting_down row carries no text of its own to look for.
  for (const char* secret : {"secret-a", "secret-s", "secret-u", "secret-i"}) {
    EXPECT_NE(logged.find(secret), std::string::npos) << secret;
  }
  // An error shown to the client in full is not logged as scrubbed.
  EXPECT_EQ(logged.find("a1"), std::string::npos);
}

TEST(ApiErrorResponse, InternalScrubLogsTheTextAndAnswersAGeneric500) {
  testing::LogCapture log;
  // The same helper takes plain text, a system error code and a kernel error, and the three
  // answers must be identical so that the kind of failure does not show.
  const ApiErrorResponse from_text = internal_scrub("disk /var/secret full");
  const ApiErrorResponse from_code = internal_scrub(std::make_error_code(std::errc::permission_denied));
  const ApiErrorResponse from_kernel = internal_scrub(kernel::KernelError(kernel::KernelError::Python{"trace-x"}));
  for (const ApiErrorResponse* e : {&from_text, &from_code, &from_kernel}) {
    EXPECT_EQ(e->status, 500);
    // Unlike the kernel mapping above, this answer carries no "code" or "type".
    EXPECT_EQ(e->to_json_text(), R"({"error":{"message":"Internal server error"},"message":"Internal server error"})");
  }
  const std::string logged = log.text();
  // One log entry for each call, so no failure is dropped or reported twice.
  EXPECT_EQ(log.count("internal error scrubbed before response"), 3U);
  EXPECT_NE(logged.find("/var/secret"), std::string::npos);
  EXPECT_NE(logged.find("trace-x"), std::string::npos);
}

}  // namespace
}  // namespace corvexa::api
