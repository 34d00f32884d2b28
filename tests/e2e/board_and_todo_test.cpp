// The shared task board, a session's to-do list, the session search and the
// registry schema through the built daemon: each answers through the whole
// request pipeline, which completes every error body it sends.

#include <gtest/gtest.h>

#include <string>

#include "core/fs.h"
#include "core/json.h"
#include "e2e/agent_daemon.h"

namespace corvexa::testing {
namespace {

class DaemonBoardAndTodos : public AgentDaemonTest {
 protected:
  void SetUp() override { start_with(agent_manifest("planner")); }

  WireResponse send(std::string_view method, const std::string& path, const Json& body = Json::object()) {
    const auto answers = http_exchange(port_, body_request(method, path, "application/json", body.dump()));
    return answers.empty() ? WireResponse{} : answers[0];
  }
};

TEST_F(DaemonBoardAndTodos, TasksMoveThroughTheBoardAndRefusalsCarryTheirCodes) {
  const WireResponse posted = send("POST", "/api/tasks", {{"title", "Sort the mail"}, {"description", ""},
                                                          {"assigned_to", "planner"}, {"priority", 2}});
  ASSERT_EQ(posted.status, 201u) << posted.body;
  const std::string id = Json::parse(posted.body)["id"];
  EXPECT_EQ(Json::parse(posted.body)["status"], "pending");

  const Json task = Json::parse(http_get(port_, "/api/v1/tasks/" + id).body);
  EXPECT_EQ(task["title"], "Sort the mail");
  EXPECT_EQ(task["assigned_to"], "planner");
  EXPECT_EQ(task["priority"], 2);
  const Json listed = Json::parse(http_get(port_, "/api/tasks?assigned_to=planner&limit=%2B5").body);
  EXPECT_EQ(listed["total"], 1);
  EXPECT_EQ(Json::parse(http_get(port_, "/api/tasks/status").body)["pending"], 1);

  const WireResponse refused = send("POST", "/api/tasks", {{"title", "x"}});
  EXPECT_EQ(refused.status, 400u);
  const Json refusal = Json::parse(refused.body);
  EXPECT_EQ(refusal["error"], "Missing 'description' field");
  EXPECT_TRUE(refusal.contains("request_id")) << refused.body;

  EXPECT_EQ(send("POST", "/api/tasks/" + id + "/retry").status, 409u);
  const WireResponse cancelled = send("PATCH", "/api/tasks/" + id, {{"status", "cancelled"}});
  EXPECT_EQ(cancelled.status, 200u) << cancelled.body;
  EXPECT_EQ(send("DELETE", "/api/tasks/" + id).status, 204u);
  const WireResponse gone = http_get(port_, "/api/tasks/" + id);
  EXPECT_EQ(gone.status, 404u);
  EXPECT_NE(gone.body.find("Task not found"), std::string::npos) << gone.body;
}

TEST_F(DaemonBoardAndTodos, ASessionsToDoListAndTheReadOnlyViews) {
  const std::string session = Json::parse(http_get(port_, "/api/agents/" + radur_ + "/session").body)["session_id"];
  const std::string todos = "/api/agents/" + radur_ + "/sessions/" + session + "/todos";
  const WireResponse created = send("POST", todos, {{"text", "call the vet"}});
  ASSERT_EQ(created.status, 200u) << created.body;
  const std::string item = Json::parse(created.body)["id"];
  EXPECT_EQ(send("PATCH", todos + "/" + item, {{"status", "done"}}).status, 200u);
  const Json list = Json::parse(http_get(port_, todos).body)["todos"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["status"], "done");
  const WireResponse bad = send("PATCH", todos + "/" + item, {{"status", "DONE"}});
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(Json::parse(bad.body)["error"], "Invalid todo status");
  EXPECT_EQ(send("DELETE", todos + "/" + item).status, 204u);

  // Nothing is stored to search yet, and no schema is installed.
  const Json search = Json::parse(http_get(port_, "/api/sessions/search?q=vet").body);
  EXPECT_EQ(search["items"], Json::array());
  EXPECT_EQ(search["limit"], 50);
  EXPECT_EQ(http_get(port_, "/api/sessions/search").status, 400u);
  EXPECT_EQ(http_get(port_, "/api/registry/schema").status, 404u);
  ASSERT_TRUE(core::atomic_write(home_.path() / "schema.toml", "[skill]\nfile_pattern = \"skills/*\"\n"));
  const Json skill = Json::parse(http_get(port_, "/api/registry/schema/skill").body);
  EXPECT_EQ(skill["file_pattern"], "skills/*");
}

}  // namespace
}  // namespace corvexa::testing
