// The communication routes through the built daemon: one agent's message
// delivered to another as a real turn, with its audit entry and the
// refusals of bodies that cannot be sent; and tasks posted to the shared
// task queue.

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "memory/audit/audit_log.h"

namespace corvexa::testing {
namespace {

class DaemonComms : public AgentDaemonTest {
 protected:
  void SetUp() override {
    std::vector<types::RadurManifest> agents;
    agents.push_back(agent_manifest("alpha"));
    agents.push_back(agent_manifest("beta"));
    start_with_agents(std::move(agents));
  }

  WireResponse post(const std::string& path, const Json& body) {
    const auto answers = http_exchange(port_, post_request(path, "application/json", body.dump()));
    return answers.empty() ? WireResponse{} : answers[0];
  }
};

TEST_F(DaemonComms, AMessageReachesTheOtherAgentsTurnAndIsAudited) {
  const std::string alpha = ids_.at(0);
  const std::string beta = ids_.at(1);
  provider_.enqueue_chat("hi back");
  provider_.enqueue_chat("A title");  // the new session's title request
  // The attachment points at this machine, which the address check refuses:
  // the message goes without it.
  const WireResponse sent =
      post("/api/comms/send", {{"from_radur_id", alpha},
                               {"to_radur_id", beta},
                               {"message", "hello"},
                               {"thread_id", "t-1"},
                               {"attachments", Json::array({{{"url", "http://127.0.0.1:9/cat.png"}}})}});
  ASSERT_EQ(sent.status, 200u) << sent.body;
  const Json answer = Json::parse(sent.body);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["response"], "hi back");
  EXPECT_TRUE(answer["input_tokens"].is_number());
  EXPECT_EQ(answer["thread_id"], "t-1");
  ASSERT_GE(provider_.turn_requests().size(), 1u);
  EXPECT_NE(provider_.turn_requests()[0].body.find("hello"), std::string::npos);

  // The audit routes want an admin credential; the trail is read from the
  // home once the daemon has stopped.
  ASSERT_TRUE(daemon_->stop(SIGTERM).has_value());
  daemon_.reset();
  auto kernel = kernel::boot(home_.path());
  ASSERT_TRUE(kernel) << kernel.error().display();
  bool audited = false;
  for (const auto& entry : (*kernel)->audit_log().recent(200)) {
    if (entry.action != memory::AuditAction::RadurMessage || !entry.detail.starts_with("comms_send ")) continue;
    audited = true;
    EXPECT_EQ(entry.radur_id, alpha);
    EXPECT_EQ(entry.outcome, "ok");
    EXPECT_EQ(entry.channel.value_or(""), "api");
    EXPECT_EQ(Json::parse(entry.detail.substr(11)), Json({{"from", alpha}, {"to", beta}, {"len", 5}}));
  }
  (*kernel)->shutdown();
  EXPECT_TRUE(audited);
}

TEST_F(DaemonComms, SendsThatCannotGoAreRefusedBeforeAnyTurn) {
  const std::string alpha = ids_.at(0);
  const std::string beta = ids_.at(1);
  const std::string unknown = "00000000-0000-4000-8000-000000000000";
  struct Case {
    Json body;
    unsigned status;
    std::string text;  // held by the answer's body
  };
  const Case cases[] = {
      {{{"from_radur_id", "x"}, {"to_radur_id", "y"}, {"message", "m"}}, 400, "Invalid from_radur_id"},
      {{{"from_radur_id", unknown}, {"to_radur_id", beta}, {"message", "m"}}, 404, "Source agent not found"},
      {{{"from_radur_id", alpha}, {"to_radur_id", "y"}, {"message", "m"}}, 400, "Invalid to_radur_id"},
      {{{"from_radur_id", alpha}, {"to_radur_id", unknown}, {"message", "m"}}, 404, "Target agent not found"},
      {{{"from_radur_id", alpha}, {"to_radur_id", beta}, {"message", std::string(100001, 'a')}}, 413,
       "message body too long: 100001 chars / 100001 bytes exceeds character cap of 100000 chars"},
      {{{"from_radur_id", alpha}, {"to_radur_id", beta}}, 422, "missing field `message`"},
      {{{"from_radur_id", alpha},
        {"to_radur_id", beta},
        {"message", "m"},
        {"attachments", Json::array({{{"url", "u"}}, {{"filename", "f"}}})}},
       422, "attachments"},
  };
  for (const Case& c : cases) {
    const WireResponse refused = post("/api/comms/send", c.body);
    EXPECT_EQ(refused.status, c.status) << c.text << " " << refused.body;
    EXPECT_NE(refused.body.find(c.text), std::string::npos) << refused.body;
  }
  EXPECT_TRUE(provider_.turn_requests().empty());
}

TEST_F(DaemonComms, TasksArePostedToTheQueueAndBadOnesAreRefused) {
  const WireResponse posted =
      post("/api/comms/task", {{"title", "Sort mail"}, {"description", ""}, {"assigned_to", "beta"}, {"priority", 5}});
  ASSERT_EQ(posted.status, 201u) << posted.body;
  const Json answer = Json::parse(posted.body);
  EXPECT_EQ(answer["ok"], true);
  const Json task = Json::parse(http_get(port_, "/api/tasks/" + answer["task_id"].get<std::string>()).body);
  EXPECT_EQ(task["title"], "Sort mail") << task.dump();

  struct Case {
    Json body;
    unsigned status;
    std::string text;
  };
  const Case cases[] = {
      {{{"title", ""}, {"description", "d"}}, 400, "Title is required"},
      {{{"title", "t"}, {"description", "d"}, {"assigned_to", "nobody"}}, 400,
       "Field 'assigned_to' names no known agent: 'nobody'"},
      {{{"title", "t"}, {"description", "d"}, {"priority", 1.5}}, 422, "priority"},
      {{{"title", "t"}, {"description", "d"}, {"priority", -1}}, 422, "priority"},
      {{{"title", "t"}, {"description", "d"}, {"timeout_secs", 4294967296}}, 422, "timeout_secs"},
      {{{"title", "t"}}, 422, "missing field `description`"},
  };
  for (const Case& c : cases) {
    const WireResponse refused = post("/api/comms/task", c.body);
    EXPECT_EQ(refused.status, c.status) << c.body.dump() << " " << refused.body;
    EXPECT_NE(refused.body.find(c.text), std::string::npos) << refused.body;
  }
}

}  // namespace
}  // namespace corvexa::testing
