// The event road through the built daemon: triggers registered over HTTP
// fire on kernel events (a posted task, a wake hook) and their turns reach
// the provider; a trigger fed by its own agent's writes stops at the depth
// limit; the inbound hooks refuse what they must; the agent's token limits
// refuse the turn that would pass them.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "core/fs.h"
#include "core/json.h"
#include "core/log.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

// The config file holds only the name of this variable; the token itself reaches the daemon
// through its environment.
constexpr std::string_view kTokenEnv = "E2E_HOOK_TOKEN";
const std::string kToken(40, 't');

class DaemonEvents : public AgentDaemonTest {
 protected:
  // Call it inside ASSERT_NO_FATAL_FAILURE: a fatal failure in a helper leaves only the helper,
  // and the test would go on without a daemon. `extra_config` lands right behind the webhook keys,
  // so it has to open with a section header of its own, or its keys would join [webhook_triggers].
  void start_hooks(types::RadurManifest manifest, std::string_view extra_config = {}) {
    write_file(home_.path() / "config.toml",
               "[webhook_triggers]\nenabled = true\ntoken_env = \"" + std::string(kTokenEnv) +
                   "\"\nmax_payload_bytes = 2048\n" + std::string(extra_config));
    start_with(std::move(manifest), {{std::string(kTokenEnv), kToken}});
  }

  WireResponse send(std::string_view method, const std::string& path, const std::string& body,
                    std::string_view headers = {}) {
    const auto answers = http_exchange(port_, body_request(method, path, "application/json", body, headers));
    // With no answer at all the caller gets a blank response to compare instead of an index past
    // the end.
    return answers.empty() ? WireResponse{} : answers[0];
  }

  WireResponse wake(const std::string& body, std::string_view headers) { return send("POST", "/hooks/wake", body, headers); }

  // The closing CRLF lets tests append further header lines directly, as they do with the
  // timestamp and the nonce.
  static std::string bearer(const std::string& token) { return "Authorization: Bearer " + token + "\r\n"; }

  // Whether a request the provider received carries `text`.
  bool provider_saw(const std::string& text) {
    // A triggered turn runs on its own time after the HTTP answer, so this polls: 300 rounds of 50
    // ms, about 15 seconds, ending at the first match. Each round searches the requests from the
    // start, so `text` must be something that no earlier request could hold.
    for (int i = 0; i < 300; ++i) {
      for (const auto& request : provider_.requests()) {
        if (request.body.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(DaemonEvents, AWakeHookFiresATriggerWhoseTurnReachesTheProvider) {
  ASSERT_NO_FATAL_FAILURE(start_hooks(agent_manifest("watcher")));
  // Queued before the wake, because the turn may reach the provider as soon as the hook is
  // accepted.
  provider_.enqueue_chat("Noted.");
  // The substring has to occur in the wake text sent below. `{{event}}` is replaced by the
  // daemon's description of the event, so the prompt to look for begins "Something happened:
  // Custom event: type=webhook.wake".
  const Json trigger = {{"radur_id", radur_},
                        {"pattern", {{"content_match", {{"substring", "deploy finished"}}}}},
                        {"prompt_template", "Something happened: {{event}}"},
                        {"cooldown_secs", 0}};
  const WireResponse created = send("POST", "/api/triggers", trigger.dump());
  ASSERT_EQ(created.status, 201u) << created.body;
  const std::string id = Json::parse(created.body)["trigger_id"];

  const WireResponse accepted = wake(R"({"text":"deploy finished on prod"})", bearer(kToken));
  ASSERT_EQ(accepted.status, 200u) << accepted.body;
  // The request named no mode, so "now" is the default showing in the answer.
  EXPECT_EQ(Json::parse(accepted.body), Json::parse(R"({"status":"accepted","mode":"now"})"));
  // This wait also puts the next check in order: once the prompt is at the provider the trigger
  // has fired, and its count can be read.
  EXPECT_TRUE(provider_saw("Something happened: Custom event: type=webhook.wake"));

  const Json view = Json::parse(http_get(port_, "/api/triggers/" + id).body);
  EXPECT_EQ(view["fire_count"], 1);
  EXPECT_EQ(view["pattern"], Json::parse(R"({"content_match":{"substring":"deploy finished"}})"));
  const Json listed = Json::parse(http_get(port_, "/api/triggers?radur_id=" + radur_).body);
  EXPECT_EQ(listed["total"], 1);

  // An explicit null is not the same as leaving the field out: it clears the cooldown of 0 set at
  // creation, and the answer shows null where a 0 would mean the field was ignored.
  const WireResponse patched = send("PATCH", "/api/triggers/" + id, R"({"enabled":false,"cooldown_secs":null})");
  ASSERT_EQ(patched.status, 200u) << patched.body;
  EXPECT_EQ(Json::parse(patched.body)["enabled"], false);
  EXPECT_TRUE(Json::parse(patched.body)["cooldown_secs"].is_null());
  EXPECT_EQ(Json::parse(send("DELETE", "/api/triggers/" + id, "").body)["status"], "removed");
  // Deleting twice is no error to the caller; the status text alone tells the two cases apart.
  EXPECT_EQ(Json::parse(send("DELETE", "/api/triggers/" + id, "").body)["status"], "already-deleted");
}

TEST_F(DaemonEvents, APostedTaskWakesItsAssignee) {
  ASSERT_NO_FATAL_FAILURE(start_hooks(agent_manifest("planner")));
  // No trigger is registered in this test. The assignment by name is enough to wake the agent, and
  // the id in the 201 answer completes the text expected in its prompt.
  provider_.enqueue_chat("On it.");
  const WireResponse posted =
      send("POST", "/api/tasks", R"({"title":"Sort the mail","description":"","assigned_to":"planner"})");
  ASSERT_EQ(posted.status, 201u) << posted.body;
  const std::string task = Json::parse(posted.body)["id"];
  EXPECT_TRUE(provider_saw("[TASK BOARD] Task " + task + " was assigned to you"));
}

TEST_F(DaemonEvents, TriggerRoutesRefuseBadInput) {
  ASSERT_NO_FATAL_FAILURE(start_hooks(agent_manifest("watcher")));
  struct Case {
    Json body;
    unsigned status;
    std::string message;
  };
  // Well formed but held by no agent, so it passes the format check that "x" fails and gets 404
  // instead of 400.
  const std::string ghost = "00000000-0000-4000-8000-000000000009";
  // Each body breaks one rule, and the whole message is compared, so the wording is part of the
  // contract. The id is judged first: "x" without a pattern is reported as an invalid id. A null
  // pattern counts as present but invalid, unlike a missing one, and 257 characters is one past
  // the limit.
  const Case cases[] = {
      {Json::object(), 400, "Missing 'radur_id'"},
      {{{"radur_id", "x"}}, 400, "Invalid radur_id"},
      {{{"radur_id", radur_}}, 400, "Missing 'pattern'"},
      {{{"radur_id", radur_}, {"pattern", nullptr}}, 400, "Invalid trigger pattern"},
      {{{"radur_id", radur_}, {"pattern", "all"}, {"session_mode", "sticky"}},
       400,
       "Invalid 'session_mode': 'sticky' (expected 'persistent' or 'new')"},
      {{{"radur_id", radur_}, {"pattern", "all"}, {"workflow_id", std::string(257, 'w')}},
       400,
       "workflow_id too long (257 chars, max 256)"},
      {{{"radur_id", ghost}, {"pattern", "all"}}, 404, "Radur not found: " + ghost},
  };
  for (const Case& c : cases) {
    const WireResponse answer = send("POST", "/api/triggers", c.body.dump());
    EXPECT_EQ(answer.status, c.status) << c.body.dump() << " -> " << answer.body;
    EXPECT_EQ(Json::parse(answer.body)["message"], c.message) << c.body.dump();
  }
  // The bare string is a short form: the daemon accepts it and shows it back as an object whose
  // assignee_match is null.
  const WireResponse task = send("POST", "/api/triggers", Json{{"radur_id", radur_}, {"pattern", "task_posted"}}.dump());
  ASSERT_EQ(task.status, 201u) << task.body;
  const Json view = Json::parse(http_get(port_, "/api/triggers/" + std::string(Json::parse(task.body)["trigger_id"])).body);
  EXPECT_EQ(view["pattern"], Json::parse(R"({"task_posted":{"assignee_match":null}})"));
  // Text that cannot be an id is a bad request, not an unknown trigger.
  EXPECT_EQ(http_get(port_, "/api/triggers/nope").status, 400u);
}

TEST_F(DaemonEvents, HooksRefuseBadTokensReplaysAndLargeBodies) {
  ASSERT_NO_FATAL_FAILURE(start_hooks(agent_manifest("watcher")));
  const std::string ok = R"({"text":"ping"})";
  struct Case {
    std::string body;
    std::string headers;
    unsigned status;
  };
  // The first four fail on the token: none, a wrong one of equal length, a lower-case scheme, and
  // a second space. The header must therefore be "Bearer ", then the token, exactly. The rest
  // carry the right token: a text of 3000 characters passes the 2048-byte limit, "text" is
  // missing, `\t` decodes to a control character inside the text, and the timestamp is long past.
  const Case cases[] = {
      {ok, "", 401},
      {ok, bearer(std::string(40, 'x')), 401},
      {ok, "Authorization: bearer " + kToken + "\r\n", 401},
      {ok, "Authorization: Bearer  " + kToken + "\r\n", 401},
      {R"({"text":")" + std::string(3000, 'a') + R"("})", bearer(kToken), 413},
      {R"({"mode":"now"})", bearer(kToken), 422},
      {R"({"text":"a\tb"})", bearer(kToken), 400},
      {ok, bearer(kToken) + "X-Webhook-Timestamp: 1000\r\n", 409},
  };
  for (const Case& c : cases) {
    const WireResponse answer = wake(c.body, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.headers << c.body.substr(0, 40) << " -> " << answer.body;
  }
  // The token is right both times, so the 409 on the second call can come only from the nonce
  // having been used already.
  const std::string nonce = bearer(kToken) + "X-Webhook-Nonce: n-1\r\n";
  EXPECT_EQ(wake(ok, nonce).status, 200u);
  const WireResponse replayed = wake(ok, nonce);
  EXPECT_EQ(replayed.status, 409u) << replayed.body;
  EXPECT_EQ(wake(ok, "").status, 401u);
  const WireResponse unauthorized = wake(ok, "");
  // A 401 has to name the scheme the client should use, which HTTP does through this header.
  EXPECT_EQ(unauthorized.header("www-authenticate"), "Bearer realm=\"corvexa-webhook\"");
  EXPECT_EQ(Json::parse(unauthorized.body)["message"], "Invalid or missing webhook token") << unauthorized.body;
}

TEST_F(DaemonEvents, SwitchedOffHooksAnswerNotFound) {
  // Started with `start_with`, so the config is never given a webhook section. The token is still
  // set and sent correctly, which leaves the missing switch as the cause of the 404.
  ASSERT_NO_FATAL_FAILURE(start_with(agent_manifest("watcher"), {{std::string(kTokenEnv), kToken}}));
  const WireResponse off = wake(R"({"text":"ping"})", bearer(kToken));
  EXPECT_EQ(off.status, 404u);
  EXPECT_EQ(Json::parse(off.body)["message"], "Webhook triggers are not enabled") << off.body;
  EXPECT_EQ(send("POST", "/hooks/radur", R"({"message":"hi"})", bearer(kToken)).status, 404u);
}

TEST_F(DaemonEvents, TheAgentHookRunsOneTurn) {
  ASSERT_NO_FATAL_FAILURE(start_hooks(agent_manifest("helper")));
  provider_.enqueue_chat("Hello from helper.");
  // Unlike the wake hook, this one answers only after the turn, with the model's text in the body.
  const WireResponse answer = send("POST", "/hooks/radur", R"({"message":"hi","radur":"helper"})", bearer(kToken));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json body = Json::parse(answer.body);
  EXPECT_EQ(body["status"], "completed");
  EXPECT_EQ(body["radur_id"], radur_);
  EXPECT_EQ(body["response"], "Hello from helper.");
  // Names are compared with case: "Helper" does not find "helper".
  const WireResponse unknown = send("POST", "/hooks/radur", R"({"message":"hi","radur":"Helper"})", bearer(kToken));
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(Json::parse(unknown.body)["message"], "Agent 'Helper' not found") << unknown.body;
  EXPECT_EQ(send("POST", "/hooks/radur", R"({"message":"hi","timeout_secs":9})", bearer(kToken)).status, 400u);
}

TEST_F(DaemonEvents, TheBurstLimitRefusesTheTurnThatWouldPassIt) {
  auto manifest = agent_manifest("thrifty");
  manifest.resources.max_llm_tokens_per_hour = 1000;  // 200 a minute
  ASSERT_NO_FATAL_FAILURE(start_with(std::move(manifest)));
  FakeOpenAiServer::Usage usage;
  // 250 prompt and 50 completion tokens make 300, already past the 200 a minute. The first turn
  // still passes, because nothing was on record when it was checked and its usage is known only
  // from the reply. The second finds the 300 and is refused.
  usage.prompt_tokens = 250;
  usage.completion_tokens = 50;
  provider_.enqueue_chat("First.", {}, usage);
  const std::string path = "/api/agents/" + radur_ + "/message";
  const WireResponse first = send("POST", path, R"({"message":"one"})");
  ASSERT_EQ(first.status, 200u) << first.body;
  const WireResponse second = send("POST", path, R"({"message":"two"})");
  EXPECT_NE(second.status, 200u);
  EXPECT_NE(second.body.find("Token burst limit would be exceeded: 300 tokens already in the last minute (max 200/min)"),
            std::string::npos)
      << second.body;
  // The refusal has to come before the model is called, so the provider saw the first turn only.
  EXPECT_EQ(provider_.turn_requests().size(), 1u);
}

// A trigger that matches what its own agent's turn writes would wake that
// agent again and again; the chain must stop at `[triggers] max_depth`,
// although each tool of a turn runs on a thread of its own.
struct SelfFeedingChain {
  std::string label;
  std::string tool;
  std::string arguments;
  // Has to match the event that the tool's own write causes; otherwise the chain ends after its
  // first turn and never meets the limit.
  Json pattern;
  bool started_by_wake;        // else by a message to the agent
  // A wake comes from outside a turn: it fires turn 1, whose write fires turn 2, whose write is
  // dropped, so 2 turns. A message starts turn 1 without the trigger: its write fires turn 2, that
  // one's fires turn 3, and the third write is dropped, so 3 turns. The trigger fires twice either
  // way.
  std::size_t expected_turns;  // with max_depth 2
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of the type.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const SelfFeedingChain& chain, std::ostream* out) { *out << chain.label; }

class DaemonTriggerChain : public DaemonEvents, public ::testing::WithParamInterface<SelfFeedingChain> {};

// The model: a turn's opening request calls the chain's tool, the request
// that brings its answer ends the turn; other requests (titles) get a text.
FakeOpenAiServer::Reply chain_model(const RecordedRequest& request, const SelfFeedingChain& chain) {
  const Json body = request.json();
  // The emptiness test comes first because `back()` on an empty array is undefined.
  const bool answered = !body["messages"].empty() && body["messages"].back()["role"] == "tool";
  if (!body.contains("tools") || answered) return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("Done."));
  // The call id ends in the length of the request, so requests of different length get different
  // ids without a counter shared between calls.
  return FakeOpenAiServer::json_reply(
      200, FakeOpenAiServer::chat_completion("", {{"call_" + std::to_string(request.body.size()), chain.tool, chain.arguments}}));
}

TEST_P(DaemonTriggerChain, StopsAtTheDepthLimit) {
  const SelfFeedingChain& chain = GetParam();
  auto manifest = agent_manifest("looper");
  manifest.capabilities.tools = {chain.tool};
  manifest.metadata["lazy_tools"] = false;
  // The low limit keeps the chain short enough to count, and the empty approval list lets the tool
  // run unattended.
  ASSERT_NO_FATAL_FAILURE(start_hooks(std::move(manifest), "\n[triggers]\nmax_depth = 2\n\n[approval]\nrequire_approval = []\n"));
  // A function answers in place of queued replies, as the number of requests is not fixed
  // beforehand. It captures `chain` by value, so the provider's copy does not hang on a reference
  // from this test.
  provider_.serve_unscripted([chain](const RecordedRequest& request) { return chain_model(request, chain); });
  // A cooldown of 0 matters here: with a longer one the pause, and not the depth limit, could be
  // what stops the chain.
  const Json trigger = {{"radur_id", radur_}, {"pattern", chain.pattern}, {"prompt_template", "Again: {{event}}"},
                        {"cooldown_secs", 0}};
  const WireResponse created = send("POST", "/api/triggers", trigger.dump());
  ASSERT_EQ(created.status, 201u) << created.body;
  const std::string id = Json::parse(created.body)["trigger_id"];

  if (chain.started_by_wake) {
    // The text contains the same "loop.ping" that the tool later publishes, so one trigger matches
    // both the outside start and the agent's own events.
    ASSERT_EQ(wake(R"({"text":"loop.ping"})", bearer(kToken)).status, 200u);
  } else {
    const WireResponse sent = send("POST", "/api/agents/" + radur_ + "/message", R"({"message":"Start."})");
    ASSERT_EQ(sent.status, 200u) << sent.body;
  }
  // The dropped event leaves its trace in the daemon's log, so the file is read again every 100 ms
  // for up to a minute. A file that cannot be read yet counts as empty text and is simply tried
  // again.
  bool limited = false;
  for (int i = 0; i < 600 && !limited; ++i) {
    const std::string log =
        core::read_file(home_.path() / "logs" / std::string(core::log::kDefaultLogFile)).value_or("");
    limited = log.find("Trigger depth limit reached") != std::string::npos;
    if (!limited) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(limited) << chain.label << ": the chain never met the limit";
  // The event dropped at the limit is the last turn's tool answer; that turn
  // still ends with one more request.
  const auto closing = [&] {
    // Counts turns by their last request. Each turn makes one tool call, so just one of its
    // requests offers tools and ends in a tool answer; title requests carry no tools and drop out.
    std::size_t n = 0;
    for (const auto& request : provider_.turn_requests()) {
      const Json body = request.json();
      if (body.contains("tools") && !body["messages"].empty() && body["messages"].back()["role"] == "tool") ++n;
    }
    return n;
  };
  // The log line can appear before the last turn has sent its closing request, hence a second
  // wait. The loop also stops on too many turns, which the equality check then reports.
  for (int i = 0; i < 600 && closing() < chain.expected_turns; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(closing(), chain.expected_turns) << chain.label;
  const Json view = Json::parse(http_get(port_, "/api/triggers/" + id).body);
  // The event dropped at the limit does not count as a fire, so both chains show 2 although their
  // numbers of turns differ.
  EXPECT_EQ(view["fire_count"], 2) << chain.label;
}

// The last argument makes the test names, in CamelCase because gtest advises against underscores
// in them. It knows two tools: a further case needs a name of its own here, or it would be called
// MemoryStore too, and gtest rejects duplicates.
INSTANTIATE_TEST_SUITE_P(
    OwnWrites, DaemonTriggerChain,
    ::testing::Values(SelfFeedingChain{"event_publish", "event_publish", R"({"event_type":"loop.ping","payload":{}})",
                                       Json{{"content_match", {{"substring", "loop.ping"}}}}, true, 2},
                      SelfFeedingChain{"memory_store", "memory_store", R"({"key":"loop","value":"again"})",
                                       Json{{"memory_key_pattern", {{"key_pattern", "loop"}}}}, false, 3}),
    [](const ::testing::TestParamInfo<SelfFeedingChain>& info) { return info.param.tool == "event_publish" ? std::string("EventPublish") : std::string("MemoryStore"); });

}  // namespace
}  // namespace corvexa::testing
