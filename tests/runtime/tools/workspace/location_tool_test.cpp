/*
 * Runs the location lookup against a fake service on loopback and compares the text it returns.
 * One successful reply shows how the service's fields are renamed and ordered; after it come a
 * refused lookup, HTTP errors and a body that is not JSON. A reply is queued before each call, so
 * every answer belongs to the call that follows it.
 */
#include "runtime/tools/workspace/location_tool.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/http/http_client.h"
#include "core/http/proxied_client.h"
#include "support/fake_openai_server.h"

namespace corvexa::runtime::tools::workspace {
namespace {

using testing::FakeOpenAiServer;

TEST(LocationTool, CopiesTheServicesFieldsAndNamesEachFailure) {
  FakeOpenAiServer service;
  const core::http::HttpClient client(core::http::direct_client_builder());
  const auto ask = [&] { return tool_location_get(client, "http://127.0.0.1:" + std::to_string(service.port()), {}); };

  // The reply has no zip, which must appear as null in the result. regionName becomes region,
  // query becomes ip, and status is not passed on.
  service.enqueue_json(Json{{"status", "success"}, {"lat", 52.52}, {"lon", 13.4}, {"city", "Berlin"},
                            {"regionName", "Land Berlin"}, {"country", "Germany"}, {"timezone", "Europe/Berlin"},
                            {"isp", "Example"}, {"query", "203.0.113.7"}});
  const auto found = ask();
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(*found,
            "{\n  \"lat\": 52.52,\n  \"lon\": 13.4,\n  \"city\": \"Berlin\",\n  \"region\": \"Land Berlin\",\n"
            "  \"country\": \"Germany\",\n  \"zip\": null,\n  \"timezone\": \"Europe/Berlin\",\n  \"isp\": \"Example\",\n"
            "  \"ip\": \"203.0.113.7\"\n}");
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].method, "GET");
  EXPECT_EQ(service.requests()[0].path, "/json/");

  // Each reply is a function, so it is queued only when its turn comes. A message that is not
  // text, here 7, is replaced by "Unknown error", and an empty body by "<no body>".
  const struct {
    std::function<void()> reply;
    std::string error;
  } failures[] = {
      {[&] { service.enqueue_json(Json{{"status", "fail"}, {"message", "private range"}}); },
       "Upstream error: Location lookup failed: private range"},
      {[&] { service.enqueue_json(Json{{"status", "fail"}, {"message", 7}}); },
       "Upstream error: Location lookup failed: Unknown error"},
      {[&] { service.enqueue_status(429); }, "Upstream error: Location API returned 429 Too Many Requests: <no body>"},
      {[&] { service.enqueue_status(503, "busy"); },
       "Upstream error: Location API returned 503 Service Unavailable: busy"},
  };
  // Every call asks anew: each one meets the answer queued for it.
  for (const auto& f : failures) {
    f.reply();
    const auto failed = ask();
    ASSERT_FALSE(failed) << f.error;
    EXPECT_EQ(failed.error().display(), f.error);
  }
  service.enqueue_status(200, "not json");
  const auto garbled = ask();
  ASSERT_FALSE(garbled);
  // Only the start is compared, because the rest is the detail of the parse failure.
  EXPECT_TRUE(garbled.error().display().starts_with("Upstream error: Failed to parse location response: "))
      << garbled.error().display();
}

}  // namespace
}  // namespace corvexa::runtime::tools::workspace
