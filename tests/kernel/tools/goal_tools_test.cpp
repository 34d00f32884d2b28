// An agent reports progress on its goals through the goal_update tool,
// which reaches the goals document through the kernel's GoalControl role.

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "kernel/api/goal_port.h"
#include "kernel/handle/memory_keys.h"
#include "kernel/kernel_fixture.h"
#include "memory/knowledge/kv_store.h"
#include "runtime/handle/goal_control.h"
#include "runtime/handle/kernel_handle.h"
#include "runtime/tools/builtin/builtin_dispatch.h"

namespace corvexa::kernel {
namespace {

using testing::KernelTest;

const std::string kGoalA = "3f2a9c1e-0000-4000-8000-000000000001";
const std::string kGoalB = "3f2a9c1e-0000-4000-8000-000000000002";
const std::string kUnknownGoal = "3f2a9c1e-0000-4000-8000-0000000000ff";

// Reads and writes the goals document directly in the kernel's store, past the tool, so a test can
// set up any content and check what the tool really left there. `call` runs the tool without a
// model or a turn.
class GoalToolsTest : public KernelTest {
 protected:
  memory::KvStore goals() const { return memory::KvStore(kernel_->memory_substrate()->pool()); }
  void store_goals(const Json& document) {
    ASSERT_TRUE(goals().set(shared_memory_namespace(), kGoalsDocumentKey, document));
  }
  Json stored_goals() const {
    auto stored = goals().get(shared_memory_namespace(), kGoalsDocumentKey);
    // Two things can be missing: the read itself can fail, or it can succeed and find no document.
    // Both record a failure and give a null `Json`, so neither level is dereferenced when empty.
    EXPECT_TRUE(stored && *stored);
    return stored && *stored ? **stored : Json();
  }
  static Json goal(const std::string& id, const std::string& status, const std::string& radur) {
    // `substr(34)` takes the last two of the 36 characters of an id, so `kGoalA` gets the title
    // "Ship 01"; an id shorter than 34 characters would throw. The fixed timestamps let a test see
    // whether an update touched the goal.
    return Json{{"id", id},         {"title", "Ship " + id.substr(34)}, {"status", status}, {"progress", 10},
                {"radur_id", radur}, {"created_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-01T00:00:00Z"}};
  }
  types::ToolResult call(const types::RadurId& radur, const Json& input) {
    // The context keeps only a raw pointer to the handle, so the handle has to live until the
    // dispatch has returned.
    auto handle = kernel_->bound_handle(radur, std::nullopt);
    runtime::tools::ToolDispatchContext context;
    context.kernel = handle.get();
    context.caller_radur_id = radur.to_string();
    return runtime::tools::builtin::dispatch_tool_call("t1", "goal_update", input, context);
  }
};

// The model reports progress in a turn: the goal in the document changes,
// the answer it reads is the goal as stored, and the other goal is untouched.
TEST_F(GoalToolsTest, TheModelReportsProgressOnItsGoalInATurn) {
  auto m = manifest("alpha");
  m.capabilities.tools = {"goal_update"};
  auto spawned = kernel_->spawn_radur(std::move(m));
  ASSERT_TRUE(spawned) << spawned.error().display();
  const auto alpha = *spawned;
  store_goals(Json::array({goal(kGoalA, "in_progress", alpha.to_string()), goal(kGoalB, "pending", alpha.to_string())}));

  // The turn takes two replies, queued before the message is sent: the first asks for the tool
  // call, the second ends the turn after the tool's answer. The arguments travel as a JSON text
  // inside the call, hence the `dump`.
  server_.enqueue_chat("", {{"call_1", "goal_update", Json{{"goal_id", kGoalA}, {"progress", 49.5},
                                                            {"status", "completed"}}.dump()}});
  server_.enqueue_chat("Done.");
  auto sent = kernel_->send_message(alpha, "Finish the goal.");
  ASSERT_TRUE(sent) << sent.error().display();

  const Json document = stored_goals();
  ASSERT_EQ(document.size(), 2u);
  EXPECT_EQ(document[0]["status"], "completed");
  // The reported 49.5 is stored as a whole number and rounded, since cutting it off would give 49.
  EXPECT_EQ(document[0]["progress"], 50);
  EXPECT_NE(document[0]["updated_at"], "2026-01-01T00:00:00Z");
  // Compared with a newly built goal, so even a changed `updated_at` on the other goal would fail
  // here.
  EXPECT_EQ(document[1], goal(kGoalB, "pending", alpha.to_string()));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const Json body = requests[0].json();
  // The first request must offer the tool to the model, and the second must carry the tool's
  // answer back to it.
  bool offered = false;
  for (const auto& tool : body["tools"]) offered = offered || tool["function"]["name"] == "goal_update";
  EXPECT_TRUE(offered);
  std::string answered;
  const Json followup = requests[1].json();
  for (const auto& message : followup["messages"]) {
    if (message["role"] == "tool") answered = message["content"].get<std::string>();
  }
  // The texts must match exactly, including the new `updated_at` and the indent of two, so the
  // answer has to show the goal as it was stored.
  EXPECT_EQ(answered, document[0].dump(2));
}

// Every input problem is named before the kernel is asked; kernel refusals
// come back as upstream errors and leave the document as it was.
TEST_F(GoalToolsTest, InputsAndRefusals) {
  const auto alpha = spawn("alpha");
  store_goals(Json::array({goal(kGoalA, "pending", alpha.to_string())}));
  struct Case {
    Json input;
    std::string content;
  };
  // The cases cover both ends of the range and show that a null progress counts as given but not a
  // number, and that status names are case-sensitive. The unknown id passes the input checks and
  // is refused by the kernel, which is why its message starts with "Upstream error".
  const Case cases[] = {
      {Json::object(), "Error: Missing required parameter 'goal_id'"},
      {Json{{"goal_id", kGoalA}},
       "Error: Invalid parameter 'status': At least one of 'status' or 'progress' must be provided"},
      {Json{{"goal_id", kGoalA}, {"progress", 100.5}},
       "Error: Invalid parameter 'progress': must be between 0 and 100, got 100.5"},
      {Json{{"goal_id", kGoalA}, {"progress", 150}},
       "Error: Invalid parameter 'progress': must be between 0 and 100, got 150"},
      {Json{{"goal_id", kGoalA}, {"progress", -1}},
       "Error: Invalid parameter 'progress': must be between 0 and 100, got -1"},
      {Json{{"goal_id", kGoalA}, {"progress", "50"}}, "Error: Invalid parameter 'progress': must be a number"},
      {Json{{"goal_id", kGoalA}, {"progress", nullptr}}, "Error: Invalid parameter 'progress': must be a number"},
      {Json{{"goal_id", kGoalA}, {"status", "done"}},
       "Error: Invalid parameter 'status': Invalid status 'done'. Must be: pending, in_progress, completed, or "
       "cancelled"},
      {Json{{"goal_id", kGoalA}, {"status", "Completed"}},
       "Error: Invalid parameter 'status': Invalid status 'Completed'. Must be: pending, in_progress, completed, or "
       "cancelled"},
      {Json{{"goal_id", kUnknownGoal}, {"status", "completed"}},
       "Error: Upstream error: " + types::CorvexaError::resource_not_found("goal", kUnknownGoal).display()},
  };
  for (const Case& c : cases) EXPECT_EQ(call(alpha, c.input).content, c.content) << c.input.dump();
  EXPECT_EQ(stored_goals(), Json::array({goal(kGoalA, "pending", alpha.to_string())}));

  // A status that is no string is ignored beside a usable progress.
  const Json updated = Json::parse(call(alpha, Json{{"goal_id", kGoalA}, {"status", 3}, {"progress", 100}}).content);
  // Progress 100 does not complete a goal by itself; the status stays as it was.
  EXPECT_EQ(updated["status"], "pending");
  EXPECT_EQ(updated["progress"], 100);

  // A document that is no list is never replaced.
  store_goals(Json::object());
  EXPECT_EQ(call(alpha, Json{{"goal_id", kGoalA}, {"status", "completed"}}).content,
            "Error: Upstream error: " +
                types::CorvexaError::internal("Malformed goal store: `__corvexa_goals` must be a JSON array").display());
  EXPECT_EQ(stored_goals(), Json::object());
}

// The open goals, of every agent or of one, in document order.
TEST_F(GoalToolsTest, ActiveGoalsAreThePendingAndInProgressOnes) {
  const auto alpha = spawn("alpha");
  const auto beta = spawn("beta");
  // Erasing the keys gives entries that lack a status or an agent altogether, which is different
  // from holding an empty string.
  Json no_status = goal(kUnknownGoal, "", alpha.to_string());
  no_status.erase("status");
  Json no_agent = goal("3f2a9c1e-0000-4000-8000-000000000005", "pending", "");
  no_agent.erase("radur_id");
  const Json document = Json::array({goal(kGoalA, "in_progress", alpha.to_string()),
                                     goal(kGoalB, "pending", beta.to_string()),
                                     goal("3f2a9c1e-0000-4000-8000-000000000003", "In_Progress", alpha.to_string()),
                                     goal("3f2a9c1e-0000-4000-8000-000000000004", "completed", alpha.to_string()),
                                     no_status, no_agent, "not a goal"});
  store_goals(document);
  auto handle = kernel_->bound_handle(alpha, std::nullopt);
  // The goal functions belong to a role of the handle, reached by a cast that gives null if the
  // handle does not have that role.
  auto* control = dynamic_cast<runtime::handle::GoalControl*>(handle.get());
  ASSERT_NE(control, nullptr);

  auto all = control->goal_list_active(std::nullopt);
  ASSERT_TRUE(all) << all.error().display();
  // Of seven entries three remain. "In_Progress" fails on its capitals, "completed" is closed, one
  // goal has no status, and the last entry is a string that is passed over without an error. The
  // goal without an agent counts when no agent is asked for.
  EXPECT_EQ(*all, (std::vector<Json>{document[0], document[1], no_agent}));
  auto mine = control->goal_list_active(alpha.to_string());
  ASSERT_TRUE(mine) << mine.error().display();
  // With an agent given, beta's goal drops out, and so does the one that names no agent.
  EXPECT_EQ(*mine, std::vector<Json>{document[0]});

  store_goals(Json::object());
  auto malformed = control->goal_list_active(std::nullopt);
  // Reading a document that is no list gives an empty result and no error, whereas an update of
  // such a document is refused.
  ASSERT_TRUE(malformed);
  EXPECT_TRUE(malformed->empty());
}

}  // namespace
}  // namespace corvexa::kernel
