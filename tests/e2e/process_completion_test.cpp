// Background processes of the built daemon that report their end: an agent
// starts one with "notify_on_completion", the process ends while no turn of
// the agent runs (released or killed through the direct tool route), and
// the end comes back into the session that started it as a wake turn whose
// message is the completion ("completed" with the pid, exit code and output,
// or "cancelled" for a killed one). A start with no session to deliver to
// (the direct route) runs untracked.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/json.h"
#include "core/uuid.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kStartTrigger = "start the job";
constexpr std::string_view kCompletionHead = "[System] [ASYNC_RESULT] task ";

// Every text a request carries since the model last spoke.
std::string unanswered_text(const RecordedRequest& request) {
  std::string text;
  const Json body = request.json();
  for (auto it = body["messages"].rbegin(); it != body["messages"].rend() && (*it)["role"] != "assistant"; ++it) {
    text += (*it)["content"].is_string() ? (*it)["content"].get<std::string>() : (*it)["content"].dump();
  }
  return text;
}

// The pid and the outcome of "[System] [ASYNC_RESULT] task <uuid> (process
// (pid <pid>)) <outcome>", or none when the text has another form.
std::optional<std::pair<std::string, std::string>> completion_parts(std::string_view text) {
  if (!text.starts_with(kCompletionHead)) return std::nullopt;
  text.remove_prefix(kCompletionHead.size());
  constexpr std::string_view kKind = " (process (pid ";
  if (text.size() < 36 || !core::Uuid::parse(text.substr(0, 36)) || !text.substr(36).starts_with(kKind)) {
    return std::nullopt;
  }
  text.remove_prefix(36 + kKind.size());
  const auto digits = text.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos || !text.substr(digits).starts_with(")) ")) return std::nullopt;
  return std::pair{std::string(text.substr(0, digits)), std::string(text.substr(digits + 3))};
}

class DaemonProcessCompletion : public AgentDaemonTest {
 protected:
  // One agent holding every tool under a policy that lets it run `sh`, its
  // model calling process_start with `start_arguments` when asked to start
  // the job; the direct tool route open for the process tools.
  void start(std::string start_arguments) {
    write_file(home_.path() / "config.toml",
               "[exec_policy]\nmode = \"full\"\n[approval]\nrequire_approval = []\n"
               "[tool_invoke]\nenabled = true\nallowlist = [\"process_*\"]\n"
               "[tool_results]\nhistory_fold_after_turns = 0\n");
    auto manifest = agent_manifest("worker");
    manifest.capabilities.tools = {"*"};
    manifest.model.context_window = 200'000;
    provider_.serve_unscripted([start_arguments](const RecordedRequest& request) {
      const std::string text = unanswered_text(request);
      if (text.find(kCompletionHead) != std::string::npos) {
        return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("Noted."));
      }
      if (text.find("\"process_id\"") != std::string::npos) {
        return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("Started."));
      }
      if (text.find(kStartTrigger) != std::string::npos) {
        return FakeOpenAiServer::json_reply(
            200, FakeOpenAiServer::chat_completion("", {{"call-start", "process_start", start_arguments}}));
      }
      return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("OK."));
    });
    start_with_agents({std::move(manifest)});
  }

  // The path of a new shell script in the daemon's home holding `body` (a
  // start with "sh -c" is refused as a dangerous command).
  std::string script(std::string_view body) {
    const auto path = home_.path() / "job.sh";
    write_file(path, body);
    return path.string();
  }

  // One turn that starts the job; answers the process id it was given.
  std::string start_job() {
    const auto answers = http_exchange(port_, post_request("/api/agents/" + radur_ + "/message", "application/json",
                                                           Json{{"message", kStartTrigger}}.dump()));
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return {};
    EXPECT_EQ(answers[0].status, 200u) << answers[0].body;
    EXPECT_EQ(Json::parse(answers[0].body)["response"], "Started.");
    for (const auto& request : provider_.turn_requests()) {
      const Json body = request.json();
      for (const auto& m : body["messages"]) {
        if (m["role"] != "tool" || !m["content"].is_string()) continue;
        const Json answer = Json::parse(m["content"].get<std::string>(), nullptr, false);
        if (answer.is_object() && answer.contains("process_id")) return answer["process_id"].get<std::string>();
      }
    }
    ADD_FAILURE() << "process_start answered no process id";
    return {};
  }

  // A direct call of a process tool as the agent; answers its result (a
  // failed call answers 400).
  Json invoke(std::string_view tool, const Json& input, unsigned status = 200) {
    const auto answers =
        http_exchange(port_, post_request("/api/tools/" + std::string(tool) + "/invoke?radur_id=" + radur_,
                                          "application/json", input.dump()));
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return {};
    EXPECT_EQ(answers[0].status, status) << answers[0].body;
    return Json::parse(answers[0].body, nullptr, false);
  }

  // The completion a turn of the agent was handed, once one was (60 s at
  // most).
  std::optional<std::string> delivered_completion() {
    for (std::size_t seen = 1;; ++seen) {
      for (const auto& request : provider_.turn_requests()) {
        const Json body = request.json();
        for (const auto& m : body["messages"]) {
          if (m["role"] != "user" || !m["content"].is_string()) continue;
          const std::string text = m["content"].get<std::string>();
          if (const auto at = text.find(kCompletionHead); at != std::string::npos) return text.substr(at);
        }
      }
      if (!provider_.wait_for_requests(seen + 1, 60s)) return std::nullopt;
    }
  }
};

TEST_F(DaemonProcessCompletion, AFinishedProcessIsDeliveredIntoItsSession) {
  start(Json{{"command", "sh"}, {"args", {script("read word; echo \"got $word\"; exit 3")}}, {"notify_on_completion", true}}
            .dump());
  const std::string id = start_job();
  ASSERT_FALSE(id.empty());
  // The turn has ended: the end of the process wakes the agent.
  const Json written = invoke("process_write", {{"process_id", id}, {"data", "go"}});
  EXPECT_FALSE(written["is_error"].get<bool>()) << written.dump();

  const auto completion = delivered_completion();
  ASSERT_TRUE(completion) << "no completion reached the agent";
  const auto parts = completion_parts(*completion);
  ASSERT_TRUE(parts) << *completion;
  const auto& [pid, outcome] = *parts;
  constexpr std::string_view kCompleted = "completed. Output: ";
  ASSERT_TRUE(outcome.starts_with(kCompleted)) << *completion;
  EXPECT_EQ(outcome.substr(kCompleted.size()),
            Json({{"pid", std::stoul(pid)}, {"exit_code", 3}, {"output", "got go\n"}}).dump());
  // A tracked process leaves the list once it has reported its end.
  EXPECT_EQ(invoke("process_list", Json::object())["content"], "[]");
}

TEST_F(DaemonProcessCompletion, AKilledProcessIsDeliveredAsCancelled) {
  start(R"({"command":"sleep","args":["30"],"notify_on_completion":true})");
  const std::string id = start_job();
  ASSERT_FALSE(id.empty());
  const Json killed = invoke("process_kill", {{"process_id", id}});
  EXPECT_FALSE(killed["is_error"].get<bool>()) << killed.dump();

  const auto completion = delivered_completion();
  ASSERT_TRUE(completion) << "no completion reached the agent";
  const auto parts = completion_parts(*completion);
  ASSERT_TRUE(parts) << *completion;
  EXPECT_EQ(parts->second, "cancelled") << *completion;
}

// The direct route has no session: asked to notify, the start runs
// untracked, and the ended process stays listed as untracked ones do. Each
// answer and refusal of the process tools as the daemon gives them.
TEST_F(DaemonProcessCompletion, AStartWithoutASessionRunsUntracked) {
  start("{}");
  const std::string job = script("read w; echo \"got $w\"; echo warn >&2");
  const Json started =
      invoke("process_start", {{"command", "sh"}, {"args", {job}}, {"notify_on_completion", true}});
  ASSERT_FALSE(started["is_error"].get<bool>()) << started.dump();
  EXPECT_EQ(started["content"], R"({"process_id":"proc_1","status":"started"})");
  const std::string id = "proc_1";
  EXPECT_EQ(invoke("process_write", {{"process_id", id}, {"data", "go"}})["content"], R"({"status":"written"})");
  Json listed;
  for (int i = 0; i < 600; ++i) {
    listed = Json::parse(invoke("process_list", Json::object())["content"].get<std::string>());
    if (listed.size() == 1 && !listed[0]["alive"].get<bool>()) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["command"], "sh " + job);
  EXPECT_FALSE(listed[0]["alive"].get<bool>());
  EXPECT_EQ(invoke("process_poll", {{"process_id", id}})["content"], R"({"stdout":"got go\n","stderr":"warn\n"})");
  EXPECT_EQ(invoke("process_kill", {{"process_id", id}})["content"], R"({"status":"killed"})");
  const struct {
    std::string tool;
    Json input;
    std::string content;
  } refusals[] = {
      {"process_poll", {{"process_id", id}}, "Error: Upstream error: Process 'proc_1' not found"},
      {"process_start", {{"command", "sh"}, {"args", {job, nullptr}}},
       "Error: Invalid parameter 'args': args[1] must be a string, got null"},
      {"process_start", {{"command", "sh"}, {"args", {"-c", "echo hi"}}},
       "Error: Permission denied: process_start blocked: dangerous command detected (shell command via -c/-lc flag). "
       "The command matches a known-dangerous pattern and has been blocked for safety. If you need to run this "
       "command, request explicit user approval first."},
      {"process_start", {{"command", "rm"}, {"args", {"-rf", "/"}}},
       "Error: Permission denied: process_start blocked: dangerous command detected (delete in root path). The command "
       "matches a known-dangerous pattern and has been blocked for safety. If you need to run this command, request "
       "explicit user approval first."},
      {"process_write", {{"process_id", id}}, "Error: Missing required parameter 'data'"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.tool);
    const Json answer = invoke(r.tool, r.input, 400);
    EXPECT_TRUE(answer["is_error"].get<bool>());
    EXPECT_EQ(answer["content"], r.content);
  }
  EXPECT_TRUE(provider_.turn_requests().empty());
}

}  // namespace
}  // namespace corvexa::testing
