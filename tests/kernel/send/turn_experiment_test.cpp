// Turns of an agent under a running prompt experiment: the variant's prompt
// reaches the model, and every finished turn, blocking or streamed, counts
// as one request of the variant, judged by the experiment's criteria.

#include <gtest/gtest.h>

#include <string>

#include "core/time.h"
#include "kernel/kernel_fixture.h"
#include "kernel/send/experiment_outcome.h"
#include "memory/versions/prompt_store.h"

namespace corvexa::kernel {
namespace {

using testing::FakeOpenAiServer;
using types::ExperimentStatus;
using types::ExperimentVariant;
using types::ExperimentVariantId;
using types::PromptExperiment;

// Sets up experiments directly in the database of the running kernel and reads their counters back
// from it, with no kernel call in between except the turns under test.
class TurnExperimentTest : public testing::KernelTest {
 protected:
  // Built anew on each call over the current kernel's pool, so it also follows a reboot within a
  // test.
  memory::PromptStore store() const { return memory::PromptStore(kernel_->memory_substrate()->pool()); }

  // A running experiment of `radur` with one variant serving `prompt`.
  PromptExperiment run_experiment(const types::RadurId& radur, const std::string& prompt,
                                  types::SuccessCriteria criteria) {
    types::PromptVersion version;
    version.id = types::PromptVersionId::random();
    version.radur_id = radur;
    version.system_prompt = prompt;
    // The version is stored before the experiment because the variant refers to it by id.
    auto stored = store().create_next_prompt_version(version);
    EXPECT_TRUE(stored) << stored.error().display();
    PromptExperiment e;
    e.id = types::ExperimentId::random();
    e.name = "tone";
    e.radur_id = radur;
    // One share for the one variant: it gets all the traffic, so the tests need not care which
    // variant an agent is given.
    e.traffic_split = {100};
    e.success_criteria = criteria;
    e.variants = {ExperimentVariant{ExperimentVariantId::random(), "terse", version.id, std::nullopt}};
    EXPECT_TRUE(store().create_experiment(e));
    // Creating and starting are separate steps. The returned copy does not reflect the new status;
    // callers use only its id.
    EXPECT_TRUE(store().update_experiment_status(e.id, ExperimentStatus::Running, core::now_utc()));
    return e;
  }

  // Expects exactly one row, also for an experiment that has had no request yet. On failure it
  // returns default metrics, so the caller's checks still run without reading an empty list.
  types::ExperimentVariantMetrics metrics_of(const PromptExperiment& e) const {
    auto rows = store().get_experiment_metrics(e.id);
    EXPECT_TRUE(rows && rows->size() == 1u);
    return rows && !rows->empty() ? rows->front() : types::ExperimentVariantMetrics{};
  }
};

TEST_F(TurnExperimentTest, EachFinishedTurnIsOneRequestOfItsVariant) {
  // Has to come before the spawn and the experiment, which belong to the kernel booted here.
  boot_kernel("[prompt_intelligence]\nenabled = true\n");
  auto m = manifest("reader");
  // The agent is granted the tool so that the call further down fails for the missing file, not
  // for a missing permission.
  m.capabilities.tools = {"file_read"};
  auto spawned = kernel_->spawn_radur(std::move(m));
  ASSERT_TRUE(spawned) << spawned.error().display();
  const auto id = *spawned;
  const auto e = run_experiment(id, "You answer in five words.", {false, true, true, std::nullopt});

  ASSERT_TRUE(stream_turn(id, "Hello", "Hi there."));
  EXPECT_NE(system_text_of(server_.requests().back().json()).find("You answer in five words."), std::string::npos);
  // A tool call that failed fails the experiment's criteria.
  server_.enqueue_chat("", {{"call_1", "file_read", R"({"path":"missing.txt"})"}});
  // Ends the second turn normally. The send succeeds and has a reply, yet the experiment counts it
  // as failed because of the tool call.
  server_.enqueue_chat("Could not read it.");
  auto sent = kernel_->send_message(id, "Read missing.txt");
  ASSERT_TRUE(sent) << sent.error().display();
  ASSERT_FALSE(sent->result.decision_traces.empty());
  EXPECT_TRUE(sent->result.decision_traces.front().is_error);

  const auto row = metrics_of(e);
  // The streamed turn is the success and the blocking one the failure. The two provider calls of
  // the second turn count as a single request.
  EXPECT_EQ(row.total_requests, 2u);
  EXPECT_EQ(row.successful_requests, 1u);
  EXPECT_EQ(row.failed_requests, 1u);
}

// The experiment is stored and running as before, but the kernel keeps its default configuration.
// The prompt must stay out of the request and the counter at 0.
TEST_F(TurnExperimentTest, NoExperimentRunsWhilePromptIntelligenceIsOff) {
  const auto id = spawn();
  const auto e = run_experiment(id, "You answer in five words.", {false, true, true, std::nullopt});
  const Json body = blocking_turn_request(id, "Hello");
  EXPECT_EQ(system_text_of(body).find("You answer in five words."), std::string::npos);
  EXPECT_EQ(metrics_of(e).total_requests, 0u);
}

// The rule itself: the experiment's own criteria when it can be read, else a
// reply that is not blank and no failed tool call.
TEST_F(TurnExperimentTest, TheSuccessRuleFollowsTheExperimentsCriteria) {
  const auto id = spawn();
  // With every flag false nothing can fail a turn, which sets these criteria apart from the
  // fallback rule.
  const auto lenient = run_experiment(id, "p", {false, false, false, std::nullopt});
  runtime::turn::RadurLoopResult blank;
  blank.response = " \n ";
  runtime::turn::RadurLoopResult failed_tool;
  failed_tool.response = "Done";
  // A default trace marked as an error is enough to stand for a failed tool call; the reply itself
  // is fine.
  failed_tool.decision_traces.push_back(types::DecisionTrace{});
  failed_tool.decision_traces.back().is_error = true;
  runtime::turn::RadurLoopResult fine;
  fine.response = "Done";

  const auto s = store();
  struct Case {
    const char* name;
    const memory::PromptStore* store;
    types::ExperimentId experiment;
    const runtime::turn::RadurLoopResult* result;
    bool succeeded;
  };
  // This id was never stored, so looking it up finds no criteria and the fallback rule decides, as
  // it does without a store.
  const types::ExperimentId unknown = types::ExperimentId::random();
  for (const Case& c : {Case{"no store, blank reply", nullptr, unknown, &blank, false},
                        Case{"unknown experiment, failed tool", &s, unknown, &failed_tool, false},
                        Case{"unknown experiment, fine", &s, unknown, &fine, true},
                        Case{"lenient criteria, blank reply", &s, lenient.id, &blank, true},
                        Case{"lenient criteria, failed tool", &s, lenient.id, &failed_tool, true}}) {
    SCOPED_TRACE(c.name);
    // The same blank reply fails without a store and passes under the lenient criteria, and the
    // failed tool call fails and passes likewise. The difference comes from the criteria alone.
    EXPECT_EQ(experiment_turn_succeeded(c.store, c.experiment, *c.result), c.succeeded);
  }
}

}  // namespace
}  // namespace corvexa::kernel
