// Goals through the built daemon: the goals document over HTTP as a table
// of requests and answers, goal runs whose ticks are real agent turns on the
// fake provider (scripted with the progress and completion markers), pause,
// resume and stop, and a run that a restart interrupted, reported stopped by
// the next daemon.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/sqlite/connection.h"
#include "e2e/agent_daemon.h"
#include "support/ws_client.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

using namespace std::chrono_literals;

// The newest user message of a chat-completion request that holds `marker`;
// else the newest user message at all.
std::string prompt_of(const RecordedRequest& request, std::string_view marker) {
  // Once a message with the marker is held, only a later one that also has it can replace it. For
  // "tick", "hello" the result is "tick"; with no marked message, "a", "b" gives "b". With no user
  // text at all the result is empty.
  std::string newest;
  const Json body = Json::parse(request.body);
  for (const Json& message : body.value("messages", Json::array())) {
    if (message.value("role", "") != "user" || !message["content"].is_string()) continue;
    std::string content = message["content"].get<std::string>();
    if (content.find(marker) != std::string::npos || newest.find(marker) == std::string::npos) newest = std::move(content);
  }
  return newest;
}

// A tick prompt, whatever the send path put before it.
bool is_tick(const std::string& prompt) { return prompt.find("[LONG-HORIZON GOAL]") != std::string::npos; }

// Fixture that scripts the provider and drives goals over HTTP. Provider callbacks record tick
// prompts while the test body polls the daemon, so ticks_ is shared between the two sides and read
// or written under mutex_. A test starts the daemon, sets its script with answer_forever, and only
// then starts a run.
class DaemonGoals : public AgentDaemonTest {
 protected:
  using Script = std::function<FakeOpenAiServer::Reply(const std::string& prompt)>;

  // Every request is answered by `script` from its last user text; the
  // tick prompts it saw are kept in order.
  void answer_forever(Script script) {
    // The script is stored before the first responder is queued, because a responder calls script_
    // without a lock as soon as a request arrives.
    script_ = std::move(script);
    for (int i = 0; i < 8; ++i) keep_answering();
  }

  // Each responder queues its successor when it runs, so the eight seeded by answer_forever stay
  // at eight however many ticks, title requests or retries the daemon sends.
  void keep_answering() {
    provider_.enqueue_responder([this](const RecordedRequest& request) {
      // Re-arming comes before the answer is built, so a request that arrives while the script is
      // still working finds a responder waiting.
      keep_answering();
      const std::string prompt = prompt_of(request, "[LONG-HORIZON GOAL]");
      if (is_tick(prompt)) {
        // The lock covers just the append. The script below runs outside it, so a script may call
        // tick_count() without locking mutex_ twice.
        std::lock_guard lock(mutex_);
        ticks_.push_back(prompt);
      }
      return script_(prompt);
    });
  }

  static FakeOpenAiServer::Reply say(std::string text) {
    return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion(std::move(text)));
  }

  // Takes mutex_ itself, which is not recursive, so a caller must not already hold the lock.
  std::size_t tick_count() {
    std::lock_guard lock(mutex_);
    return ticks_.size();
  }

  // When the exchange yields no answer, a default response comes back, so the caller's status
  // check fails with a message instead of indexing an empty list. Without a body argument the
  // request carries "{}".
  WireResponse send(std::string_view method, const std::string& path, const Json& body = Json::object()) {
    const auto answers = http_exchange(port_, body_request(method, path, "application/json", body.dump()));
    return answers.empty() ? WireResponse{} : answers[0];
  }

  std::string create_goal(Json body) {
    const WireResponse created = send("POST", "/api/goals", body);
    // A fatal ASSERT needs a void function, so a refused creation is recorded here and the caller
    // goes on with an empty id.
    EXPECT_EQ(created.status, 201u) << created.body;
    return created.status == 201u ? Json::parse(created.body)["id"].get<std::string>() : std::string();
  }

  Json run_of(const std::string& goal) { return Json::parse(http_get(port_, "/api/goals/" + goal + "/run").body); }
  Json goal_of(const std::string& goal) { return Json::parse(http_get(port_, "/api/goals/" + goal).body); }

  // Polls until `done` holds for the goal's run answer.
  Json wait_run(const std::string& goal, const std::function<bool(const Json&)>& done) {
    Json run;
    // 600 rounds with a 100 ms sleep give about 60 seconds, plus the time of the requests. On
    // timeout the last answer is returned after the failure is recorded, so later checks in the
    // test still run against it.
    for (int i = 0; i < 600; ++i) {
      run = run_of(goal);
      if (done(run)) return run;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "goal run never reached the awaited state: " << run.dump();
    return run;
  }

  Script script_;
  std::mutex mutex_;
  std::vector<std::string> ticks_;
};

TEST_F(DaemonGoals, TheGoalsDocumentAnswersTheTableOfRequests) {
  start_with(agent_manifest("worker"));
  EXPECT_EQ(Json::parse(http_get(port_, "/api/goals").body),
            Json::parse(R"({"items": [], "total": 0, "offset": 0, "limit": null})"));

  // A title of three spaces is accepted, while the table below shows the empty title refused: the
  // check is for emptiness, not for blank text.
  const std::string parent = create_goal({{"title", "   "}});
  const Json stored = goal_of(parent);
  EXPECT_EQ(stored["status"], "pending");
  EXPECT_EQ(stored["progress"], 0);
  EXPECT_EQ(stored["loop_engineering"], false);
  EXPECT_EQ(stored["created_at"], stored["updated_at"]);
  EXPECT_FALSE(stored.contains("parent_id"));
  // The chain parent, child, grandchild serves the rows below: the cycle check needs two levels.
  // The child has an agent and the parent has none, which separates the two refused starts.
  const std::string child = create_goal({{"title", "child"}, {"parent_id", parent}, {"radur_id", radur_}});
  const std::string grandchild = create_goal({{"title", "grandchild"}, {"parent_id", child}});
  // A well-formed id that no goal has, so requests with it pass the format check and reach the
  // lookup: 404 rather than 400.
  const std::string missing = "6f1f7a52-0000-4000-8000-000000000001";
  std::string upper_id = parent;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    const char* name;
    std::string method;
    std::string path;
    Json body;
    unsigned status;
    std::string error;  // the uniform body's message, when refused
  };
  // The rows run in order against one daemon and share its goals. Refused creations must leave
  // nothing behind, as the total checked at the end of the test counts stored goals. The accepted
  // upper-case parent update names the parent the child already has, so the chain stays intact for
  // the cycle row after it.
  const std::vector<Case> cases{
      {"no title", "POST", "/api/goals", Json::object(), 400, "Missing or empty 'title' field"},
      {"title checked before parent", "POST", "/api/goals", {{"title", ""}, {"parent_id", "x"}}, 400,
       "Missing or empty 'title' field"},
      {"257 characters", "POST", "/api/goals", {{"title", std::string(257, 'a')}}, 400,
       "Title too long (max 256 chars)"},
      {"bad parent", "POST", "/api/goals", {{"title", "t"}, {"parent_id", "nope"}}, 400, "Invalid parent_id"},
      {"capitalised status", "POST", "/api/goals", {{"title", "t"}, {"status", "Pending"}}, 400,
       "Invalid status. Must be: pending, in_progress, completed, or cancelled"},
      {"fractional progress", "POST", "/api/goals", {{"title", "t"}, {"progress", 50.5}}, 400,
       "Progress must be an integer from 0-100"},
      {"progress 101", "POST", "/api/goals", {{"title", "t"}, {"progress", 101}}, 400, "Progress must be 0-100"},
      {"self verification", "POST", "/api/goals",
       {{"title", "t"}, {"radur_id", radur_}, {"verify_radur_id", radur_}}, 400,
       "verify_radur_id must differ from radur_id: an agent cannot verify its own work"},
      {"interval 0", "POST", "/api/goals", {{"title", "t"}, {"tick_interval_secs", 0}}, 400,
       "tick_interval_secs must be 1-86400 seconds, got 0"},
      {"interval text", "POST", "/api/goals", {{"title", "t"}, {"tick_interval_secs", "60"}}, 400,
       "tick_interval_secs must be a non-negative integer number of seconds"},
      {"unknown parent", "POST", "/api/goals", {{"title", "t"}, {"parent_id", missing}}, 404,
       "Parent goal '" + missing + "' not found"},
      {"bad path id", "GET", "/api/goals/not-a-uuid", Json(), 400, "Invalid goal id"},
      {"unknown goal", "GET", "/api/goals/" + missing, Json(), 404, "Goal '" + missing + "' not found"},
      {"upper-case path id", "GET", "/api/goals/" + upper_id, Json(), 200, ""},
      {"empty title update", "PUT", "/api/goals/" + child, {{"title", ""}}, 400, "Title must not be empty"},
      {"same parent in upper case", "PUT", "/api/goals/" + child, {{"parent_id", upper_id}}, 200, ""},
      {"parent is own child", "PUT", "/api/goals/" + parent, {{"parent_id", grandchild}}, 400,
       "Circular parent reference detected"},
      {"verifier equals stored agent", "PUT", "/api/goals/" + child, {{"verify_radur_id", radur_}}, 400,
       "verify_radur_id must differ from radur_id: an agent cannot verify its own work"},
      {"null progress", "PUT", "/api/goals/" + child, {{"progress", nullptr}}, 400,
       "Progress must be an integer from 0-100"},
      {"update of an unknown goal", "PUT", "/api/goals/" + missing, {{"title", "x"}}, 404, "Goal not found"},
      {"resume without a paused run", "POST", "/api/goals/" + parent + "/resume", Json::object(), 409, ""},
      {"start without an agent", "POST", "/api/goals/" + parent + "/start", Json::object(), 400,
       "Assign an agent to this goal before starting a run"},
      {"start with max 0", "POST", "/api/goals/" + child + "/start", {{"max_iterations", 0}}, 400,
       "max_iterations must be an integer between 1 and 4294967295"},
      {"stop without a run", "POST", "/api/goals/" + child + "/stop", Json::object(), 200, ""},
      {"pause without a run", "POST", "/api/goals/" + child + "/pause", Json::object(), 200, ""},
  };
  for (const auto& c : cases) {
    const WireResponse answer =
        c.method == "GET" ? http_get(port_, c.path) : send(c.method, c.path, c.body.is_null() ? Json::object() : c.body);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    // An empty error means the message is not compared. That covers the accepted rows and also the
    // 409 for resume, whose text sits under "error" instead of "message" and is checked separately
    // below.
    if (!c.error.empty()) EXPECT_EQ(Json::parse(answer.body).value("message", ""), c.error) << c.name;
  }
  // The own-parent check sees the canonical form of an upper-case id.
  const WireResponse own = send("PUT", "/api/goals/" + child, {{"parent_id", [&] {
                                                                std::string u = child;
                                                                for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                                                                return u;
                                                              }()}});
  EXPECT_EQ(Json::parse(own.body).value("message", ""), "A goal cannot be its own parent") << own.body;
  EXPECT_EQ(Json::parse(send("POST", "/api/goals/" + parent + "/resume").body)["error"],
            "This goal has no paused run to resume. Use POST /api/goals/{id}/start to begin a new run.");
  // Stopping a goal that has no run is not an error: the status is 200 and "stopped" tells that
  // nothing was there.
  EXPECT_EQ(Json::parse(send("POST", "/api/goals/" + child + "/stop").body),
            Json::parse(R"({"ok": true, "stopped": false})"));

  // A partial update keeps the other keys and clears a field on null.
  const WireResponse updated =
      send("PUT", "/api/goals/" + child, {{"description", "now described"}, {"parent_id", nullptr}, {"progress", 30}});
  ASSERT_EQ(updated.status, 200u) << updated.body;
  const Json after = Json::parse(updated.body);
  EXPECT_EQ(after["description"], "now described");
  EXPECT_EQ(after["progress"], 30);
  // The agent was not part of the update, so it must survive, while the null parent_id removes the
  // key altogether.
  EXPECT_EQ(after["radur_id"], radur_);
  EXPECT_FALSE(after.contains("parent_id"));
  // The child was detached, so the parent lists no children, but the grandchild still hangs under
  // the child.
  EXPECT_EQ(Json::parse(http_get(port_, "/api/goals/" + parent + "/children").body)["total"], 0);
  EXPECT_EQ(Json::parse(http_get(port_, "/api/goals/" + child + "/children").body)["total"], 1);

  // Deleting removes the subtree in one write; a second delete finds nothing.
  ASSERT_EQ(send("DELETE", "/api/goals/" + child).status, 204u);
  EXPECT_EQ(http_get(port_, "/api/goals/" + grandchild).status, 404u);
  EXPECT_EQ(Json::parse(send("DELETE", "/api/goals/" + child).body).value("message", ""), "Goal not found");
  // Three goals were created; the child and grandchild are gone and the detached parent remains. A
  // total of 1 also shows that no refused row of the table stored a goal.
  EXPECT_EQ(Json::parse(http_get(port_, "/api/goals").body)["total"], 1);

  const Json templates = Json::parse(http_get(port_, "/api/goals/templates").body)["templates"];
  ASSERT_EQ(templates.size(), 6u);
  EXPECT_EQ(templates[0]["id"], "product_launch");
  EXPECT_EQ(templates[3]["goals"].size(), 4u);
}

TEST_F(DaemonGoals, ARunTicksTheAgentUntilItReportsTheGoalDone) {
  start_with(agent_manifest("worker"));
  answer_forever([&](const std::string& prompt) {
    // The daemon also sends requests that are not ticks; they get a harmless text without markers,
    // so they cannot move the goal's progress.
    if (!is_tick(prompt)) return say("A title");
    // The trailing " of" keeps the match exact: "Iteration: 1 of 5" matches, "Iteration: 10 of 12"
    // would not.
    if (prompt.find("Iteration: 1 of") != std::string::npos) return say("Did step one.\nGOAL_PROGRESS: 40");
    return say("All done.\nGOAL_PROGRESS: 100\nGOAL_DONE");
  });
  const std::string goal =
      create_goal({{"title", "Ship it"}, {"description", "the release"}, {"radur_id", radur_}, {"tick_interval_secs", 1}});
  const WireResponse started = send("POST", "/api/goals/" + goal + "/start", {{"max_iterations", 5}});
  ASSERT_EQ(started.status, 200u) << started.body;
  const Json answer = Json::parse(started.body);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["run"]["max_iterations"], 5);
  // The run is already going, so the goal may be finished by now. The second read happens only if
  // the first did not show in_progress, and a goal that completed in the meantime passes through
  // it.
  EXPECT_EQ(goal_of(goal)["status"] == "in_progress" || goal_of(goal)["status"] == "completed", true);

  // A finished run is dropped from the answer, so the missing "run" key is the sign of completion.
  wait_run(goal, [](const Json& run) { return !run.contains("run"); });
  const Json done = goal_of(goal);
  EXPECT_EQ(done["status"], "completed") << done.dump();
  EXPECT_EQ(done["progress"], 100);
  std::lock_guard lock(mutex_);
  // Exactly two ticks out of the five allowed: GOAL_DONE in the second reply must end the run
  // early.
  ASSERT_EQ(ticks_.size(), 2u);
  EXPECT_NE(ticks_[0].find("Goal: Ship it\nDescription: the release\nCurrent progress: 0%\nIteration: 1 of 5"),
            std::string::npos)
      << ticks_[0];
  // The 40 comes from the first reply's GOAL_PROGRESS line, which shows that the marker was stored
  // and fed into the next prompt.
  EXPECT_NE(ticks_[1].find("Current progress: 40%\nIteration: 2 of 5"), std::string::npos) << ticks_[1];
}

TEST_F(DaemonGoals, APausedRunResumesAtItsIterationAndAStopDiscardsIt) {
  start_with(agent_manifest("worker"));
  answer_forever([&](const std::string& prompt) {
    if (!is_tick(prompt)) return say("A title");
    return say("Working.\nGOAL_PROGRESS: 20");
  });
  const std::string goal = create_goal({{"title", "Long haul"}, {"radur_id", radur_}, {"tick_interval_secs", 1}});
  ASSERT_EQ(send("POST", "/api/goals/" + goal + "/start").status, 200u);
  // The defaults let the predicate cope with an answer that has no run yet. At least one iteration
  // must have counted, or there would be no position for the resume to keep.
  wait_run(goal, [](const Json& run) { return run.value("run", Json::object()).value("iteration", 0) >= 1; });

  EXPECT_EQ(Json::parse(send("POST", "/api/goals/" + goal + "/pause").body)["paused"], true);
  // The pause request is acknowledged first and the phase is then polled, so the test does not
  // depend on the change being visible at once.
  const Json paused = wait_run(goal, [](const Json& run) {
    return run.contains("run") && run["run"]["phase"] == "paused";
  });
  EXPECT_EQ(paused["running"], false);
  const int at = paused["run"]["iteration"];
  EXPECT_GE(at, 1);
  EXPECT_EQ(paused["run"]["last_progress"], 20);
  // Counted after the paused phase is seen, so a higher count later points to the resumed run.
  const std::size_t ticks_at_pause = tick_count();

  // The limit counts iterations from the start of the run, not from the resume. With 2 done, a
  // limit of 2 leaves nothing to do and is refused, while 12 is accepted.
  const WireResponse too_few = send("POST", "/api/goals/" + goal + "/resume", {{"max_iterations", at}});
  EXPECT_EQ(too_few.status, 400u) << too_few.body;
  const WireResponse resumed = send("POST", "/api/goals/" + goal + "/resume", {{"max_iterations", at + 10}});
  ASSERT_EQ(resumed.status, 200u) << resumed.body;
  const Json run = Json::parse(resumed.body)["run"];
  EXPECT_EQ(run["phase"], "running");
  EXPECT_EQ(run["iteration"], at);
  // An unchanged start time, together with the kept iteration, shows that this is the same run
  // going on and not a new one.
  EXPECT_EQ(run["started_at"], paused["run"]["started_at"]);
  // The run answer is ignored here; wait_run just serves as a polling loop with a time limit.
  wait_run(goal, [&](const Json&) { return tick_count() > ticks_at_pause; });
  {
    // The lock is taken after the polling, since tick_count() locks too, and its scope ends before
    // the stop request so that provider callbacks are not held up.
    std::lock_guard lock(mutex_);
    EXPECT_NE(ticks_.back().find("Iteration: " + std::to_string(at + 1) + " of"), std::string::npos) << ticks_.back();
  }

  EXPECT_EQ(Json::parse(send("POST", "/api/goals/" + goal + "/stop").body)["stopped"], true);
  EXPECT_EQ(run_of(goal), Json::parse(R"({"running": false})"));
  // Stopping throws away the run but leaves the goal's own status as it was.
  EXPECT_EQ(goal_of(goal)["status"], "in_progress");
}

TEST_F(DaemonGoals, ARunARestartInterruptedIsReportedStoppedAfterTheNextBoot) {
  start_with(agent_manifest("worker"));
  answer_forever([&](const std::string& prompt) {
    if (!is_tick(prompt)) return say("A title");
    auto reply = say("late");
    // The held-back reply keeps the request open far longer than the test needs, so the shutdown
    // meets a run that is still waiting for its answer.
    reply.delay_before_head = 300s;
    return reply;
  });
  const std::string goal = create_goal({{"title", "Interrupted"}, {"radur_id", radur_}});
  ASSERT_EQ(send("POST", "/api/goals/" + goal + "/start").status, 200u);
  // Without this wait the signal could arrive before the run had asked the provider anything.
  ASSERT_TRUE(provider_.wait_for_requests(1, 30s));
  ASSERT_TRUE(daemon_->stop(SIGTERM).has_value());

  // The row a shutdown leaves says "running"; make it older than the stale
  // threshold (60 minutes by default) as if the daemon had been down long.
  std::filesystem::path db;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
    if (entry.path().filename() == "corvexa.db") db = entry.path();
  }
  ASSERT_FALSE(db.empty());
  {
    // The block ends the connection's life before the next daemon opens the same database.
    auto conn = core::sqlite::Connection::open(db);
    ASSERT_TRUE(conn);
    auto phase = conn->query_optional<std::string>("SELECT phase FROM goal_runs WHERE goal_id = ?1", goal);
    // Two levels are checked: the outer one says the query worked, the inner one that a row was
    // found. Hence the double dereference below.
    ASSERT_TRUE(phase && *phase);
    EXPECT_EQ(**phase, "running");
    ASSERT_TRUE(conn->execute("UPDATE goal_runs SET started_at = '2020-01-01T00:00:00+00:00' WHERE goal_id = ?1", goal));
  }

  daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path());
  const auto port = daemon_->wait_until_serving();
  ASSERT_TRUE(port) << daemon_->error_output();
  // The new daemon may serve on another port, and the request helpers read port_.
  port_ = *port;
  const Json run = run_of(goal);
  ASSERT_TRUE(run.contains("run")) << run.dump();
  EXPECT_EQ(run["running"], false);
  EXPECT_EQ(run["run"]["phase"], "stopped");
  EXPECT_EQ(run["run"]["last_error"], "Interrupted by daemon restart");
  EXPECT_EQ(Json::parse(send("POST", "/api/goals/" + goal + "/pause").body)["paused"], false);
  // The interrupted run no longer runs, yet its record is still there to discard, so "stopped" is
  // true; after that the answer has no run.
  EXPECT_EQ(Json::parse(send("POST", "/api/goals/" + goal + "/stop").body)["stopped"], true);
  EXPECT_EQ(run_of(goal), Json::parse(R"({"running": false})"));
}

// "/goal" on the chat socket stores a goal for the agent and starts its run.
TEST_F(DaemonGoals, TheChatGoalCommandCreatesAndStartsAGoal) {
  start_with(agent_manifest("worker"));
  answer_forever([&](const std::string& prompt) {
    if (!is_tick(prompt)) return say("A title");
    // No progress line is sent here: GOAL_DONE alone is enough to complete the goal.
    return say("Finished.\nGOAL_DONE");
  });
  WsClient client(port_, "/api/agents/" + radur_ + "/ws");
  ASSERT_TRUE(client.open()) << client.status();
  const auto command = [&](std::string args) {
    EXPECT_TRUE(client.send_text(Json{{"type", "command"}, {"command", "goal"}, {"args", std::move(args)}}.dump()));
    // Other frames may come before the result, so up to 20 are read and skipped, with up to 30
    // seconds for each. If none fits, the null value returned makes the caller's checks fail.
    for (int i = 0; i < 20; ++i) {
      const auto frame = client.read_text(std::chrono::seconds(30));
      if (!frame) break;
      Json parsed = Json::parse(*frame);
      if (parsed["type"] == "command_result" || parsed["type"] == "error") return parsed;
    }
    return Json();
  };
  // With the flag and the blanks taken away no description is left, so the usage text comes back.
  EXPECT_EQ(command("  --loop-engineering ")["content"], "Usage: /goal <description> [--loop-engineering]");
  const Json launched = command("Write   the report --loop-engineering");
  ASSERT_EQ(launched["type"], "command_result") << launched.dump();
  EXPECT_EQ(launched["started"], true);
  const std::string goal = launched["goal_id"];
  // The flag is cut from the description and the run of three spaces shrinks to one; the flag
  // itself turns up as loop_engineering in the stored goal.
  EXPECT_EQ(launched["message"], "Goal created and started: Write the report (ID: " + goal + ")");
  const Json stored = goal_of(goal);
  EXPECT_EQ(stored["radur_id"], radur_);
  EXPECT_EQ(stored["loop_engineering"], true);
  wait_run(goal, [](const Json& run) { return !run.contains("run"); });
  EXPECT_EQ(goal_of(goal)["status"], "completed");
}

}  // namespace
}  // namespace corvexa::testing
