// An agent granted every tool, run by the built daemon against a fake
// provider that plays a model: the first request shows what the agent is
// offered, then the model calls each offered tool once with valid
// arguments, reading the previous answer where a call needs it (a process
// id, a task id), and no call may answer that its tool is not found or
// unavailable.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <cctype>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "kernel/api/goal_port.h"
#include "kernel/handle/memory_keys.h"
#include "memory/knowledge/kv_store.h"
#include "memory/memory_substrate.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kArtifactText = "an artifact the agent reads back";
// The goal the home holds for goal_update.
constexpr std::string_view kGoalId = "3f2a9c1e-5b1d-4c2a-9e3f-0a1b2c3d4e5f";

// The calls the model makes, in rounds (one model reply each; a call needs
// only what earlier rounds did): every tool an agent can be offered has
// one, so an offered tool missing here fails the test and the list grows
// with the offer. `{pid}` stands for the process id that process_start
// answered, `{task}` for the task id that task_post answered, `{page}` for
// the URL of a page served on loopback (exempted from the address guard).
struct PlannedCall {
  int round;
  std::string tool;
  std::string arguments;
};

std::vector<PlannedCall> plan() {
  const std::string handle = "sha256:" + core::sha256_hex(kArtifactText);
  return {
      // First in their batches, so no refused call before them skips them.
      // A workflow of one transform step: it runs without an agent turn, so
      // no reply of this script is spent on it.
      {0, "workflow_create",
       R"({"name":"sweep","description":"Sweeps.","steps":[{"name":"s","radur":"keeper","prompt_template":"","mode":{"transform":{"code":"swept {{ prev }}"}}}]})"},
      {1, "workflow_list", "{}"},
      {1, "workflow_describe", R"({"workflow_id":"sweep"})"},
      {1, "workflow_run", R"({"workflow_id":"sweep","input":{"input":"porch"}})"},
      {1, "workflow_start", R"({"workflow_id":"sweep","input":{"input":"deck"}})"},
      {2, "workflow_status", R"({"run_id":"{run}"})"},
      {4, "workflow_cancel", R"({"run_id":"{run}"})"},
      {0, "cron_create",
       R"({"name":"porch check","schedule":{"kind":"every","every_secs":3600},"action":{"kind":"radur_turn","message":"Check the porch."}})"},
      {0, "schedule_create", R"({"description":"Sweep the porch","schedule":"daily at 9am"})"},
      {1, "cron_list", "{}"},
      {1, "schedule_list", "{}"},
      {1, "cron_cancel", R"({"job_id":"{job}"})"},
      {2, "cron_enable", R"({"job_id":"{job}"})"},
      {3, "schedule_delete", R"({"id":"{job}"})"},
      {4, "schedule_resume", R"({"id":"{job}"})"},
      {0, "file_write", R"({"path":"data.csv","content":"a,b\n1,2\n"})"},
      {0, "process_start", R"({"command":"cat"})"},
      {0, "system_time", "{}"},
      {0, "location_get", "{}"},
      {0, "web_fetch", R"({"url":"{page}"})"},
      {0, "web_search", R"({"query":"porch brooms"})"},
      {1, "web_fetch_to_file", R"({"url":"{page}","dest_path":"notes/page.txt"})"},
      {0, "read_artifact", R"({"handle":")" + handle + R"("})"},
      {0, "radur_type_create", R"({"name":"scout-type","description":"Scouts ahead."})"},
      {0, "radur_list", "{}"},
      {0, "radur_find", R"({"query":"spare"})"},
      {0, "radur_spawn", R"({"name":"helper","system_prompt":"Help the keeper."})"},
      {0, "notify_owner", R"({"reason":"confirmation_needed","summary":"Checked in."})"},
      {0, "tool_search", R"({"query":"file"})"},
      {0, "tool_load", R"({"name":"file_read"})"},
      {0, "task_post", R"({"title":"Sweep","description":"The porch.","assigned_to":"keeper"})"},
      {0, "goal_update", R"({"goal_id":")" + std::string(kGoalId) + R"(","status":"in_progress","progress":40})"},
      {0, "memory_store", R"({"key":"porch","value":"swept"})"},
      {0, "memory_semantic_search", R"({"query":"porch"})"},
      {0, "memory_semantic_add", R"({"content":"I prefer brooms with stiff bristles"})"},
      // A blocking send back to the agent itself is refused by the kernel
      // without a second turn: the chain already holds its lock.
      {0, "radur_send", R"({"radur_id":"keeper","message":"hello","async":false})"},
      {1, "task_claim", "{}"},
      {1, "task_list", "{}"},
      {1, "event_publish", R"({"event_type":"porch.swept","payload":{"by":"keeper"}})"},
      {1, "memory_recall", R"({"key":"porch"})"},
      {1, "memory_list", "{}"},
      {1, "memory_semantic_forget", R"({"memory_id":"00000000-0000-4000-8000-000000000000"})"},
      {1, "memory_semantic_stats", "{}"},
      {1, "memory_semantic_duplicates", "{}"},
      {0, "knowledge_add_entity", R"({"name":"Porch","entity_type":"location"})"},
      {1, "knowledge_add_relation", R"({"source":"keeper","relation":"uses","target":"Porch"})"},
      {2, "knowledge_query", R"({"target":"Porch"})"},
      {1, "file_read", R"({"path":"data.csv"})"},
      {1, "file_list", R"({"path":"."})"},
      {1, "code_search", R"({"query":"a,b"})"},
      {1, "document_convert", R"({"path":"data.csv"})"},
      {1, "apply_patch",
       R"({"patch":"*** Begin Patch\n*** Add File: added.txt\n+line\n*** Add File: pic.svg\n+<svg/>\n*** Add File: clip.mp3\n+not sound\n*** Add File: pic.png\n+not drawn\n*** End Patch"})"},
      {1, "deliver_file", R"({"path":"data.csv"})"},
      {2, "canvas_present", R"({"html":"<p>The porch.</p>","title":"Porch"})"},
      {2, "image_analyze", R"({"path":"pic.svg"})"},
      // No vision or speech provider is configured: the media tools reach the
      // kernel's media engine, which says what is missing. Its refusal ends
      // the batch it is in, so each is a round of its own after the rest, and
      // a call that works goes first so that the loop does not stop on three
      // rounds of failures.
      {5, "system_time", "{}"},
      {5, "media_describe", R"({"path":"pic.png"})"},
      {6, "system_time", "{}"},
      {6, "speech_to_text", R"({"path":"clip.mp3"})"},
      {7, "system_time", "{}"},
      {7, "media_transcribe", R"({"path":"clip.mp3"})"},
      {8, "system_time", "{}"},
      {8, "docker_exec", R"({"command":"echo hi"})"},
      // No image provider has a key here: a provider without a driver is
      // named, so the refusal is the same wherever the test runs.
      {9, "system_time", "{}"},
      {9, "image_generate", R"({"prompt":"the porch","provider":"nowhere"})"},
      // No video or music provider has a key here: the driver cache says
      // none is configured for the capability. The working call of each
      // round differs from the earlier ones, which the loop guard has begun
      // to block as repeats.
      {10, "system_time", R"({"for":"video"})"},
      {10, "video_generate", R"({"prompt":"the porch at dusk"})"},
      {11, "system_time", R"({"for":"video status"})"},
      {11, "video_status", R"({"task_id":"task-1"})"},
      {12, "system_time", R"({"for":"music"})"},
      {12, "music_generate", R"({"prompt":"porch blues"})"},
      {1, "shell_exec", R"({"command":"echo hi"})"},
      {1, "process_list", "{}"},
      {1, "process_write", R"({"process_id":"{pid}","data":"ping\n"})"},
      {1, "radur_kill", R"({"radur_id":"spare"})"},
      {2, "process_poll", R"({"process_id":"{pid}"})"},
      {2, "task_complete", R"({"task_id":"{task}","result":"Swept."})"},
      {3, "task_status", R"({"task_id":"{task}"})"},
      {3, "process_kill", R"({"process_id":"{pid}"})"},
  };
}

std::vector<std::string> offered_names(const RecordedRequest& request) {
  std::vector<std::string> names;
  const Json body = request.json();
  if (!body.contains("tools")) return names;
  for (const auto& tool : body["tools"]) names.push_back(tool["function"]["name"].get<std::string>());
  return names;
}

// The content of every "tool" message of a request, by tool-call id.
std::map<std::string, std::string> tool_answers(const RecordedRequest& request) {
  const Json body = request.json();
  std::map<std::string, std::string> out;
  for (const auto& m : body["messages"]) {
    if (m["role"] != "tool") continue;
    out[m.value("tool_call_id", "")] = m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
  }
  return out;
}

// The "proc_..." id a process_start answer names, or empty.
std::string process_id_in(const std::string& answer) {
  const auto begin = answer.find("proc_");
  if (begin == std::string::npos) return {};
  auto end = begin + 5;
  while (end < answer.size() && (std::isxdigit(static_cast<unsigned char>(answer[end])) != 0 || answer[end] == '-')) ++end;
  return answer.substr(begin, end - begin);
}

// The id a task_post answer names, or empty.
std::string task_id_in(const std::string& answer) {
  constexpr std::string_view kLead = "Task created with ID: ";
  const auto begin = answer.find(kLead);
  return begin == std::string::npos ? std::string() : answer.substr(begin + kLead.size(), 36);
}

// Plays the model: offered tools are read from the first request; each
// later request carries the answers of the calls made so far.
class ScriptedCaller {
 public:
  explicit ScriptedCaller(std::string page) : page_(std::move(page)) {}

  FakeOpenAiServer::Reply respond(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    // The many answers fill the context, and the daemon compacts it between
    // rounds: a summary request, which offers no tools, is not a round.
    if (round_ > 0 && !request.json().contains("tools")) {
      return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("The keeper tried its tools."));
    }
    if (round_ == 0) offered_ = offered_names(request);
    for (const auto& [id, answer] : tool_answers(request)) {
      const auto tool = tools_by_call_.find(id);
      if (tool == tools_by_call_.end()) continue;
      answers_[tool->second] = answer;
      if (tool->second == "process_start") pid_ = process_id_in(answer);
      if (tool->second == "task_post") task_ = task_id_in(answer);
      if (tool->second == "workflow_start") {
        const Json started = Json::parse(answer, nullptr, false);
        if (started.is_object()) run_ = started.value("run_id", "");
      }
      if (tool->second == "cron_create") {
        constexpr std::string_view kLead = R"("job_id":")";
        const auto begin = answer.find(kLead);
        if (begin != std::string::npos) job_ = answer.substr(begin + kLead.size(), 36);
      }
    }
    std::vector<FakeToolCall> calls;
    for (auto call : plan()) {
      if (call.round != round_) continue;
      if (std::find(offered_.begin(), offered_.end(), call.tool) == offered_.end()) continue;
      for (auto at = call.arguments.find("{pid}"); at != std::string::npos; at = call.arguments.find("{pid}")) {
        call.arguments.replace(at, 5, pid_);
      }
      for (auto at = call.arguments.find("{task}"); at != std::string::npos; at = call.arguments.find("{task}")) {
        call.arguments.replace(at, 6, task_);
      }
      if (const auto at = call.arguments.find("{run}"); at != std::string::npos) call.arguments.replace(at, 5, run_);
      if (const auto at = call.arguments.find("{page}"); at != std::string::npos) call.arguments.replace(at, 6, page_);
      if (const auto at = call.arguments.find("{job}"); at != std::string::npos) call.arguments.replace(at, 5, job_);
      const std::string id = "call-" + std::to_string(tools_by_call_.size() + 1);
      tools_by_call_[id] = call.tool;
      calls.push_back({id, call.tool, call.arguments});
    }
    ++round_;
    if (calls.empty()) return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("All done."));
    return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("", calls));
  }

  // Enough replies for every round, the closing answer and the summary
  // requests of the compactions between rounds.
  static std::size_t replies_needed() { return 50; }
  std::vector<std::string> offered() const {
    std::lock_guard lock(mutex_);
    return offered_;
  }
  std::map<std::string, std::string> answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::string task() const {
    std::lock_guard lock(mutex_);
    return task_;
  }

 private:
  mutable std::mutex mutex_;
  int round_ = 0;
  std::vector<std::string> offered_;
  std::map<std::string, std::string> tools_by_call_;
  std::map<std::string, std::string> answers_;
  std::string run_;  // the run workflow_start answered
  std::string pid_;
  std::string task_;
  std::string job_;  // the id cron_create answered
  const std::string page_;
};

class DaemonToolOffer : public AgentDaemonTest {
 protected:
  static constexpr int kGeoReplies = 32;
  FakeOpenAiServer geo_;

  void SetUp() override {
    // Nothing waits for a person here: the calls themselves are the subject.
    // web_search goes to a SearXNG instance played by a fake on loopback.
    // The script's rounds are all tool calls without prose, more of them
    // than the loop allows by default before it asks for an answer.
    write_file(home_.path() / "config.toml",
               "[approval]\nrequire_approval = []\n\n[web]\nsearch_provider = \"searxng\"\n\n[web.searxng]\n"
               "url = \"http://127.0.0.1:" + std::to_string(search_.port()) + "\"\n\n"
               "[web.fetch]\nssrf_allowed_hosts = [\"127.0.0.1\"]\n\n[canvas]\nenabled = true\n\n"
               "[harness]\nconvergence_tool_only_turns = 20\n");
    {
      auto kernel = kernel::boot(home_.path());
      ASSERT_TRUE(kernel) << kernel.error().display();
      auto manifest = agent_manifest("keeper");
      manifest.capabilities.tools = {"*"};
      // Every tool is declared to the model, not only the native core that a
      // large tool set starts with: the subject is what each one answers.
      manifest.metadata["lazy_tools"] = false;
      auto id = (*kernel)->spawn_radur(std::move(manifest));
      ASSERT_TRUE(id) << id.error().display();
      radur_ = id->to_string();
      ASSERT_TRUE((*kernel)->spawn_radur(agent_manifest("spare")));
      const Json goal{{"id", kGoalId}, {"title", "Sweep the porch"}, {"status", "pending"}, {"progress", 0},
                      {"radur_id", radur_}, {"created_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-01T00:00:00Z"}};
      ASSERT_TRUE(memory::KvStore((*kernel)->memory_substrate()->pool())
                      .set(kernel::shared_memory_namespace(), kernel::kGoalsDocumentKey, Json::array({goal})));
      (*kernel)->shutdown();
    }
    write_file(home_.path() / "data" / "artifacts" / core::sha256_hex(kArtifactText), kArtifactText);
    // The geolocation service is reached through a proxy of the test's own,
    // so "location_get" never leaves the machine; loopback goes direct.
    for (int i = 0; i < kGeoReplies; ++i) {
      geo_.enqueue_responder([](const RecordedRequest& request) {
        if (!request.path.starts_with("http://ip-api.com/json/")) return FakeOpenAiServer::json_reply(404, Json::object());
        return FakeOpenAiServer::json_reply(200, Json{{"status", "success"}, {"city", "Porchville"}, {"query", "203.0.113.9"}});
      });
    }
    const std::string proxy = "http://127.0.0.1:" + std::to_string(geo_.port());
    daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path(),
                                              std::vector<std::pair<std::string, std::string>>{
                                                  {"HTTP_PROXY", proxy},
                                                  {"http_proxy", proxy},
                                                  {"NO_PROXY", "127.0.0.1,localhost"},
                                                  {"no_proxy", "127.0.0.1,localhost"}});
    const auto port = daemon_->wait_until_serving();
    ASSERT_TRUE(port) << daemon_->error_output();
    port_ = *port;
  }

  FakeOpenAiServer search_;
};

TEST_F(DaemonToolOffer, EveryOfferedToolAnswersWhenCalled) {
  FakeOpenAiServer page;
  page.enqueue_status(200, "the page the agent reads");
  page.enqueue_status(200, "the page the agent keeps");
  search_.enqueue_json(Json{{"results", Json::array({Json{{"title", "Brooms"}, {"url", "https://brooms.example/"},
                                                           {"content", "Porch brooms compared."}}})}});
  // Shared with the responders, which may answer a late request of the
  // daemon (a session title, a delegated turn) after this body has ended.
  const auto model =
      std::make_shared<ScriptedCaller>("http://127.0.0.1:" + std::to_string(page.port()) + "/notes");
  for (std::size_t i = 0; i < model->replies_needed(); ++i) {
    provider_.enqueue_responder([model](const RecordedRequest& request) { return model->respond(request); });
  }
  const auto answers = http_exchange(
      port_, post_request("/api/agents/" + radur_ + "/message", "application/json", R"({"message":"Try everything."})"));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0].status, 200u) << answers[0].body;
  EXPECT_EQ(Json::parse(answers[0].body)["response"], "All done.");

  const std::vector<std::string> offered = model->offered();
  for (std::string_view expected : {"file_read", "file_write", "shell_exec", "process_start", "radur_list",
                                    "tool_load", "read_artifact"}) {
    EXPECT_NE(std::find(offered.begin(), offered.end(), expected), offered.end()) << expected;
  }
  for (std::string_view absent :
       {"memory_semantic_consolidate", "wiki_get", "browser_navigate", "channel_send", "text_to_speech"}) {
    EXPECT_EQ(std::find(offered.begin(), offered.end(), absent), offered.end()) << absent;
  }
  const auto planned = plan();
  const auto results = model->answers();
  for (const std::string& tool : offered) {
    const bool known = std::any_of(planned.begin(), planned.end(), [&](const auto& c) { return c.tool == tool; });
    EXPECT_TRUE(known) << "offered tool without a planned call: " << tool;
    const auto found = results.find(tool);
    ASSERT_NE(found, results.end()) << "never called: " << tool;
    const std::string& text = found->second;
    EXPECT_EQ(text.find("not found"), std::string::npos) << tool << ": " << text;
    EXPECT_EQ(text.find("unavailable"), std::string::npos) << tool << ": " << text;
    EXPECT_EQ(text.find("Permission denied"), std::string::npos) << tool << ": " << text;
  }
  // The calls did their work.
  EXPECT_NE(results.at("workflow_run").find(R"("output":"swept porch")"), std::string::npos) << results.at("workflow_run");
  EXPECT_NE(results.at("workflow_status").find(R"("workflow_name":"sweep")"), std::string::npos)
      << results.at("workflow_status");
  EXPECT_NE(results.at("file_read").find("1,2"), std::string::npos) << results.at("file_read");
  // The container tool reaches its handler, which finds the sandbox off.
  EXPECT_NE(results.at("docker_exec").find("Docker sandbox is disabled"), std::string::npos)
      << results.at("docker_exec");
  EXPECT_NE(results.at("read_artifact").find(kArtifactText), std::string::npos) << results.at("read_artifact");
  EXPECT_EQ(results.at("web_search"),
            "Search results for 'porch brooms':\n\n1. Brooms\n   URL: https://brooms.example/\n   Porch brooms compared.\n\n");
  EXPECT_NE(results.at("web_fetch_to_file").find(R"("bytes":24)"), std::string::npos) << results.at("web_fetch_to_file");
  ASSERT_EQ(search_.requests().size(), 1u);
  EXPECT_EQ(search_.requests()[0].target, "/search?q=porch%20brooms&format=json");
  EXPECT_NE(results.at("web_fetch").find("HTTP 200 OK\n\nthe page the agent reads"), std::string::npos)
      << results.at("web_fetch");
  EXPECT_NE(results.at("radur_kill").find("killed successfully"), std::string::npos) << results.at("radur_kill");
  EXPECT_NE(results.at("radur_spawn").find("Radur spawned successfully."), std::string::npos)
      << results.at("radur_spawn");
  EXPECT_EQ(results.at("task_complete"), "Task " + model->task() + " marked as completed.");
  EXPECT_NE(results.at("task_status").find("\"completed\""), std::string::npos) << results.at("task_status");
  EXPECT_EQ(results.at("memory_recall"), "\"swept\"");
  EXPECT_NE(results.at("goal_update").find("\"progress\": 40"), std::string::npos) << results.at("goal_update");
  EXPECT_TRUE(results.at("memory_semantic_add").starts_with("Stored 1 semantic memory:\n"))
      << results.at("memory_semantic_add");
  EXPECT_NE(results.at("memory_semantic_stats").find("\"preference\": 1"), std::string::npos)
      << results.at("memory_semantic_stats");
  EXPECT_EQ(results.at("memory_semantic_duplicates"), "No near-duplicate memories found in this agent's semantic memory.");
  EXPECT_EQ(results.at("memory_semantic_forget"),
            "No semantic memory '00000000-0000-4000-8000-000000000000' belongs to this agent — nothing was deleted. "
            "Run memory_semantic_search first to get a current id.");
  EXPECT_NE(results.at("location_get").find("\"city\": \"Porchville\""), std::string::npos)
      << results.at("location_get");
  EXPECT_NE(results.at("deliver_file").find("Download link: /api/uploads/"), std::string::npos)
      << results.at("deliver_file");
  EXPECT_NE(results.at("image_analyze").find("\"format\": \"svg\""), std::string::npos) << results.at("image_analyze");
  EXPECT_NE(results.at("media_describe").find("No vision-capable LLM provider configured"), std::string::npos)
      << results.at("media_describe");
  for (const char* tool : {"speech_to_text", "media_transcribe"}) {
    EXPECT_NE(results.at(tool).find("transcription provider"), std::string::npos) << tool << ": " << results.at(tool);
  }
  EXPECT_NE(results.at("canvas_present").find("\"canvas_id\""), std::string::npos) << results.at("canvas_present");
  EXPECT_TRUE(results.at("image_generate").starts_with("Error: Upstream error: Invalid request: Unknown media provider 'nowhere'"))
      << results.at("image_generate");
  EXPECT_NE(results.at("radur_send").find("Upstream error"), std::string::npos) << results.at("radur_send");
  for (const auto& [tool, capability] : {std::pair{"video_generate", "video_generation"},
                                         std::pair{"video_status", "video_generation"},
                                         std::pair{"music_generate", "music_generation"}}) {
    EXPECT_EQ(results.at(tool),
              std::string("Error: Upstream error: API key not set: No configured provider found for ") + capability)
        << tool;
  }
  // The system prompt sends the model only to memory tools it has.
  const std::string prompt = provider_.requests().at(0).json()["messages"][0]["content"].dump();
  EXPECT_NE(prompt.find("memory_list"), std::string::npos);
  EXPECT_EQ(prompt.find("memory_semantic_consolidate"), std::string::npos);
}

}  // namespace
}  // namespace corvexa::testing
