// Agents of the built daemon reaching one another through their own tools:
// a blocking "radur_send" answers with the other agent's reply, a chain of
// asynchronous delegations that comes back to its first agent (alpha ->
// beta -> alpha) meets the configured call depth, work handed over on the
// shared task board is claimed and completed by its assignee only, and each
// agent's key-value memory and knowledge graph are its own.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

using namespace std::chrono_literals;

// One step of the played model: a user message containing `trigger` is
// answered with a radur_send call of `arguments`.
struct Hop {
  std::string trigger;
  std::string arguments;
};

// The last message a request carries, as JSON text, and whether it is a
// tool's answer.
std::pair<std::string, bool> last_message(const RecordedRequest& request) {
  const Json body = request.json();
  const Json& messages = body["messages"];
  // A blocking turn's clock-time note follows the user's message; it is not
  // what the agent was asked.
  const auto is_time_note = [](const Json& m) {
    return m["role"] == "user" && m["content"].is_string() &&
           m["content"].get<std::string>().starts_with("[Current date/time: ");
  };
  const Json& last = messages.size() > 1 && is_time_note(messages.back()) ? messages[messages.size() - 2]
                                                                          : messages.back();
  const bool tool = last["role"] == "tool";
  return {last["content"].is_string() ? last["content"].get<std::string>() : last["content"].dump(), tool};
}

// The model every agent of these tests talks to: a tool answer is echoed
// back as the closing reply; a user message that holds a hop's trigger
// calls "radur_send"; anything else is answered plainly.
FakeOpenAiServer::Reply play(const std::vector<Hop>& hops, const RecordedRequest& request) {
  const auto [last, from_tool] = last_message(request);
  if (from_tool) return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("Heard: " + last));
  // Every message since the model last spoke: a finished delegation's
  // result can be handed into a turn after the message that started it.
  std::string text;
  const Json body = request.json();
  for (auto it = body["messages"].rbegin(); it != body["messages"].rend() && (*it)["role"] != "assistant"; ++it) {
    text += (*it)["content"].is_string() ? (*it)["content"].get<std::string>() : (*it)["content"].dump();
  }
  for (const Hop& hop : hops) {
    if (text.find(hop.trigger) == std::string::npos) continue;
    return FakeOpenAiServer::json_reply(
        200, FakeOpenAiServer::chat_completion("", {{"call-" + hop.trigger, "radur_send", hop.arguments}}));
  }
  return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("Blue."));
}

class DaemonKernelTools : public AgentDaemonTest {
 protected:
  // `config` holds top-level keys and tables; `approval` the keys of the
  // [approval] table (by default nothing waits for a person).
  void start(std::string_view config, std::string_view approval = "require_approval = []") {
    // Folding of old tool results is off: these long sessions of scripted
    // turns would otherwise spend a reply meant for a turn on a fold.
    write_file(home_.path() / "config.toml", std::string(config) + "\n[approval]\n" + std::string(approval) +
                                                 "\n[tool_results]\nhistory_fold_after_turns = 0\n");
    std::vector<types::RadurManifest> agents;
    for (const char* name : {"alpha", "beta"}) {
      auto manifest = agent_manifest(name);
      manifest.capabilities.tools = {"*"};
      // Room for every tool's schema and a long session: no compaction call
      // takes a reply the script meant for a turn.
      manifest.model.context_window = 200'000;
      agents.push_back(std::move(manifest));
    }
    start_with_agents(std::move(agents));
  }

  void script(std::vector<Hop> hops, std::size_t replies) {
    for (std::size_t i = 0; i < replies; ++i) {
      provider_.enqueue_responder([hops](const RecordedRequest& request) { return play(hops, request); });
    }
  }

  // `from` adds keys to the body (a chat sender and its channel, say).
  WireResponse message(std::size_t agent, std::string_view text, const Json& from = Json::object()) {
    Json body = from;
    body["message"] = text;
    const auto answers = http_exchange(
        port_, post_request("/api/agents/" + ids_.at(agent) + "/message", "application/json", body.dump()));
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? WireResponse{} : answers[0];
  }
  WireResponse message_alpha(std::string_view text) { return message(0, text); }

  // One turn of agent `agent` in which the model calls `tool` with
  // `arguments` once; answers what the tool answered.
  std::string call_tool(std::size_t agent, const std::string& tool, const std::string& arguments,
                        const Json& from = Json::object()) {
    provider_.enqueue_chat("", {{"call-" + tool, tool, arguments}});
    script({}, 1);
    const auto answer = message(agent, "use " + tool, from);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    if (answer.status != 200u) return {};
    const std::string reply = Json::parse(answer.body)["response"].get<std::string>();
    EXPECT_TRUE(reply.starts_with("Heard: ")) << reply;
    return reply.substr(std::min<std::size_t>(reply.size(), 7));
  }
};

TEST_F(DaemonKernelTools, BlockingSendAnswersWithTheOtherAgentsReply) {
  start("");
  script({{"ask beta", R"({"radur_id":"beta","message":"What colour is the sky?","async":false})"},
          {"ask myself", R"({"radur_id":")" + ids_.at(0) + R"(","message":"hello"})"}},
         6);
  const auto answer = message_alpha("ask beta");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(Json::parse(answer.body)["response"], "Heard: Blue.");
  const auto requests = provider_.requests();
  ASSERT_EQ(requests.size(), 3u) << "alpha's call, beta's turn, alpha's closing reply";
  EXPECT_NE(last_message(requests[1]).first.find("What colour is the sky?"), std::string::npos);

  // A message to the agent's own id is refused before any turn starts.
  const auto self = message_alpha("ask myself");
  ASSERT_EQ(self.status, 200u) << self.body;
  EXPECT_EQ(Json::parse(self.body)["response"],
            "Heard: Error: Invalid parameter 'radur_id': radur_send: an agent cannot send a message to itself");
  EXPECT_EQ(provider_.requests().size(), 5u);
}

TEST_F(DaemonKernelTools, DelegationChainBackToTheCallerMeetsTheDepthLimit) {
  start("max_radur_call_depth = 2");
  // The deepest hop a turn was asked for wins: a finished delegation's
  // result can be handed into a later turn beside that turn's own message.
  script({{"hop two", R"({"radur_id":"beta","message":"hop three"})"},
          {"hop one", R"({"radur_id":"alpha","message":"hop two"})"},
          {"start chain", R"({"radur_id":"beta","message":"hop one"})"}},
         16);
  const auto answer = message_alpha("start chain");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const std::string reply = Json::parse(answer.body)["response"].get<std::string>();
  EXPECT_NE(reply.find(R"("status":"delegated")"), std::string::npos) << reply;

  // alpha (depth 0) delegates to beta (1), which delegates back to alpha
  // (2): that turn may send no further. Finished delegations also reach
  // their callers' sessions, so a refusal may sit before a later message of
  // the same request: every message of every request is looked at.
  const auto refusal_seen = [this] {
    for (const auto& request : provider_.requests()) {
      const Json body = request.json();
      for (const auto& m : body["messages"]) {
        if (m["role"] == "tool" && m["content"].is_string() &&
            m["content"].get<std::string>().find("Inter-agent call depth exceeded (max 2)") != std::string::npos) {
          return true;
        }
      }
    }
    return false;
  };
  bool refused = false;
  for (std::size_t seen = 1; !(refused = refusal_seen()) && provider_.wait_for_requests(seen + 1, 60s); ++seen) {
  }
  EXPECT_TRUE(refused) << "no turn met the depth limit";
  for (const auto& request : provider_.requests()) {
    const Json body = request.json();
    for (const auto& m : body["messages"]) {
      if (m["role"] != "user" || !m["content"].is_string()) continue;
      EXPECT_EQ(m["content"].get<std::string>().find("hop three"), std::string::npos) << "the third hop was sent";
    }
  }
}

// Blocking sends nest: with the default limit of five, a0 -> a1 -> ... ->
// a5 is allowed and the sixth send, made by a5, is refused before the
// kernel is asked; each caller hears the answer of the one it called.
TEST_F(DaemonKernelTools, TheSixthNestedBlockingSendIsRefused) {
  write_file(home_.path() / "config.toml", "[approval]\nrequire_approval = []\n");
  std::vector<types::RadurManifest> agents;
  std::vector<Hop> hops;
  for (int i = 0; i < 6; ++i) {
    auto manifest = agent_manifest("a" + std::to_string(i));
    manifest.capabilities.tools = {"*"};
    manifest.model.context_window = 200'000;
    agents.push_back(std::move(manifest));
    hops.push_back({"relay " + std::to_string(i),
                    R"({"radur_id":"a)" + std::to_string(i + 1) + R"(","message":"relay )" + std::to_string(i + 1) +
                        R"(","async":false})"});
  }
  start_with_agents(std::move(agents));
  script(hops, 12);
  const auto answer = message(0, "relay 0");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  std::string expected;
  for (int i = 0; i < 6; ++i) expected += "Heard: ";
  expected +=
      "Error: Permission denied: Inter-agent call depth exceeded (max 5). A->B->C chain is too deep. Use the task "
      "queue instead.";
  EXPECT_EQ(Json::parse(answer.body)["response"], expected);
  EXPECT_EQ(provider_.requests().size(), 12u) << "two model calls for each of the six turns";
}

// A message that carries a credential never leaves its agent, in either
// mode; the conversation key is screened the same way.
TEST_F(DaemonKernelTools, ASendCarryingASecretIsRefused) {
  start("");
  const std::string secret = "sk-proj-4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a";
  const struct {
    std::string arguments;
    std::string field;
  } cases[] = {
      {R"({"radur_id":"beta","message":"use api_key=)" + secret + R"(","async":false})",
       "message"},
      {R"({"radur_id":"beta","message":"use api_key=)" + secret + R"("})", "message"},
      {R"({"radur_id":"beta","message":"hello","conversation_key":"token=)" + secret + R"(","async":false})",
       "conversation_key"},
  };
  for (const auto& c : cases) {
    provider_.enqueue_chat("", {{"call-send", "radur_send", c.arguments}});
    script({}, 1);
    const auto answer = message_alpha("send it");
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const std::string reply = Json::parse(answer.body)["response"].get<std::string>();
    EXPECT_EQ(reply, "Heard: Error: Permission denied: Taint violation (" + c.field +
                         "): taint violation: label 'Secret' from source 'llm_tool_call' is not allowed to reach sink "
                         "'radur_message'");
  }
  EXPECT_EQ(provider_.requests().size(), 6u) << "beta never ran";
}

TEST_F(DaemonKernelTools, TaskBoardHandsWorkToItsAssignee) {
  // The tools alone move the task here: no built-in wake turn takes a reply
  // scripted for them.
  start("[task_board]\nassignee_wake = false");
  const std::string posted =
      call_tool(0, "task_post", R"({"title":"Water the plants","description":"Twice a week.","assigned_to":"beta"})");
  ASSERT_TRUE(posted.starts_with("Task created with ID: ")) << posted;
  const std::string task = posted.substr(22);

  const Json claimed = Json::parse(call_tool(1, "task_claim", "{}"));
  EXPECT_EQ(claimed["id"], task);
  EXPECT_EQ(claimed["status"], "in_progress");
  EXPECT_EQ(claimed["assigned_to"], ids_.at(1)) << "a claim by name stores the claimer's id";
  EXPECT_EQ(claimed["created_by"], ids_.at(0));
  EXPECT_EQ(call_tool(1, "task_claim", "{}"), "No tasks available.");

  // Only the agent holding the task completes it.
  const std::string done = R"({"task_id":")" + task + R"(","result":"Watered."})";
  EXPECT_EQ(call_tool(0, "task_complete", done),
            "Error: Upstream error: Task " + task + " is claimed by another agent (" + ids_.at(1) + ")");
  EXPECT_EQ(call_tool(1, "task_complete", done), "Task " + task + " marked as completed.");

  const Json status = Json::parse(call_tool(0, "task_status", R"({"task_id":")" + task + R"("})"));
  EXPECT_EQ(status["status"], "completed");
  EXPECT_EQ(status["result"], "Watered.");
  EXPECT_EQ(status["title"], "Water the plants");
  EXPECT_TRUE(status["completed_at"].is_string()) << status;
  const Json listed = Json::parse(call_tool(0, "task_list", R"({"status":"completed"})"));
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0]["id"], task);

  const struct {
    std::string tool;
    std::string arguments;
    std::string answer;
  } refusals[] = {
      {"task_post", R"({"title":"  ","description":"x"})",
       "Error: Invalid parameter 'title': must not be empty or whitespace"},
      {"task_post", R"({"title":"x","description":"y","assigned_to":"nobody"})",
       "Error: Upstream error: Radur not found: nobody"},
      {"task_status", R"({"task_id":"no-such-task"})", "Task 'no-such-task' not found."},
      {"task_list", R"({"status":"pending"})", "No tasks found."},
  };
  for (const auto& r : refusals) EXPECT_EQ(call_tool(0, r.tool, r.arguments), r.answer) << r.arguments;
}

TEST_F(DaemonKernelTools, KeyValueMemoryIsEachAgentsOwn) {
  start("");
  EXPECT_EQ(call_tool(0, "memory_store", R"({"key":"user.colour","value":{"sky":"blue"}})"),
            "Stored value under key 'user.colour'.");
  EXPECT_EQ(call_tool(0, "memory_recall", R"({"key":"user.colour"})"), "{\n  \"sky\": \"blue\"\n}");
  EXPECT_EQ(call_tool(0, "memory_recall", R"({"key":"user_col"})"),
            "No value found for key 'user_col'. Closest keys in this agent's key/value memory: 'user.colour'. Use "
            "memory_list to see every key in this scope, or memory_semantic_search for meaning-based lookup.");
  EXPECT_EQ(call_tool(0, "memory_list", "{}"), "[\n  \"user.colour\"\n]");
  EXPECT_TRUE(call_tool(1, "memory_recall", R"({"key":"user.colour"})").starts_with(
      "No value found for key 'user.colour'. (Searched this agent's key/value memory"))
      << "another agent's memory is out of reach";
  EXPECT_EQ(call_tool(1, "memory_list", "{}"), "No entries found in this agent's memory.");
  EXPECT_EQ(call_tool(0, "memory_store", R"({"key":"a b","value":1})"),
            "Error: Invalid parameter 'key': Memory key contains invalid characters (allowed: alphanumeric, _, -, .)");
}

// Each chat sender has a key space of its own inside the agent's memory:
// one key holds a value per sender, a miss suggests only the sender's own
// keys, and a turn that names no sender sees none of them.
TEST_F(DaemonKernelTools, EachChatSenderHasAKeySpaceOfItsOwn) {
  start("");
  const Json ann{{"sender_id", "tg-1"}, {"channel_type", "telegram"}};
  const Json bob{{"sender_id", "tg-2"}, {"channel_type", "telegram"}};
  EXPECT_EQ(call_tool(0, "memory_store", R"({"key":"city","value":"Oslo"})", ann), "Stored value under key 'city'.");
  EXPECT_EQ(call_tool(0, "memory_store", R"({"key":"city.old","value":"Lima"})", bob),
            "Stored value under key 'city.old'.");
  EXPECT_EQ(call_tool(0, "memory_recall", R"({"key":"city"})", ann), "\"Oslo\"");
  EXPECT_EQ(call_tool(0, "memory_list", "{}", ann), "[\n  \"city\"\n]");
  EXPECT_EQ(call_tool(0, "memory_recall", R"({"key":"city"})", bob),
            "No value found for key 'city'. Closest keys in this agent's key/value memory: 'city.old'. Use "
            "memory_list to see every key in this scope, or memory_semantic_search for meaning-based lookup.");
  EXPECT_TRUE(call_tool(0, "memory_recall", R"({"key":"city"})").starts_with(
      "No value found for key 'city'. (Searched this agent's key/value memory"));
  EXPECT_EQ(call_tool(0, "memory_list", "{}"), "No entries found in this agent's memory.");
}

TEST_F(DaemonKernelTools, TheMemoryToolsAndTheKeyValueRoutesShareOneStore) {
  start("");
  const std::string base = "/api/memory/agents/" + ids_.at(0) + "/kv";
  const auto send = [&](std::string_view method, const std::string& path, std::string_view body) {
    const auto answers = http_exchange(port_, body_request(method, path, "application/json", body));
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? WireResponse{} : answers[0];
  };
  EXPECT_EQ(call_tool(0, "memory_store", R"({"key":"user.colour","value":{"sky":"blue"}})"),
            "Stored value under key 'user.colour'.");
  WireResponse got = send("GET", base + "/user.colour", "");
  EXPECT_EQ(got.status, 200u);
  EXPECT_EQ(got.body, R"({"key":"user.colour","value":{"sky":"blue"}})");

  WireResponse put = send("PUT", base + "/user.name", R"({"value":"Ada"})");
  EXPECT_EQ(put.status, 200u) << put.body;
  EXPECT_EQ(put.body, R"({"status":"stored","key":"user.name"})");
  EXPECT_EQ(call_tool(0, "memory_recall", R"({"key":"user.name"})"), "\"Ada\"");
  EXPECT_EQ(send("GET", base, "").body,
            R"({"kv_pairs":[{"key":"user.colour","value":{"sky":"blue"}},{"key":"user.name","value":"Ada"}]})");

  EXPECT_EQ(send("DELETE", base + "/user.name", "").status, 204u);
  EXPECT_EQ(send("GET", base + "/user.name", "").status, 404u);
  EXPECT_EQ(send("GET", "/api/memory/agents/not-an-id/kv/user.name", "").status, 400u);
}

TEST_F(DaemonKernelTools, KnowledgeGraphIsEachAgentsOwn) {
  start("");
  EXPECT_TRUE(call_tool(0, "knowledge_add_entity", R"({"name":" Alice ","entity_type":"PERSON"})")
                  .starts_with("Entity 'Alice' added with ID: "));
  EXPECT_TRUE(call_tool(0, "knowledge_add_entity", R"({"name":"Acme","entity_type":"organization"})")
                  .starts_with("Entity 'Acme' added with ID: "));
  EXPECT_TRUE(call_tool(0, "knowledge_add_relation",
                        R"({"source":"Alice","relation":"works_at","target":"Acme","confidence":0.9})")
                  .starts_with("Relation 'Alice' --[works_at]--> 'Acme' added with ID: "));
  EXPECT_EQ(call_tool(0, "knowledge_query", R"({"source":"Alice"})"),
            "Found 1 match(es) (showing 1):\n\n  Alice (Person) --[WorksAt (90%)]--> Acme (Organization)");
  EXPECT_EQ(call_tool(1, "knowledge_query", R"({"source":"Alice"})"), "No matching knowledge graph entries found.");
  EXPECT_EQ(call_tool(0, "knowledge_query", "{}"),
            "Error: Invalid parameter 'source/target/relation': at least one of 'source', 'target', or 'relation' "
            "is required");
}

// A chat user's memory rules bind the key-value tools to the namespace of
// that sender.
TEST_F(DaemonKernelTools, AUsersMemoryRulesBindTheKeyValueTools) {
  start(R"(
[[users]]
name = "alice"
role = "admin"
memory_access = { readable_namespaces = ["kv:*"], writable_namespaces = [] }

[users.channel_bindings]
telegram = "tg-1"
)");
  const Json alice{{"sender_id", "tg-1"}, {"channel_type", "telegram"}};
  EXPECT_EQ(call_tool(0, "memory_store", R"({"key":"k","value":1})", alice),
            "Error: Permission denied: Access denied: your user policy does not permit this memory operation on "
            "namespace 'kv:tg-1' (memory namespace 'kv:tg-1' is not writable for the current user).");
  EXPECT_EQ(call_tool(0, "memory_list", "{}", alice), "No entries found in this agent's memory.");
}

// The new tools are offered and run under the operators' rules like every
// other tool: a denied pattern refuses the call, and a tool that needs a
// person's approval is parked until one decides.
TEST_F(DaemonKernelTools, TheOperatorsRulesGovernTheNewTools) {
  start("[tool_policy]\nglobal_rules = [{pattern = \"task_*\", effect = \"deny\"}]\n",
        "require_approval = [\"radur_send\"]\ntimeout_secs = 60");
  EXPECT_TRUE(call_tool(0, "task_post", R"({"title":"t","description":"d"})").starts_with("Permission denied"));

  provider_.enqueue_chat("", {{"call-send", "radur_send", R"({"radur_id":"beta","message":"Secret plan?","async":false})"}});
  script({}, 1);
  auto reply = std::async(std::launch::async, [this] { return message(0, "ask beta"); });
  std::string pending;
  for (int i = 0; i < 600 && pending.empty(); ++i) {
    const auto listed = http_get(port_, "/api/approvals");
    if (listed.status == 200u) {
      const Json body = Json::parse(listed.body);
      for (const auto& item : body["approvals"]) {
        if (item["status"] == "pending") {
          EXPECT_EQ(item["tool_name"], "radur_send");
          pending = item["id"].get<std::string>();
        }
      }
    }
    if (pending.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(pending.empty()) << daemon_->error_output();
  const auto rejected =
      http_exchange(port_, post_request("/api/approvals/" + pending + "/reject", "application/json", "{}"));
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].status, 200u) << rejected[0].body;
  ASSERT_EQ(reply.wait_for(90s), std::future_status::ready);
  const auto answer = reply.get();
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const auto requests = provider_.requests();
  for (const auto& request : requests) {
    EXPECT_NE(last_message(request).first, "Secret plan?") << "beta never ran";
  }
  // The model's next request carries the refusal as the call's result.
  bool refused = false;
  const Json last = requests.back().json();
  for (const auto& m : last["messages"]) {
    refused = refused || (m["role"] == "tool" && m["content"] == "Tool 'radur_send' was denied by human operator.");
  }
  EXPECT_TRUE(refused) << requests.back().body;
}

}  // namespace
}  // namespace corvexa::testing
