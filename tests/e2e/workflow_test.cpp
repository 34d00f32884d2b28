// Workflows through the built daemon: definitions over HTTP and from the
// workflows folder, runs waited and in the background whose steps are real
// agent turns against the fake provider, the dependency-layered executor,
// the whole-run time-out, a pause for a person resumed over HTTP, and a run
// that a restart interrupts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>
#include <thread>

#include "core/fs.h"
#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

using namespace std::chrono_literals;

// The text of the last user message of a chat-completion request (the
// clock-time note a blocking turn appends is not what the agent was asked).
std::string last_user_text(const RecordedRequest& request) {
  // The loop runs forward and overwrites, so the last matching message wins. Messages of other
  // roles, content that is not a string and the time note are passed over; with none left the
  // result is "".
  const Json body = Json::parse(request.body);
  std::string text;
  for (const Json& message : body.value("messages", Json::array())) {
    if (message.value("role", "") != "user" || !message["content"].is_string()) continue;
    const std::string content = message["content"].get<std::string>();
    if (!content.starts_with("[Current date/time: ")) text = content;
  }
  return text;
}

// Fixture in which the model's reply is a function of the prompt, so the output of a chain can be
// worked out by nesting: the prompt "beta x" gives "echo[beta x]", which the next step may embed
// in turn. Tests start the daemon, call answer_forever, then speak HTTP through send, create and
// wait_for_end.
class DaemonWorkflows : public AgentDaemonTest {
 protected:
  // Every request is answered "echo[<its prompt>]"; a prompt that holds a
  // marker of `special` gets that reply instead.
  using Special = std::function<std::optional<FakeOpenAiServer::Reply>(const std::string& prompt)>;

  // Stores the special replies before the first responder is queued, since the responders read
  // special_. Eight are queued so that steps running at the same time each find one, even while
  // another is still held up in its reply.
  void answer_forever(Special special = {}) {
    special_ = std::move(special);
    for (int i = 0; i < 8; ++i) keep_answering();
  }

  // Queues one responder that queues its own successor when it is used, so the supply does not run
  // out however many requests a test causes.
  void keep_answering() {
    provider_.enqueue_responder([this](const RecordedRequest& request) {
      // The successor comes first, before anything that may wait: a special reply that blocks
      // would otherwise leave the queue one short for as long as it does.
      keep_answering();
      // The tool check has to come before the prompt check. In the request that carries a tool's
      // answer the last user message is still the one that led to the call, so going by the prompt
      // would ask for the same tool again without end.
      if (special_tool_echo_) {
        const Json body = Json::parse(request.body);
        const Json& messages = body["messages"];
        const auto is_time_note = [](const Json& m) {
          return m["role"] == "user" && m["content"].is_string() &&
                 m["content"].get<std::string>().starts_with("[Current date/time: ");
        };
        // A time note may follow the tool's answer, in which case the message before it is the one
        // to look at. The size check keeps that step back inside the array.
        const Json& last = messages.size() > 1 && is_time_note(messages.back()) ? messages[messages.size() - 2]
                                                                                : messages.back();
        if (last["role"] == "tool") {
          const std::string content = last["content"].is_string() ? last["content"].get<std::string>() : last["content"].dump();
          return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("Heard: " + content));
        }
      }
      const std::string prompt = last_user_text(request);
      // A special that returns nullopt leaves the prompt to the plain echo below.
      if (special_) {
        if (auto reply = special_(prompt)) return *reply;
      }
      return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("echo[" + prompt + "]"));
    });
  }

  // One request with a JSON body, "{}" unless the caller gives another. If no answer arrives, a
  // default WireResponse is returned and the caller's own status check has to notice.
  WireResponse send(std::string_view method, const std::string& path, const Json& body = Json::object()) {
    const auto answers = http_exchange(port_, body_request(method, path, "application/json", body.dump()));
    return answers.empty() ? WireResponse{} : answers[0];
  }

  // Registers a workflow; answers its id.
  std::string create(const Json& definition) {
    // A refusal is recorded as a failure and gives "", which is why callers assert that the id is
    // not empty before they build a path from it.
    const WireResponse created = send("POST", "/api/workflows", definition);
    EXPECT_EQ(created.status, 201u) << created.body;
    return created.status == 201u ? Json::parse(created.body)["workflow_id"].get<std::string>() : std::string();
  }

  // The run's detail once its state is no longer pending or running.
  Json wait_for_end(const std::string& run_id) {
    // Polls up to 600 times, 100 ms apart, so it gives up after a minute or a little more. On
    // giving up it records a failure and still returns the last record seen, for the caller's
    // messages.
    Json run;
    for (int i = 0; i < 600; ++i) {
      run = Json::parse(http_get(port_, "/api/workflows/runs/" + run_id).body);
      const Json& state = run["state"];
      // The state may be an object instead of a string, as it is for a paused run. An object
      // equals neither word, so a pause ends the wait as well.
      if (!(state == "pending" || state == "running")) return run;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "run " << run_id << " never ended: " << run.dump();
    return run;
  }

  // Builds one step in the field names of the HTTP interface. Context is not inherited, so the
  // prompt the agent gets is just the filled-in template and the echoes can be compared exactly.
  static Json agent_step(std::string name, std::string agent, std::string prompt, Json extra = Json::object()) {
    Json step{{"name", std::move(name)},
              {"radur_name", std::move(agent)},
              {"prompt", std::move(prompt)},
              {"inherit_context", false}};
    // Copied last, so a key in `extra` replaces a default of the same name.
    for (auto& [k, v] : extra.items()) step[k] = v;
    return step;
  }

  Special special_;
  // Atomic because the test thread sets it while responders read it during requests the daemon
  // makes.
  std::atomic<bool> special_tool_echo_{false};
};

TEST_F(DaemonWorkflows, AThreeStepChainRunsWaitedAndInTheBackground) {
  start_with(agent_manifest("writer"));
  answer_forever();
  const std::string id = create(
      {{"name", "chain"},
       {"description", "three steps"},
       {"steps", Json::array({agent_step("first", "writer", "alpha {{input}}", {{"output_var", "a"}}),
                              agent_step("second", "writer", "beta {{a}}", {{"output_var", "b"}}),
                              agent_step("third", "writer", "gamma {{b}} / {{topic}}")})}});
  ASSERT_FALSE(id.empty());
  // From the inside out: step one is asked "alpha seed" and its echo becomes {{a}}; step two wraps
  // that as "beta ..." and its echo becomes {{b}}; step three adds {{topic}}, which comes straight
  // from the run's input.
  const std::string expected = "echo[gamma echo[beta echo[alpha seed]] / tides]";

  // Waited: the answer carries the output and every step, in order.
  const WireResponse waited =
      send("POST", "/api/workflows/" + id + "/run?wait=true", {{"input", {{"input", "seed"}, {"topic", "tides"}}}});
  ASSERT_EQ(waited.status, 200u) << waited.body;
  const Json answer = Json::parse(waited.body);
  EXPECT_EQ(answer["status"], "completed");
  EXPECT_EQ(answer["output"], expected);
  ASSERT_EQ(answer["step_results"].size(), 3u);
  // The recorded prompt is the filled-in one, with {{a}} already replaced by the first step's
  // reply.
  EXPECT_EQ(answer["step_results"][1]["prompt"], "beta echo[alpha seed]");
  EXPECT_EQ(answer["step_results"][2]["radur_name"], "writer");

  // In the background: 202 at once, then the run record ends the same way.
  const WireResponse started =
      send("POST", "/api/workflows/" + id + "/run", {{"input", {{"input", "seed"}, {"topic", "tides"}}}});
  ASSERT_EQ(started.status, 202u) << started.body;
  const std::string run_id = Json::parse(started.body)["run_id"];
  // The 202 carries just the id, so the result has to be read from the run record once the run has
  // ended.
  const Json run = wait_for_end(run_id);
  EXPECT_EQ(run["state"], "completed");
  EXPECT_EQ(run["output"], expected);
  EXPECT_EQ(run["total_steps"], 3);
  EXPECT_EQ(run["step_results"].size(), 3u);

  const Json listed = Json::parse(http_get(port_, "/api/workflows").body);
  ASSERT_EQ(listed["total"], 1);
  // The waited run and the background run both count, and both completed, hence the rate of 1.0.
  EXPECT_EQ(listed["items"][0]["run_count"], 2);
  EXPECT_EQ(listed["items"][0]["success_rate"], 1.0);
  const Json runs = Json::parse(http_get(port_, "/api/workflows/" + id + "/runs").body);
  EXPECT_EQ(runs.size(), 2u);
}

TEST_F(DaemonWorkflows, RequestsThatCannotBecomeAWorkflowAreRefused) {
  start_with(agent_manifest("writer"));
  struct Case {
    Json body;
    std::string error;
  };
  // In order: no steps at all, a step that names no agent, a gate without a condition, and a wait
  // of 604801 seconds, one above the cap of 604800, which is seven days. All four are refused at
  // registration, before any run could meet them.
  const Case cases[] = {
      {Json::object(), "Missing 'steps' array"},
      {{{"steps", Json::array({{{"name", "a"}}})}}, "Step 'a' needs exactly one of 'radur_id', 'radur_name' or 'radur_type'"},
      {{{"steps", Json::array({{{"name", "g"}, {"radur_name", "writer"}, {"mode", "gate"}}})}},
       "invalid workflow: step 'g': gate.condition matches the parser's fail-closed default (op=eq, value=null, no "
       "field) — likely missing or malformed"},
      {{{"steps", Json::array({{{"name", "w"}, {"radur_name", "writer"}, {"mode", "wait"}, {"duration_secs", 604801}}})}},
       "invalid workflow: step 'w': wait.duration_secs=604801 exceeds cap 604800"},
  };
  for (const Case& c : cases) {
    const WireResponse refused = send("POST", "/api/workflows", c.body);
    EXPECT_EQ(refused.status, 400u) << c.body.dump();
    EXPECT_EQ(Json::parse(refused.body)["message"], c.error) << refused.body;
  }
  // A refused definition must leave nothing behind in the list.
  EXPECT_EQ(Json::parse(http_get(port_, "/api/workflows").body)["total"], 0);
}

// A dry run previews each step over HTTP, running nothing: markers stand
// for replies, an unmet condition is reported skipped with its reason, and
// a step whose agent is not registered makes the preview invalid.
TEST_F(DaemonWorkflows, ADryRunPreviewsStepsWithoutRunningThem) {
  start_with(agent_manifest("writer"));
  // One step for each kind of preview: a plain prompt, a condition that is not met, a wait, a
  // transform, and an agent that does not exist. Registration accepts the unknown agent; it is the
  // dry run that reports it.
  const std::string id = create(
      {{"name", "preview"},
       {"steps", Json::array({agent_step("draft", "writer", "draft {{input}}", {{"output_var", "d"}}),
                              agent_step("ship", "writer", "ship {{d}}", {{"mode", "conditional"}, {"condition", "Approved"}}),
                              {{"name", "hold"}, {"radur_name", "writer"}, {"mode", "wait"}, {"duration_secs", 3600}},
                              {{"name", "shape"}, {"radur_name", "writer"}, {"mode", "transform"}, {"code", "[{{ prev }}]"}},
                              agent_step("last", "nobody", "last {{input}}")})}});
  ASSERT_FALSE(id.empty());
  // Taken before the dry run, so that the later comparison shows whether the preview itself
  // reached the model.
  const std::size_t calls_before = provider_.requests().size();
  const WireResponse dry = send("POST", "/api/workflows/" + id + "/dry-run", {{"input", "rejected memo"}});
  ASSERT_EQ(dry.status, 200u) << dry.body;
  const Json answer = Json::parse(dry.body);
  EXPECT_EQ(answer["valid"], false);
  const Json& steps = answer["steps"];
  ASSERT_EQ(steps.size(), 5u) << dry.body;
  std::vector<std::string> keys;
  // The expected names are not in alphabetical order, so this also checks the order in which the
  // fields are sent.
  for (const auto& [key, value] : steps[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"step_name", "radur_name", "radur_found", "resolved_prompt", "skipped",
                                            "skip_reason", "skill_error"}));
  EXPECT_EQ(steps[0]["resolved_prompt"], "draft rejected memo");
  EXPECT_EQ(steps[0]["radur_name"], "writer");
  EXPECT_TRUE(steps[0]["skip_reason"].is_null());
  // {{d}} is the output_var of the first step and is filled with a marker, since no reply exists
  // in a dry run.
  EXPECT_EQ(steps[1]["resolved_prompt"], "ship <output of step 1>");
  EXPECT_EQ(steps[1]["skipped"], true);
  // Neither "rejected memo" nor the first step's marker contains "Approved", so the condition
  // fails.
  EXPECT_EQ(steps[1]["skip_reason"], "Condition 'Approved' not met against current input");
  // The definition names "writer" for the wait, but the preview shows the operator in its place.
  // The step counts as run, not skipped, and the preview does not sit out the 3600 seconds.
  EXPECT_EQ(steps[2]["radur_name"], "_operator:wait");
  EXPECT_EQ(steps[2]["skipped"], false);
  // A transform shows its code as written; its result is seen one step later.
  EXPECT_EQ(steps[3]["resolved_prompt"], "transform: [{{ prev }}]");
  // {{input}} is the output of the step before. The skipped and the waiting step pass the draft's
  // marker on, the transform puts it in square brackets, and this prompt receives "[<output of
  // step 1 (draft)>]".
  EXPECT_EQ(steps[4]["resolved_prompt"], "last [<output of step 1 (draft)>]");
  EXPECT_EQ(steps[4]["radur_found"], false);
  EXPECT_TRUE(steps[4]["radur_name"].is_null());
  EXPECT_EQ(provider_.requests().size(), calls_before) << "no agent was called";
  // A preview leaves no run record either.
  EXPECT_TRUE(Json::parse(http_get(port_, "/api/workflows/" + id + "/runs").body).empty());

  // A well-formed id that belongs to no workflow gives 404, whereas text that is not a UUID is
  // refused with 400 further down.
  const std::string unknown = "3f1c2b9a-8d7e-4c6b-9a5f-0e1d2c3b4a59";
  const WireResponse missing = send("POST", "/api/workflows/" + unknown + "/dry-run", {{"input", "x"}});
  EXPECT_EQ(missing.status, 404u);
  EXPECT_NE(missing.body.find("Internal error: Workflow dry-run failed: Workflow '" + unknown + "' not found"),
            std::string::npos)
      << missing.body;
  EXPECT_EQ(send("POST", "/api/workflows/not-a-uuid/dry-run", {{"input", "x"}}).status, 400u);
}

TEST_F(DaemonWorkflows, ADiamondRunsItsLayersTogetherAndAFailedStepSkipsItsDependants) {
  std::vector<types::RadurManifest> agents;
  agents.push_back(agent_manifest("writer"));
  agents.push_back(agent_manifest("critic"));
  start_with_agents(std::move(agents));
  // "left" answers only once "right" has been asked too: run one after the
  // other, the two would never meet.
  answer_forever([this](const std::string& prompt) -> std::optional<FakeOpenAiServer::Reply> {
    // The match is on the start of the prompt because later prompts embed earlier replies. The 400
    // makes the critic's turn fail, which its error_mode turns into a skipped step.
    if (prompt.starts_with("right")) {
      return FakeOpenAiServer::json_reply(
          400, FakeOpenAiServer::error_body("the critic refuses", "invalid_request_error"));
    }
    if (!prompt.starts_with("left")) return std::nullopt;
    // Looks for the other prompt up to 200 times, 50 ms apart, so about ten seconds. If the layers
    // ran one by one, the reply would be "alone" and the output check below would fail instead of
    // the test hanging.
    for (int i = 0; i < 200; ++i) {
      for (const auto& request : provider_.requests()) {
        if (last_user_text(request).starts_with("right")) {
          return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("together"));
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("alone"));
  });
  // root feeds left and right, join needs both of them, and after_left needs left alone. With
  // right failing, join must not run while after_left still does.
  const std::string id = create(
      {{"name", "diamond"},
       {"steps", Json::array({agent_step("root", "writer", "root {{input}}", {{"output_var", "r"}}),
                              agent_step("left", "writer", "left {{r}}", {{"depends_on", {"root"}}, {"output_var", "l"}}),
                              agent_step("right", "critic", "right {{r}}",
                                         {{"depends_on", {"root"}}, {"error_mode", "skip"}}),
                              agent_step("join", "writer", "join {{l}}",
                                         {{"depends_on", {"left", "right"}}, {"error_mode", "skip"}}),
                              agent_step("after_left", "writer", "after {{l}}", {{"depends_on", {"left"}}})})}});
  ASSERT_FALSE(id.empty());
  const WireResponse waited = send("POST", "/api/workflows/" + id + "/run?wait=true", {{"input", "x"}});
  // A failure in a step with error_mode "skip" does not fail the run.
  ASSERT_EQ(waited.status, 200u) << waited.body;
  const Json answer = Json::parse(waited.body);
  std::vector<std::string> ran;
  for (const Json& step : answer["step_results"]) ran.push_back(step["step_name"]);
  // right and join are both absent: the first failed, the second lost a dependency. The steps that
  // ran stand in the order of the definition.
  EXPECT_EQ(ran, (std::vector<std::string>{"root", "left", "after_left"}));
  EXPECT_EQ(answer["step_results"][1]["output"], "together");
  // {{l}} is left's reply "together", so after_left is asked "after together". It is the last step
  // that ran, and its echo is the output of the run.
  EXPECT_EQ(answer["output"], "echo[after together]");
}

TEST_F(DaemonWorkflows, TheWholeRunTimeOutStopsTheTurnInFlightAndFailsTheRun) {
  start_with(agent_manifest("writer"));
  answer_forever([](const std::string& prompt) -> std::optional<FakeOpenAiServer::Reply> {
    if (!prompt.starts_with("slow")) return std::nullopt;
    auto reply = FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("late"));
    // The reply is held back for 120 seconds against a limit of 2 for the run, so the run cannot
    // complete in time and the limit has to end it.
    reply.delay_before_head = 120s;
    return reply;
  });
  const std::string id = create({{"name", "bounded"},
                                 {"total_timeout_secs", 2},
                                 {"steps", Json::array({agent_step("slow", "writer", "slow {{input}}")})}});
  ASSERT_FALSE(id.empty());
  const WireResponse waited = send("POST", "/api/workflows/" + id + "/run?wait=true", {{"input", "x"}});
  // The caller that waits gets 422 for a run that failed; the record read below holds the same
  // reason.
  ASSERT_EQ(waited.status, 422u) << waited.body;
  EXPECT_NE(Json::parse(waited.body)["detail"].get<std::string>().find("workflow exceeded total_timeout of 2s"),
            std::string::npos)
      << waited.body;
  const Json runs = Json::parse(http_get(port_, "/api/workflows/" + id + "/runs").body);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["state"], "failed");
  EXPECT_EQ(runs[0]["error"], "workflow exceeded total_timeout of 2s");
  // The step was cut off in the middle of its turn and does not count as completed.
  EXPECT_EQ(runs[0]["steps_completed"], 0);
}

TEST_F(DaemonWorkflows, AnApprovalPauseResumesOverHttp) {
  start_with(agent_manifest("writer"));
  answer_forever();
  const std::string id = create({{"name", "reviewed"},
                                 {"steps", Json::array({agent_step("draft", "writer", "draft {{input}}"),
                                                        {{"name", "review"},
                                                         {"radur_name", "writer"},
                                                         {"mode", "approval"},
                                                         {"recipients", {"dashboard:ops"}}},
                                                        agent_step("final", "writer", "final {{input}}")})}});
  ASSERT_FALSE(id.empty());
  const WireResponse waited = send("POST", "/api/workflows/" + id + "/run?wait=true", {{"input", "memo"}});
  // A waited run that pauses answers 202 and not 200: it is not over, and the run_id is needed to
  // resume it.
  ASSERT_EQ(waited.status, 202u) << waited.body;
  const Json paused = Json::parse(waited.body);
  EXPECT_EQ(paused["status"], "paused");
  // The definition lists no actions, yet two are counted: approve and reject are the defaults, as
  // the pending list shows.
  EXPECT_EQ(paused["reason"], "approval step 'review' awaiting human response (1 recipient(s), 2 action(s))");
  const std::string run_id = paused["run_id"];

  const Json pending = Json::parse(http_get(port_, "/api/workflows/operator/pending").body);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["step_name"], "review");
  // What the person is asked to judge is the output of the step before the approval.
  EXPECT_EQ(pending[0]["artifact"], "echo[draft memo]");
  EXPECT_EQ(pending[0]["actions"], Json::array({"approve", "reject"}));

  // "edit" is not among the offered actions. The refusal must leave the run paused, or the
  // approval after it could not succeed.
  const WireResponse refused = send("POST", "/api/workflows/runs/" + run_id + "/operator", {{"action", "edit"}});
  EXPECT_EQ(refused.status, 400u) << refused.body;
  const WireResponse approved = send("POST", "/api/workflows/runs/" + run_id + "/operator", {{"action", "approve"}});
  ASSERT_EQ(approved.status, 200u) << approved.body;
  const Json run = wait_for_end(run_id);
  EXPECT_EQ(run["state"], "completed") << run.dump();
  // Approval hands the draft on unchanged: {{input}} of the last step is "echo[draft memo]", not
  // the action that was taken.
  EXPECT_EQ(run["output"], "echo[final echo[draft memo]]");
  EXPECT_EQ(Json::parse(http_get(port_, "/api/workflows/operator/pending").body).size(), 0u);
}

TEST_F(DaemonWorkflows, ARestartPausesTheRunItInterruptedAndKeepsFileDefinitionsUnderTheirIds) {
  // A definition file without an id.
  std::filesystem::create_directories(home_.path() / "workflows");
  // Written before the daemon starts, so that it finds the file while loading. The file uses the
  // keys "radur" and "prompt_template" where the HTTP interface takes "radur_name" and "prompt".
  ASSERT_TRUE(core::atomic_write(home_.path() / "workflows" / "nightly.workflow.toml",
                                 "name = \"nightly\"\ndescription = \"from a file\"\n\n[[steps]]\nname = \"only\"\n"
                                 "radur = \"writer\"\nprompt_template = \"night {{input}}\"\n"));
  start_with(agent_manifest("writer"));
  answer_forever([](const std::string& prompt) -> std::optional<FakeOpenAiServer::Reply> {
    if (!prompt.starts_with("hang")) return std::nullopt;
    auto reply = FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("late"));
    // Far longer than the test needs, so the step is still waiting for its reply when the daemon
    // is stopped.
    reply.delay_before_head = 300s;
    return reply;
  });
  const Json listed = Json::parse(http_get(port_, "/api/workflows").body);
  ASSERT_EQ(listed["total"], 1) << listed.dump();
  // The daemon gave the definition an id of its own; it is kept here to be compared after the
  // restart.
  const std::string file_id = listed["items"][0]["id"];

  const std::string id = create({{"name", "long"}, {"steps", Json::array({agent_step("hang", "writer", "hang {{input}}")})}});
  const WireResponse started = send("POST", "/api/workflows/" + id + "/run", {{"input", "x"}});
  ASSERT_EQ(started.status, 202u) << started.body;
  const std::string run_id = Json::parse(started.body)["run_id"];
  // Waits up to 200 times 50 ms for the run to be marked as running. The loop itself does not
  // fail; the assertion after it makes sure the model was really asked, so the stop falls inside a
  // turn.
  for (int i = 0; i < 200 && Json::parse(http_get(port_, "/api/workflows/runs/" + run_id).body)["state"] != "running";
       ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(provider_.wait_for_requests(1, 30s));

  ASSERT_TRUE(daemon_->stop(SIGTERM).has_value());
  // The second daemon gets the same home directory, so what it knows about runs and workflows
  // comes from what the first one left on disk.
  daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path());
  const auto port = daemon_->wait_until_serving();
  ASSERT_TRUE(port) << daemon_->error_output();
  // The new process may listen on another port, and the HTTP helpers go by port_.
  port_ = *port;

  const Json run = Json::parse(http_get(port_, "/api/workflows/runs/" + run_id).body);
  // A paused state is an object that carries the reason, where "running" or "completed" is a plain
  // string.
  ASSERT_TRUE(run["state"].is_object()) << run.dump();
  EXPECT_EQ(run["state"]["paused"]["reason"], "Interrupted by daemon shutdown");
  const Json again = Json::parse(http_get(port_, "/api/workflows").body);
  // One workflow from the file and one created over HTTP: the second outlived the restart, and the
  // first was not registered again under a new id.
  ASSERT_EQ(again["total"], 2) << again.dump();
  bool file_kept = false;
  for (const Json& item : again["items"]) file_kept = file_kept || item["id"] == file_id;
  EXPECT_TRUE(file_kept) << again.dump();
}

// An agent defines a workflow with its workflow_create tool and runs it
// with workflow_run; the step is a turn of another agent.
TEST_F(DaemonWorkflows, AnAgentDefinesAndRunsAWorkflowThroughItsTools) {
  // Nobody is there to approve a tool call in this test, so no tool may ask for it. The file has
  // to be in place before the daemon starts.
  write_file(home_.path() / "config.toml",
             "[approval]\nrequire_approval = []\n\n[tool_results]\nhistory_fold_after_turns = 0\n");
  std::vector<types::RadurManifest> agents;
  for (const char* name : {"planner", "writer"}) {
    auto manifest = agent_manifest(name);
    manifest.capabilities.tools = {"*"};
    manifest.model.context_window = 200'000;
    agents.push_back(std::move(manifest));
  }
  start_with_agents(std::move(agents));
  // The tool takes its steps with the keys of a definition file, "radur" and "prompt_template",
  // not with those of the HTTP interface.
  const Json create_args{{"name", "greet"},
                         {"description", "says hello"},
                         {"steps", Json::array({{{"name", "hello"},
                                                 {"radur", "writer"},
                                                 {"prompt_template", "hello {{input}}"},
                                                 {"inherit_context", false}}})}};
  // The workflow is named here instead of given by its id, and in capitals: the lookup ignores
  // case.
  const Json run_args{{"workflow_id", "GREET"}, {"input", {{"input", "sun"}}}};
  // Plays the planner's model: each of the two messages leads to one tool call. The writer's
  // prompt, "hello sun", matches neither and is echoed. Both argument objects are captured by
  // reference and must outlive the requests.
  answer_forever([&](const std::string& prompt) -> std::optional<FakeOpenAiServer::Reply> {
    if (prompt == "make it") {
      return FakeOpenAiServer::json_reply(
          200, FakeOpenAiServer::chat_completion("", {{"call-1", "workflow_create", create_args.dump()}}));
    }
    if (prompt == "run it") {
      return FakeOpenAiServer::json_reply(
          200, FakeOpenAiServer::chat_completion("", {{"call-2", "workflow_run", run_args.dump()}}));
    }
    return std::nullopt;
  });
  // A tool's answer comes back to the model as the last message: the model
  // then says what it heard.
  special_tool_echo_ = true;
  // Speaks to the first agent registered, the planner. A missing answer gives a null Json, so the
  // caller's check on the reply fails with a readable message.
  auto message = [&](std::string_view text) {
    const auto answers = http_exchange(port_, post_request("/api/agents/" + ids_.at(0) + "/message",
                                                           "application/json", Json{{"message", text}}.dump()));
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? Json() : Json::parse(answers[0].body);
  };
  const Json created = message("make it");
  const std::string heard = created.value("response", "");
  ASSERT_TRUE(heard.starts_with("Heard: ")) << created.dump();
  // Drops the 7 characters of "Heard: "; what remains is the tool's own JSON answer.
  const Json summary = Json::parse(heard.substr(7));
  EXPECT_EQ(summary["name"], "greet");
  EXPECT_EQ(summary["step_count"], 1);

  // The history now holds the earlier tool answer, but the last message is the new user text, so
  // the responder goes by the prompt and not by the echo.
  const Json ran = message("run it");
  const std::string result = ran.value("response", "");
  ASSERT_TRUE(result.starts_with("Heard: ")) << ran.dump();
  const Json run = Json::parse(result.substr(7));
  // The tool waits for the run: its answer already holds the output of the writer's turn.
  EXPECT_EQ(run["output"], "echo[hello sun]");
  EXPECT_EQ(run["step_outputs"], Json::array({{{"step_name", "hello"}, {"output", "echo[hello sun]"}}}));
  const Json detail = Json::parse(http_get(port_, "/api/workflows/runs/" + run["run_id"].get<std::string>()).body);
  // The run belongs to the planner, who started it, not to the writer, who carried out its step.
  EXPECT_EQ(detail["owner_radur_id"], ids_.at(0));
}


// Templates: one placed in the templates folder is listed, filtered, shown
// and instantiated into a workflow whose run reaches the agent; a workflow
// saved as a template is written beside it and is there after a restart.
TEST_F(DaemonWorkflows, TemplatesFromTheFolderInstantiateIntoRunnableWorkflowsAndSavedOnesSurviveARestart) {
  const auto templates = home_.path() / "workflows" / "templates";
  std::filesystem::create_directories(templates);
  // topic must be given and tone falls back to "calm". The second step uses {{draft}}, the name of
  // the step before it, as no output_var is set.
  write_file(templates / "brief.toml",
             "id = \"brief\"\nname = \"Brief Writer\"\ndescription = \"Writes a brief\"\ncategory = \"writing\"\n"
             "tags = [\"Daily\"]\n\n[[parameters]]\nname = \"topic\"\nparam_type = \"string\"\nrequired = true\n\n"
             "[[parameters]]\nname = \"tone\"\nparam_type = \"string\"\ndefault = \"calm\"\nrequired = false\n\n"
             "[[steps]]\nname = \"draft\"\nprompt_template = \"Write about {{topic}} in a {{tone}} tone\"\n"
             "radur = \"writer\"\n\n[[steps]]\nname = \"polish\"\nprompt_template = \"Polish {{draft}}\"\n"
             "radur = \"writer\"\ndepends_on = [\"draft\"]\n");
  // Without a name or steps this file is no usable template. It must not stop the others from
  // loading: the list below counts one, and asking for "broken" gives 404.
  write_file(templates / "broken.toml", "id = \"broken\"\n");
  start_with(agent_manifest("writer"));
  answer_forever();

  // Each query with the number of templates it should find. The category must match in case, while
  // q ignores case and also looks at tags, so "DAILY" finds "Daily". An empty q filters nothing,
  // and with both filters given both must hold.
  const std::pair<std::string, std::size_t> filters[] = {
      {"", 1}, {"?category=writing", 1}, {"?category=Writing", 0}, {"?q=DAILY", 1}, {"?q=brief", 1},
      {"?q=nothing", 0}, {"?q=", 1}, {"?category=writing&q=zzz", 0},
  };
  for (const auto& [query, count] : filters) {
    const WireResponse listed = http_get(port_, "/api/workflow-templates" + query);
    ASSERT_EQ(listed.status, 200u) << query << " " << listed.body;
    EXPECT_EQ(Json::parse(listed.body)["templates"].size(), count) << query;
  }
  // A repeated q is refused; neither of the two values is picked.
  EXPECT_EQ(http_get(port_, "/api/workflow-templates?q=a&q=b").status, 400u);
  const Json shown = Json::parse(http_get(port_, "/api/workflow-templates/brief").body);
  EXPECT_EQ(shown["parameters"][1]["default"], "calm");
  // depends_on is left out of the first step in the file and is still shown, as an empty list.
  EXPECT_TRUE(shown["steps"][0]["depends_on"].empty());
  const WireResponse absent = http_get(port_, "/api/workflow-templates/broken");
  EXPECT_EQ(absent.status, 404u);
  EXPECT_EQ(Json::parse(absent.body)["message"], "Template 'broken' not found");

  // Three refusals with three codes: 400 for a required parameter left out, 422 for a body that is
  // not an object, 404 for a template that does not exist.
  const WireResponse missing = send("POST", "/api/workflow-templates/brief/instantiate", Json::object());
  EXPECT_EQ(missing.status, 400u);
  EXPECT_EQ(Json::parse(missing.body)["message"], "Missing required parameter: topic");
  EXPECT_EQ(send("POST", "/api/workflow-templates/brief/instantiate", Json::array()).status, 422u);
  EXPECT_EQ(send("POST", "/api/workflow-templates/nope/instantiate", Json::object()).status, 404u);
  // tone is not given, so its default "calm" goes into the prompt.
  const WireResponse made = send("POST", "/api/workflow-templates/brief/instantiate", {{"topic", "tea"}});
  ASSERT_EQ(made.status, 201u) << made.body;
  const Json made_body = Json::parse(made.body);
  EXPECT_EQ(made_body["template_id"], "brief");
  EXPECT_EQ(made_body["status"], "instantiated");
  const std::string workflow_id = made_body["workflow_id"];

  // The prompts took their values when the template was instantiated; the input "go" is used by
  // neither of them.
  const WireResponse waited = send("POST", "/api/workflows/" + workflow_id + "/run?wait=true", {{"input", "go"}});
  ASSERT_EQ(waited.status, 200u) << waited.body;
  const std::string output = Json::parse(waited.body)["output"];
  // Searched for and not compared whole: unlike the steps of the other tests, these do not turn
  // off inherit_context, so more text may stand around the prompt.
  EXPECT_NE(output.find("Polish echo[Write about tea in a calm tone]"), std::string::npos) << output;

  EXPECT_EQ(send("POST", "/api/workflows/not-a-uuid/save-as-template").status, 400u);
  const WireResponse saved = send("POST", "/api/workflows/" + workflow_id + "/save-as-template");
  ASSERT_EQ(saved.status, 200u) << saved.body;
  const Json saved_body = Json::parse(saved.body);
  EXPECT_EQ(saved_body["status"], "created");
  // The new id is made from the name, "Brief Writer" becoming "brief-writer", so the saved
  // template does not replace the original, whose id is "brief".
  EXPECT_EQ(saved_body["template"]["id"], "brief-writer");
  // topic and tone were already filled in when the workflow was made. The placeholder still open
  // in its prompts is {{draft}}, so that is what becomes a parameter.
  EXPECT_EQ(saved_body["template"]["parameters"][0]["name"], "draft");
  EXPECT_TRUE(std::filesystem::exists(templates / "brief-writer.toml"));

  ASSERT_TRUE(daemon_->stop(SIGTERM).has_value());
  // Started on the same home directory, so the saved template has to be read back from the
  // templates folder.
  daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path());
  const auto port = daemon_->wait_until_serving();
  ASSERT_TRUE(port) << daemon_->error_output();
  port_ = *port;
  const WireResponse reloaded = http_get(port_, "/api/workflow-templates/brief-writer");
  ASSERT_EQ(reloaded.status, 200u) << reloaded.body;
  // The placeholder went through saving and loading as text and was not filled in with an output
  // of the earlier run.
  EXPECT_EQ(Json::parse(reloaded.body)["steps"][1]["prompt_template"], "Polish {{draft}}");
}
}  // namespace
}  // namespace corvexa::testing
