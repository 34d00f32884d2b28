// The workflow engine with scripted agents: the step modes of the
// sequential executor, error modes, cancellation of a turn in flight, a
// pause at a step boundary resumed by its token, and definition files.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/fs.h"
#include "kernel/workflow/operator_notify.h"
#include "kernel/workflow/workflow_engine.h"
#include "support/temp_dir.h"

namespace corvexa::kernel {
namespace {

using testing::TempDir;

// Agents that answer "<agent>:<prompt>"; a prompt starting with "fail"
// fails, one starting with "block" waits for its stop token.
struct ScriptedAgents {
  // Counts every send, including failed and retried ones. It is atomic because the cancellation
  // test polls it while another thread runs the engine.
  std::atomic<int> calls{0};
  // How many more "flaky" prompts are to fail before one succeeds.
  std::atomic<int> failures_left{0};

  // The send callback holds a pointer to this object, so the agents must outlive every run that
  // uses the callbacks.
  StepCallbacks callbacks() {
    StepCallbacks cb;
    // "ghost" is the one agent that does not exist. Any other name resolves to an id derived from
    // it, so a test can compute the same id for its expected text.
    cb.resolve = [](const StepRadur& radur) -> std::optional<ResolvedStepRadur> {
      if (radur.value == "ghost") return std::nullopt;
      return ResolvedStepRadur{types::RadurId::from_name(radur.value), radur.value, false};
    };
    cb.send = [this](const types::RadurId&, std::string prompt, std::optional<types::SessionMode>,
                     std::stop_token stop) -> std::expected<StepReply, std::string> {
      // Counting comes before any blocking, so a nonzero count tells another thread that the turn
      // has begun.
      ++calls;
      if (prompt.starts_with("block")) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // The predicate is constantly false, so only a stop request ends this wait; a "block"
        // prompt in a run that is not cancelled would hang the test.
        cv.wait(lock, stop, [] { return false; });
        return std::unexpected(std::string("stopped"));
      }
      // fetch_sub returns the value before the subtraction: starting from 2, the calls see 2 and 1
      // and fail, then see 0 and fall through to a normal reply. The prefix is tested first, so
      // other prompts leave the counter alone.
      if (prompt.starts_with("flaky") && failures_left.fetch_sub(1) > 0) return std::unexpected(std::string("busy"));
      if (prompt.starts_with("fail")) return std::unexpected(std::string("model refused"));
      // Each turn puts "re:" before its prompt, so nested prefixes in a result show which replies
      // were fed into which later prompts.
      return StepReply{"re:" + prompt, 3, 4};
    };
    return cb;
  }
};

// Every step belongs to the agent "writer", referenced by name; a test that needs another agent or
// error mode overwrites the field afterwards.
WorkflowStep step(std::string name, std::string prompt, StepMode mode = {}) {
  WorkflowStep s;
  s.name = std::move(name);
  s.radur = StepRadur{StepRadur::Kind::Name, "writer"};
  s.prompt_template = std::move(prompt);
  s.mode = std::move(mode);
  return s;
}

class EngineTest : public ::testing::Test {
 protected:
  // Registers the steps under a fresh id, so several workflows in one test do not replace each
  // other, and creates a run without executing it. The caller still has to pass the returned id to
  // execute_run.
  WorkflowRunId start(std::vector<WorkflowStep> steps, std::string input = "in") {
    Workflow w;
    w.id = core::Uuid::new_v4();
    w.name = "w";
    w.steps = std::move(steps);
    engine_.register_workflow(w);
    return *engine_.create_run_owned(w.id, std::move(input), std::nullopt);
  }

  WorkflowEngine engine_{WorkflowEngine::Options{}};
  ScriptedAgents agents_;
};

TEST_F(EngineTest, ControlStepsShapeTheInputBetweenAgentSteps) {
  auto s1 = step("draft", "draft {{input}}");
  // Stores the reply "re:draft in" as d, so both fan-out steps can use it whatever the current
  // input is.
  s1.output_var = "d";
  auto fan_a = step("a", "a {{d}}", StepMode{StepMode::FanOut{}});
  auto fan_b = step("b", "b {{d}}", StepMode{StepMode::FanOut{}});
  auto collect = step("gather", "", StepMode{StepMode::Collect{}});
  // The collected list starts with the draft, so index 2 is step b. Its output "re:b re:draft in"
  // contains "b re" and the gate lets the run continue.
  auto gate = step("check", "", StepMode{StepMode::Gate{GateCondition{"/results/2/output", GateOp::Contains, "b re"}}});
  // Neither arm equals the collected object, which holds a results list, so this run has to fail
  // here and never reaches the transform.
  auto branch = step("route", "", StepMode{StepMode::Branch{{BranchArm{Json("nothing"), "skipped"},
                                                             BranchArm{Json::parse(R"({"x":1})"), "shape"}}}});
  auto skipped = step("skipped", "never");
  auto shape = step("shape", "", StepMode{StepMode::Transform{"{{ prev_json.results[0].output }}|{{ vars.d }}"}});
  const auto run = start({s1, fan_a, fan_b, collect, gate, branch, skipped, shape});

  // The branch arm compares the whole input; give it a JSON object.
  auto result = engine_.execute_run(run, agents_.callbacks());
  ASSERT_FALSE(result);  // no arm matches the collected text
  EXPECT_NE(result.error().find("Branch step 'route' had no matching arm"), std::string::npos) << result.error();
  const auto failed = engine_.get_run(run);
  EXPECT_TRUE(failed->state.is(WorkflowRunState::Kind::Failed));
  std::vector<std::string> names;
  for (const auto& r : failed->step_results) names.push_back(r.radur_name + "/" + r.step_name);
  // The gate and the branch leave results under "_operator:" names, even though the branch failed,
  // while the collect step leaves none. The fan-out steps appear in definition order.
  EXPECT_EQ(names, (std::vector<std::string>{"writer/draft", "writer/a", "writer/b", "_operator:gate/check",
                                             "_operator:branch/route"}));
  // The gate passes its input on unchanged, so its output shows the exact text that collect built.
  EXPECT_EQ(failed->step_results[3].output,
            R"({"results":[{"radur":"writer","output":"re:draft in"},{"radur":"writer","output":"re:a re:draft in"},{"radur":"writer","output":"re:b re:draft in"}]})");

  auto t = step("shape", "", StepMode{StepMode::Transform{"{{ prev_json.x }}!"}});
  auto b = step("route", "", StepMode{StepMode::Branch{{BranchArm{Json::parse(R"({"x":1})"), "shape"}}}});
  // The input parses to the arm's value, so the branch jumps over "never" to "shape". It hands the
  // input on untouched, which is why the transform can still read x from it and render "1!".
  const auto second = start({b, step("never", "never"), t}, R"({"x":1})");
  auto ok = engine_.execute_run(second, agents_.callbacks());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "1!");
}

TEST_F(EngineTest, ErrorModesDecideWhatAFailedStepDoes) {
  auto flaky = step("flaky", "flaky one");
  // Two retries come on top of the first attempt, so this step gets three tries; with two failures
  // scripted, the last one succeeds.
  flaky.error_mode = ErrorMode{ErrorMode::Retry{2, 0, std::nullopt}};
  agents_.failures_left = 2;
  auto skipped = step("skip", "fail quietly");
  skipped.error_mode = ErrorMode{ErrorMode::Skip{}};
  auto run = start({flaky, skipped, step("last", "last {{input}}")});
  auto ok = engine_.execute_run(run, agents_.callbacks());
  ASSERT_TRUE(ok) << ok.error();
  // The skipped step leaves the input as it found it, so the last step receives the flaky step's
  // reply.
  EXPECT_EQ(*ok, "re:last re:flaky one");
  // Three tries of the flaky step, one of the skipped step and one of the last make five.
  EXPECT_EQ(agents_.calls.load(), 5);

  // With no error mode set, a failed step ends the run and its name is put before the agent's
  // error.
  auto fatal = start({step("fatal", "fail loudly")});
  EXPECT_EQ(engine_.execute_run(fatal, agents_.callbacks()).error(), "Step 'fatal' failed: model refused");
  auto ghost = step("lost", "x");
  // The reference kind changes only the wording of the error here, since the scripted resolver
  // looks at the value alone.
  ghost.radur = StepRadur{StepRadur::Kind::Id, "ghost"};
  auto missing = start({ghost});
  EXPECT_EQ(engine_.execute_run(missing, agents_.callbacks()).error(),
            "Registry agent with id 'ghost' not found for workflow step 'lost' (referenced by id; check the agent "
            "exists and the id is well-formed)");
  EXPECT_TRUE(engine_.get_run(missing)->state.is(WorkflowRunState::Kind::Failed));
  // A run can be executed only while it is pending; a failed one is refused and not started over.
  EXPECT_EQ(engine_.execute_run(missing, agents_.callbacks()).error(), "workflow run is not pending (state: failed)");
}

TEST_F(EngineTest, CancellingStopsTheTurnInFlightAndTheRunStaysCancelled) {
  const auto run = start({step("hold", "block here"), step("after", "never")});
  std::expected<std::string, std::string> result;
  // The first step blocks until it is stopped, so the run needs its own thread. The result is
  // written there and may be read only after the join.
  std::thread runner([&] { result = engine_.execute_run(run, agents_.callbacks()); });
  while (agents_.calls.load() == 0) std::this_thread::yield();
  // The loop above has seen the first call, so the cancel hits a turn in flight and has to reach
  // it through the stop token.
  ASSERT_TRUE(engine_.cancel_run(run));
  runner.join();
  // The agent's own "stopped" error is not what the caller sees, and it does not turn the
  // cancelled run into a failed one.
  EXPECT_EQ(result.error(), "workflow run cancelled");
  EXPECT_TRUE(engine_.get_run(run)->state.is(WorkflowRunState::Kind::Cancelled));
  // The second step was never sent to an agent.
  EXPECT_EQ(agents_.calls.load(), 1);
  EXPECT_NE(engine_.cancel_run(run).error().find("already cancelled"), std::string::npos);
}

TEST_F(EngineTest, APauseAtAStepBoundaryResumesOnlyWithItsToken) {
  auto first = step("first", "one {{input}}");
  first.output_var = "o";
  const auto run = start({first, step("second", "two {{o}}")});
  // The pause is requested before the run starts, so it takes effect at the first step boundary,
  // before any agent is called.
  auto ticket = engine_.request_pause(run, "lunch");
  ASSERT_TRUE(ticket);
  auto paused = engine_.execute_run(run, agents_.callbacks());
  ASSERT_TRUE(paused);
  // Pausing counts as success: execute_run returns the current input, here still the run's own, so
  // only the state tells a paused run from a finished one.
  EXPECT_EQ(*paused, "in");
  const auto snapshot = engine_.get_run(run);
  ASSERT_TRUE(snapshot->state.is(WorkflowRunState::Kind::Paused));
  EXPECT_EQ(snapshot->state.reason, "lunch");
  // The index names the step to be run next, not the last one finished.
  EXPECT_EQ(snapshot->paused_step_index, 0u);

  // A wrong token is refused without disturbing the pause, as the resume right after it still
  // succeeds.
  EXPECT_EQ(engine_.resume_run(run, core::Uuid::new_v4().to_string(), agents_.callbacks()).error().kind,
            ResumeRunError::Kind::TokenMismatch);
  auto resumed = engine_.resume_run(run, ticket->resume_token, agents_.callbacks());
  ASSERT_TRUE(resumed) << resumed.error().display();
  // The first step replies "re:one in", which is stored as o; the second prompt is then "two
  // re:one in" and its reply adds another "re:".
  EXPECT_EQ(*resumed, "re:two re:one in");
  EXPECT_TRUE(engine_.get_run(run)->state.is(WorkflowRunState::Kind::Completed));
  // The state of a completed run is what refuses the second resume, even though the token is the
  // right one.
  EXPECT_EQ(engine_.resume_run(run, ticket->resume_token, agents_.callbacks()).error().display(),
            "Cannot resume workflow run " + run.to_string() + ": state is completed, expected Paused");
}

// Records what an operator pause asks to be sent, and lets a test wait for
// the requests (they go out off the executor's thread).
class RecordingNotifier final : public OperatorNotifier {
 public:
  // The request is recorded before the outcome is chosen, so a refused recipient still shows up in
  // the list.
  std::expected<void, std::string> notify_operator(std::string_view recipient, std::string_view message) override {
    std::lock_guard lock(mutex_);
    sent_.emplace_back(recipient, message);
    changed_.notify_all();
    if (recipient.starts_with("broken:")) return std::unexpected(std::string("no such channel"));
    return {};
  }
  // After 60 seconds this returns whatever has arrived, so a missing request fails the caller's
  // comparison instead of hanging the test. The list is copied under the lock.
  std::vector<std::pair<std::string, std::string>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return sent_.size() >= count; });
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> sent_;
};

TEST_F(EngineTest, AnOperatorPauseSendsItsReviewRequestToEachRecipientInOrder) {
  auto notifier = std::make_shared<RecordingNotifier>();
  engine_.set_operator_notifier(notifier);
  StepMode::Operator op;
  op.notify = {"broken:first", "telegram:@anna"};
  // The actions are given out of order and with a duplicate, yet the message lists "approve,
  // reject": each action once, in a fixed order.
  op.actions = {OperatorAction{OperatorAction::Reject{}}, OperatorAction{OperatorAction::Approve{}},
                OperatorAction{OperatorAction::Reject{}}};
  op.timeout_secs = 90;
  op.timeout_action = OperatorTimeoutAction::Reject;
  const auto run = start({step("review", "", StepMode{op}), step("after", "never")}, "the draft");
  // The run reports its pause without waiting for delivery, so the test must wait for the requests
  // before comparing them.
  auto paused = engine_.execute_run(run, agents_.callbacks());
  ASSERT_TRUE(paused) << paused.error();
  ASSERT_TRUE(engine_.get_run(run)->state.is(WorkflowRunState::Kind::Paused));

  const std::string message =
      "Operator review needed — step 'review'.\n\n--- artifact ---\nthe draft\n--- end ---\n\n"
      "Actions: approve, reject\nAuto-rejects in 90s if no response.";
  // A failed first recipient does not keep the second from being tried.
  EXPECT_EQ(notifier->wait_for(2), (std::vector<std::pair<std::string, std::string>>{{"broken:first", message},
                                                                                      {"telegram:@anna", message}}));
}

TEST(OperatorReviewMessages, NameTheStepTheCutArtifactTheActionsAndTheDeadline) {
  struct Case {
    std::string label;
    HitlPauseSpec spec;
    std::string input;
    std::string tail;  // what follows "--- end ---\n\n"
  };
  // The time-out action is set even when there is no timeout, to show that without one no deadline
  // line is written.
  const auto approval = [](std::optional<std::uint64_t> timeout) {
    return HitlPauseSpec{"approval", {}, {OperatorAction{OperatorAction::Approve{}}, OperatorAction{OperatorAction::Reject{}}},
                         timeout, OperatorTimeoutAction::Fail};
  };
  // Edit is given before approve, but the expected texts name approve first, so the order does not
  // follow the spec.
  const auto operator_spec = [](OperatorTimeoutAction action) {
    return HitlPauseSpec{"operator", {}, {OperatorAction{OperatorAction::Edit{}}, OperatorAction{OperatorAction::Approve{}}},
                         30, action};
  };
  const std::vector<Case> cases = {
      {"approval with a timeout", approval(30), "x", "Actions: approve, reject\nAuto-fails in 30s if no response."},
      {"approval without one", approval(std::nullopt), "x", "Actions: approve, reject"},
      {"continue names no deadline", operator_spec(OperatorTimeoutAction::Continue), "x", "Actions: approve, edit"},
      {"approve on time-out", operator_spec(OperatorTimeoutAction::Approve), "x",
       "Actions: approve, edit\nAuto-approves in 30s if no response."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The step name comes from the first argument; the spec's own "approval" or "operator" does
    // not appear in the text.
    EXPECT_EQ(operator_review_message("check", c.spec, c.input),
              "Operator review needed — step 'check'.\n\n--- artifact ---\n" + c.input + "\n--- end ---\n\n" + c.tail);
  }
  // The artifact is cut as the trace is: 200 bytes and an ellipsis.
  const std::string long_input(250, 'a');
  const std::string cut = operator_review_message("check", approval(std::nullopt), long_input);
  // The newline before the letters and the ellipsis after them pin the cut at exactly 200 of the
  // 250 bytes; one more or one fewer would not match.
  EXPECT_NE(cut.find("\n" + std::string(200, 'a') + "…\n--- end ---"), std::string::npos) << cut;
}

TEST(OperatorRecipients, SplitAtTheFirstColonOnly) {
  struct Case {
    std::string_view recipient;
    std::optional<std::pair<std::string_view, std::string_view>> parts;
  };
  // Only the first colon separates, so "email:a:b" keeps "a:b" whole. An empty second part is
  // still a split, while a text without a colon gives none.
  const std::vector<Case> cases = {
      {"telegram:@anna", std::pair<std::string_view, std::string_view>{"telegram", "@anna"}},
      {"email:a:b", std::pair<std::string_view, std::string_view>{"email", "a:b"}},
      {"dashboard:", std::pair<std::string_view, std::string_view>{"dashboard", ""}},
      {"nocolon", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_operator_recipient(c.recipient), c.parts) << c.recipient;
  // A request still going out after its kernel is gone is dropped.
  KernelOperatorBridge orphan{std::weak_ptr<CorvexaKernel>()};
  // An empty weak pointer behaves like that of a destroyed kernel: the bridge answers with an
  // error and does not touch the kernel.
  EXPECT_EQ(orphan.notify_operator("telegram:@anna", "hi").error(), "operator notify dropped: kernel no longer alive");
}

TEST(WorkflowFiles, AFileWithoutAnIdKeepsTheSameIdFromStartToStart) {
  TempDir dir;
  ASSERT_TRUE(core::atomic_write(dir.path() / "plain.workflow.json",
                                 R"({"name":"plain","description":"","steps":[]})"));
  ASSERT_TRUE(core::atomic_write(dir.path() / "own.workflow.toml",
                                 "id = \"0b7e6f1c-9c53-4e7c-8a55-2f7a4a1c9d10\"\nname = \"own\"\ndescription = \"\"\n"
                                 "steps = []\n"));
  ASSERT_TRUE(core::atomic_write(dir.path() / "broken.workflow.json", "{"));
  // One byte over the size limit is enough for the file to be left out.
  ASSERT_TRUE(core::atomic_write(dir.path() / "big.workflow.json", std::string(kMaxWorkflowFileBytes + 1, ' ')));
  // The content would load, but the name lacks the ".workflow" part, so the file is not counted.
  ASSERT_TRUE(core::atomic_write(dir.path() / "other.json", R"({"name":"x","description":"","steps":[]})"));

  // Each call loads into a new engine, so equal ids cannot come from anything an earlier engine
  // kept in memory.
  auto ids_of = [&] {
    WorkflowEngine engine{WorkflowEngine::Options{}};
    // Of the five files only "plain" and "own" load; the others are passed over without stopping
    // the load.
    EXPECT_EQ(engine.load_from_dir_sync(dir.path()), 2u);
    std::map<std::string, std::string> ids;
    for (const auto& w : engine.list_workflows()) ids[w.name] = w.id.to_string();
    return ids;
  };
  const auto first = ids_of();
  EXPECT_EQ(first, ids_of());
  EXPECT_EQ(first.at("own"), "0b7e6f1c-9c53-4e7c-8a55-2f7a4a1c9d10");
  // A version 5 UUID is computed from a name and not drawn at random, which is how the id can
  // repeat without being stored.
  EXPECT_EQ(core::Uuid::parse(first.at("plain"))->version(), 5);
  // Loading does not write the derived id back into the file.
  EXPECT_EQ(*core::read_file(dir.path() / "plain.workflow.json"), R"({"name":"plain","description":"","steps":[]})");
}

// A gate that has no skill loaded for anyone.
struct NothingLoadedGate : StepSkillGate {
  // Every required skill is reported as not loaded, so a step that requires none gets an empty
  // outcome and passes.
  SkillGateOutcome check_required_skills(const types::RadurId&, const std::vector<std::string>& required) override {
    SkillGateOutcome out;
    out.not_loaded = required;
    return out;
  }
};

class DryRunTest : public EngineTest {
 protected:
  // Only the resolver is handed to dry_run, so a preview has no means of calling an agent. On
  // failure the empty list makes the caller's size check fail as well.
  std::vector<DryRunStep> dry(std::vector<WorkflowStep> steps, std::string_view input) {
    Workflow w;
    w.id = core::Uuid::new_v4();
    w.name = "w";
    w.steps = std::move(steps);
    engine_.register_workflow(w);
    auto out = engine_.dry_run(w.id, input, agents_.callbacks().resolve);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : std::vector<DryRunStep>{};
  }
};

// Markers stand for agent replies, conditions are judged against the
// simulated input, and steps that run no agent leave the state alone.
TEST_F(DryRunTest, StepsArePreviewedAsARunWouldTakeThem) {
  // The input is a JSON object, so {{input}} takes its "input" field and {{topic}} its "topic"
  // field.
  auto a = step("a", "first {{input}} {{topic}}");
  a.output_var = "r";
  auto b = step("b", "Use {{r}} and {{input}}");
  auto yes = step("yes", "yes {{input}}", StepMode{StepMode::Conditional{"Output OF step"}});
  auto no = step("no", "no {{input}}", StepMode{StepMode::Conditional{"approved"}});
  auto wait = step("hold", "held {{input}}", StepMode{StepMode::Wait{604800}});
  auto gate = step("check", "", StepMode{StepMode::Gate{GateCondition{"/x", GateOp::Eq, Json(1)}}});
  auto shape = step("shape", "", StepMode{StepMode::Transform{"[{{ prev }}|{{ vars.r }}]"}});
  shape.output_var = "s";
  // The tag is never closed, so this template cannot be rendered and the step must be reported as
  // skipped.
  auto broken = step("broken", "", StepMode{StepMode::Transform{"{{ prev"}});
  auto ghost = step("lost", "after {{input}} {{s}}");
  ghost.radur.value = "ghost";
  const auto steps = dry({a, b, yes, no, wait, gate, shape, broken, ghost}, R"({"input":"seed","topic":"cats"})");
  ASSERT_EQ(steps.size(), 9u);

  EXPECT_EQ(steps[0].resolved_prompt, "first seed cats");
  EXPECT_EQ(steps[0].radur_name, "writer");
  // A step's output has two markers: the variable r holds the one without a name, while the input
  // carries the one that also names the step.
  EXPECT_EQ(steps[1].resolved_prompt, "Use <output of step 1> and <output of step 1 (a)>");
  // The input is lower-cased before the condition is tested.
  EXPECT_FALSE(steps[2].skipped);
  EXPECT_FALSE(steps[2].skip_reason);
  EXPECT_EQ(steps[2].radur_name, "writer") << "a conditional step's agent is previewed";
  EXPECT_TRUE(steps[3].skipped);
  EXPECT_EQ(steps[3].skip_reason, "Condition 'approved' not met against current input");
  EXPECT_EQ(steps[3].resolved_prompt, "no <output of step 2 (b)>") << "a conditional step keeps the input";
  EXPECT_EQ(steps[4].radur_name, "_operator:wait");
  // The wait has its prompt resolved but hands the input on as it was, still the marker of step b.
  EXPECT_EQ(steps[4].resolved_prompt, "held <output of step 2 (b)>");
  EXPECT_EQ(steps[5].radur_name, "_operator:gate");
  EXPECT_FALSE(steps[5].skipped) << "a gate is not evaluated";
  // The preview shows the template unrendered; the rendered text is seen only through the steps
  // that follow.
  EXPECT_EQ(steps[6].resolved_prompt, "transform: [{{ prev }}|{{ vars.r }}]");
  EXPECT_FALSE(steps[6].skipped);
  EXPECT_TRUE(steps[7].skipped);
  EXPECT_EQ(steps[7].skip_reason, validate_transform_template("{{ prev"));
  // A control step needs no agent, so a bad template does not count as an agent that was not
  // found.
  EXPECT_TRUE(steps[7].radur_found);
  EXPECT_EQ(steps[7].radur_name, "_operator:transform");
  // The rendered transform became the input and its variable.
  const std::string rendered = "[<output of step 2 (b)>|<output of step 1>]";
  // Neither the conditional, wait and gate steps before the transform nor the broken one after it
  // changed the input, so the rendered text arrives both as {{input}} and as {{s}}.
  EXPECT_EQ(steps[8].resolved_prompt, "after " + rendered + " " + rendered);
  // An unknown agent does not fail the preview: its prompt is still resolved, and only the flag
  // and the empty name report it.
  EXPECT_FALSE(steps[8].radur_found);
  EXPECT_FALSE(steps[8].radur_name);
  for (const auto& s : steps) EXPECT_FALSE(s.skill_error) << s.step_name;
  EXPECT_TRUE(engine_.list_runs().empty()) << "a dry run creates no run";
  EXPECT_EQ(agents_.calls.load(), 0);
}

TEST_F(DryRunTest, SkillRefusalsAreReportedForFoundAgentsOnly) {
  engine_.set_skill_gate(std::make_shared<NothingLoadedGate>());
  auto needs = step("needs", "x");
  needs.required_skills = {"pdf"};
  // The copy still requires the skill, so the unresolved agent is the only reason it gets no skill
  // error.
  auto lost = needs;
  lost.name = "lost";
  lost.radur.value = "ghost";
  const auto steps = dry({needs, lost, step("plain", "y")}, "in");
  ASSERT_EQ(steps.size(), 3u);
  // The expected text comes from the same formatter, fed with the outcome the gate would give for
  // this step.
  SkillGateOutcome outcome;
  outcome.not_loaded = {"pdf"};
  EXPECT_EQ(steps[0].skill_error,
            format_required_skill_error("needs", "writer", types::RadurId::from_name("writer"), outcome));
  EXPECT_FALSE(steps[1].skill_error);
  EXPECT_FALSE(steps[2].skill_error);
}

TEST_F(DryRunTest, AnUnknownWorkflowIsTheOnlyFailure) {
  // A workflow with no steps is valid and previews as an empty list.
  EXPECT_TRUE(dry({}, "in").empty());
  const auto id = core::Uuid::new_v4();
  auto missing = engine_.dry_run(id, "in", agents_.callbacks().resolve);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Workflow '" + id.to_string() + "' not found");
}

// A transform renders against every variable in full, however long.
TEST_F(EngineTest, ATransformSeesLongVariablesWhole) {
  auto first = step("first", "first");
  first.output_var = "long";
  auto shape = step("shape", "", StepMode{StepMode::Transform{"{{ vars.long }}"}});
  const auto run = start({first, shape});
  // This is a copy of the callbacks, so replacing send affects this run alone.
  auto cb = agents_.callbacks();
  // The text is longer than the 200 bytes at which a review message cuts its artifact, so a
  // similar cut on variables would show in the result.
  const std::string text(300, 'z');
  cb.send = [&](const types::RadurId&, std::string, std::optional<types::SessionMode>,
                std::stop_token) -> std::expected<StepReply, std::string> { return StepReply{text, 1, 1}; };
  auto out = engine_.execute_run(run, cb);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, text);
}

}  // namespace
}  // namespace corvexa::kernel
