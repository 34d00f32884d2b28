// The agent runtime route over a booted kernel: [] while the agent is idle,
// the running session with its start time while a turn is in flight, and
// the 404 of an unknown agent for a caller who may not see it.

#include "api/routes/radur/radur_runtime_routes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/routes/route_fixture.h"
#include "api/routes/session/message_routes.h"
#include "core/time.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::radur;
using namespace std::chrono_literals;
namespace {

using RadurRuntimeRoute = RouteTest;

TEST_F(RadurRuntimeRoute, ListsTheTurnInFlightAndNothingOnceItEnds) {
  const auto runtime = [&](std::optional<AuthenticatedApiUser> user = {}) {
    HttpRequest req;
    req.method = "GET";
    req.params = {{"id", radur_}};
    req.user = std::move(user);
    return list_radur_runtime(state_, req);
  };
  ASSERT_EQ(runtime().status, 200u);
  EXPECT_EQ(Json::parse(runtime().body), Json::array());

  auto slow = FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("Done."));
  slow.delay_before_head = 1500ms;
  server_.enqueue(slow);
  const auto before = core::now_utc();
  HttpResponse answered;
  std::thread turn([&] {
    auto req = request(R"({"message":"Take your time"})");
    answered = session::send_message(state_, req);
  });
  ASSERT_TRUE(server_.wait_for_requests(1, 10s));
  const Json running = Json::parse(runtime().body);
  turn.join();
  ASSERT_EQ(answered.status, 200u) << answered.body;
  ASSERT_EQ(running.size(), 1u) << running.dump();
  EXPECT_EQ(running[0]["session_id"], Json::parse(answered.body)["session_id"]);
  EXPECT_EQ(running[0]["state"], "running");
  const auto started = core::parse_rfc3339(running[0]["started_at"].get<std::string>());
  ASSERT_TRUE(started) << running.dump();
  EXPECT_GE(*started + 1s, before);
  EXPECT_TRUE(running[0]["started_at"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(Json::parse(runtime().body), Json::array()) << "the finished turn is gone";

  const AuthenticatedApiUser stranger{"bob", types::UserId::from_name("bob"), types::UserRole::User};
  EXPECT_EQ(runtime(stranger).status, 404u);
  HttpRequest bad;
  bad.params = {{"id", "not-a-uuid"}};
  EXPECT_EQ(list_radur_runtime(state_, bad).status, 400u);
}

}  // namespace
}  // namespace corvexa::api::routes
