// The script-hook context engine with real hook scripts: small Python 3
// programs written by each test. What each stage sends, what it takes from
// the reply, how failures fall back, and the bounds of every exchange.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/serde/serde.h"
#include "memory/db/database.h"
#include "memory/memory_substrate.h"
#include "runtime/plugins/hook_runtime.h"
#include "runtime/plugins/plugin_loader.h"
#include "runtime/plugins/scriptable_context_engine.h"
#include "runtime/plugins/sidecar_context_engine.h"
#include "runtime/plugins/trace_store.h"
#include "support/log_capture.h"
#include "support/scripted_driver.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::runtime::plugins {
namespace {

using context::ContextEngineConfig;
using context::DefaultContextEngine;
using types::ContextEngineHooks;
using types::Message;
using types::RadurId;

// Gives each test its own directory for scripts and their output files. memory_ stays null unless
// a test fills it, so recalled memories normally come from the hook alone.
class ScriptHooks : public ::testing::Test {
 protected:
  // A Python hook whose body follows the line that reads the request into
  // `req`; returns its path.
  std::string script(const std::string& name, const std::string& body) {
    const auto path = dir_.path() / name;
    // The request arrives as one line of JSON on standard input. Reading a line, not the whole
    // stream, lets the same opening serve the sidecar, which gets further requests later.
    testing::write_file(path, "import json, sys, os, time\nreq = json.loads(sys.stdin.readline())\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  // Takes memory_ as it is at this moment, so a test that needs a store has to set it before
  // calling this.
  std::unique_ptr<DefaultContextEngine> inner(ContextEngineConfig config = {}) {
    return std::make_unique<DefaultContextEngine>(std::move(config), memory_, nullptr);
  }
  // A file that does not exist reads as an empty string.
  std::string read(const std::string& name) {
    std::ifstream in(dir_.path() / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TempDir dir_;
  std::shared_ptr<memory::MemorySubstrate> memory_;
  RadurId agent_ = RadurId::random();
};

TEST_F(ScriptHooks, IngestAppendsTheScriptsMemoriesAndACacheSparesTheProcess) {
  ContextEngineHooks hooks;
  hooks.ingest = script("ingest.py", R"(
with open(os.path.join(os.path.dirname(sys.argv[0]), 'seen.txt'), 'a') as f: f.write(req['message'] + '\n')
print(json.dumps({'type': 'ingest_result', 'memories': [{'content': 'from hook: ' + req['message']}, {'x': 1}, 'bare']})))");
  // The lifetime is far longer than the test, so the second identical message is answered from the
  // cache.
  hooks.hook_cache_ttl_secs = 600;
  ScriptableContextEngine engine(inner(), hooks);
  for (int i = 0; i < 2; ++i) {
    auto result = engine.ingest(agent_, "hello", std::nullopt);
    ASSERT_TRUE(result) << result.error().display();
    // Of the three entries in the reply, the object without content and the bare string are
    // dropped.
    ASSERT_EQ(result->recalled_memories.size(), 1u);
    EXPECT_EQ(result->recalled_memories[0].content, "from hook: hello");
    // The scope tells the two sources apart: the first pass ran the script, the second read the
    // cache.
    EXPECT_EQ(result->recalled_memories[0].scope, i == 0 ? "hook" : "hook_cached");
    EXPECT_EQ(result->recalled_memories[0].radur_id, agent_);
  }
  // The script adds a line per run, so one line proves that it ran once for two calls.
  EXPECT_EQ(read("seen.txt"), "hello\n");
  // The time is copied from the measured value because it differs from run to run; this leaves the
  // counters to be compared. The cached answer does not count as a call.
  EXPECT_EQ(engine.hook_metrics()->ingest, (context::HookStats{1, 1, 0, engine.hook_metrics()->ingest.total_ms}));
  EXPECT_EQ(engine.per_radur_metrics().at(agent_.to_string()).calls, 1u);
}

TEST_F(ScriptHooks, IngestFiltersKeepTheScriptAway) {
  ContextEngineHooks hooks;
  hooks.ingest = script("ingest.py", "print(json.dumps({'memories': [{'content': 'x'}]}))");
  struct Case {
    std::string label;
    std::optional<std::string> filter, regex;
    std::vector<std::string> only;
    bool reaches;
  };
  // The message is "hello", so "memo" and "^bye" keep the script away and "hel" lets it through. A
  // pattern that does not compile acts as no pattern at all, and the first 8 characters of an
  // agent id are enough to select that agent.
  const std::vector<Case> cases = {
      {"no filter", {}, {}, {}, true},
      {"substring absent", "memo", {}, {}, false},
      {"substring present", "hel", {}, {}, true},
      {"pattern absent", {}, "^bye", {}, false},
      {"invalid pattern is ignored", {}, "(", {}, true},
      {"other agents only", {}, {}, {"not-this-agent"}, false},
      {"this agent", {}, {}, {agent_.to_string().substr(0, 8)}, true},
  };
  for (const auto& c : cases) {
    hooks.ingest_filter = c.filter;
    hooks.ingest_regex = c.regex;
    hooks.only_for_radur_ids = c.only;
    // A new engine per case, since the filters are handed over when it is built.
    ScriptableContextEngine engine(inner(), hooks);
    auto result = engine.ingest(agent_, "hello", std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->recalled_memories.size(), c.reaches ? 1u : 0u) << c.label;
  }
}

TEST_F(ScriptHooks, AssembleReplacesTheHistoryWithTheMessagesThatRead) {
  ContextEngineHooks hooks;
  // A failed assert in the script ends it with an error, and the history would then stay as it
  // was. The rewritten text below therefore also proves that the request had the expected fields.
  hooks.assemble = script("assemble.py", R"(
assert req['type'] == 'assemble' and req['system_prompt'] == 'sys' and req['context_window_tokens'] == 1000
last = req['messages'][-1]
print(json.dumps({'messages': [{'bogus': True}, {'role': 'user', 'content': 'rewritten: ' + last['content']}]})))");
  ScriptableContextEngine engine(inner(), hooks);
  std::vector<Message> messages = {Message::user("first"), Message::assistant("reply"), Message::user("question")};
  auto result = engine.assemble(agent_, messages, "sys", {}, 1000);
  ASSERT_TRUE(result) << result.error().display();
  // The history is replaced in place. The entry that cannot be read as a message is skipped and
  // does not spoil the rest of the reply.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].content.text_content(), "rewritten: question");
  EXPECT_EQ(engine.hook_metrics()->assemble.successes, 1u);
}

TEST_F(ScriptHooks, AnEmptyAssembleReplyFallsBackAndCountsAFailure) {
  // The capture has to exist before the call whose warning it should record.
  testing::LogCapture log(core::log::Level::Warn);
  ContextEngineHooks hooks;
  hooks.assemble = script("assemble.py", "print(json.dumps({'messages': []}))");
  ScriptableContextEngine engine(inner(), hooks);
  std::vector<Message> messages = {Message::user("keep me")};
  // The call itself succeeds: an empty reply would erase the conversation, so the default engine
  // takes over and the failure shows only in the metrics and the log.
  ASSERT_TRUE(engine.assemble(agent_, messages, "", {}, 1000));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].content.text_content(), "keep me");
  EXPECT_EQ(engine.hook_metrics()->assemble.failures, 1u);
  EXPECT_NE(log.text().find("Assemble hook returned empty messages, falling back to default"), std::string::npos);
}

TEST_F(ScriptHooks, TransformReplacesOnlyWithAStringContent) {
  // An empty string is still a string and replaces the output with nothing. A number or an absent
  // field gives no value, which means the original output stands.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"print(json.dumps({'content': req['tool_name'] + ':' + req['content'].upper() + ':' + req['status']}))",
       "shell:OUT:completed"},
      {"print(json.dumps({'content': ''}))", ""},
      {"print(json.dumps({'content': 5}))", std::nullopt},
      {"print(json.dumps({}))", std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    ContextEngineHooks hooks;
    hooks.transform_tool_result = script("transform.py", body);
    ScriptableContextEngine engine(inner(), hooks);
    auto out = engine.transform_tool_result(agent_, "shell", "call-1", Json::object(), "out", false,
                                            types::ToolExecutionStatus::Completed);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, expected) << body;
  }
}

TEST_F(ScriptHooks, FailurePoliciesDecideWhatAFailingHookMeans) {
  testing::LogCapture log(core::log::Level::Warn);
  ContextEngineHooks hooks;
  hooks.assemble = script("assemble.py", "sys.stderr.write('boom'); sys.exit(3)");
  std::vector<Message> messages = {Message::user("q")};

  hooks.on_hook_failure = types::HookFailurePolicy::Warn;
  // Same script, two policies. Under Warn the caller sees success and the failure goes to the log.
  ScriptableContextEngine warn(inner(), hooks);
  EXPECT_TRUE(warn.assemble(agent_, messages, "", {}, 1000));
  EXPECT_NE(log.text().find("Hook failed (warn policy — using fallback)"), std::string::npos);

  hooks.on_hook_failure = types::HookFailurePolicy::Abort;
  ScriptableContextEngine abort(inner(), hooks);
  auto failed = abort.assemble(agent_, messages, "", {}, 1000);
  ASSERT_FALSE(failed);
  // The text nests three layers: the policy, the retry count, and the exit code with what the
  // script wrote to standard error. No retries were configured, hence 0.
  EXPECT_EQ(failed.error().display(),
            "Internal error: Hook 'assemble' failed (abort policy): Hook script failed after 0 retries: Hook exited "
            "with code Some(3). stderr: boom");
  // A failed run leaves a trace too, but one without an output preview, as there was no reply to
  // show.
  const auto traces = abort.hook_traces();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_FALSE(traces[0].success);
  EXPECT_FALSE(traces[0].output_preview.has_value());
  EXPECT_EQ(traces[0].trace_id.size(), 16u);
}

TEST_F(ScriptHooks, TheBreakerOpensAfterTheConfiguredFailuresAndKeepsAgentsApart) {
  ContextEngineHooks hooks;
  hooks.transform_tool_result = script("t.py", "sys.exit(1)");
  hooks.on_hook_failure = types::HookFailurePolicy::Abort;
  // A threshold of 1 opens the breaker on the very first failure.
  hooks.circuit_breaker = types::CircuitBreakerConfig{1, 600};
  ScriptableContextEngine engine(inner(), hooks);
  const auto call = [&](RadurId who) {
    return engine.transform_tool_result(who, "t", "id", Json::object(), "c", false, {});
  };
  // This call runs the script and fails on its exit code; the next one is refused before a process
  // starts.
  ASSERT_FALSE(call(agent_));
  auto refused = call(agent_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Internal error: Hook 'transform_tool_result' failed (abort policy): circuit-open: 'transform_tool_result' "
            "suspended after repeated failures");
  EXPECT_EQ(engine.hook_traces().size(), 1u);  // a refused call runs nothing
  // Another agent has its own breaker. Its call fails as well, but because the script ran, so the
  // circuit is not mentioned.
  auto other = call(RadurId::random());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display().find("circuit-open"), std::string::npos);
}

TEST_F(ScriptHooks, OpenBreakersSurviveARestartOfTheEngine) {
  ContextEngineHooks hooks;
  hooks.transform_tool_result = script("t.py", "sys.exit(1)");
  hooks.circuit_breaker = types::CircuitBreakerConfig{1, 600};
  hooks.on_hook_failure = types::HookFailurePolicy::Abort;
  // The breaker state is stored under this folder. Both engines must use the same folder and
  // plugin name for the second to find what the first has saved.
  const auto plugins = dir_.path() / "plugins";
  std::filesystem::create_directories(plugins);
  {
    // The inner scope destroys this engine before the next one is built, as a restart would.
    ScriptableContextEngine engine(inner(), hooks);
    engine.with_plugin_name("demo", plugins);
    ASSERT_FALSE(engine.transform_tool_result(agent_, "t", "id", Json::object(), "c", false, {}));
  }
  ScriptableContextEngine restarted(inner(), hooks);
  restarted.with_plugin_name("demo", plugins);
  auto refused = restarted.transform_tool_result(agent_, "t", "id", Json::object(), "c", false, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("circuit-open"), std::string::npos);
  // No trace means that the script never ran in the second engine, so the refusal comes from the
  // stored state.
  EXPECT_TRUE(restarted.hook_traces().empty());
}

TEST_F(ScriptHooks, BootstrapOverridesChangeLaterCalls) {
  ContextEngineHooks hooks;
  // The assert pins the whole request, so an extra or renamed field makes the script fail and the
  // overrides below never arrive.
  hooks.bootstrap = script("boot.py", R"(
assert req == {'type': 'bootstrap', 'context_window_tokens': 200000, 'stable_prefix_mode': False, 'max_recall_results': 5}
print(json.dumps({'type': 'ok', 'ingest_filter': 'memo', 'env_overrides': {'EXTRA': 'on', 'OWN': 'theirs'}})))");
  hooks.ingest = script("ingest.py", "print(json.dumps({'memories': [{'content': os.environ.get('EXTRA', '-') + '/' + os.environ['OWN']}]}))");
  ScriptableContextEngine engine(inner(), hooks);
  // The plugin's own variables win over the overrides: OWN stays "mine" although the reply sets it
  // to "theirs", while EXTRA, which the plugin does not set, is added.
  engine.with_plugin_env({{"OWN", "mine"}});
  ASSERT_TRUE(engine.bootstrap(ContextEngineConfig{}));
  // No filter was configured at the start. The reply installed "memo", and this message does not
  // contain it.
  EXPECT_TRUE(engine.ingest(agent_, "no match here", std::nullopt)->recalled_memories.empty());
  const auto hit = engine.ingest(agent_, "a memo", std::nullopt);
  ASSERT_EQ(hit->recalled_memories.size(), 1u);
  EXPECT_EQ(hit->recalled_memories[0].content, "on/mine");
}

TEST_F(ScriptHooks, AnUnusableBootstrapReplyChangesNothingAndNeverFailsTheStage) {
  testing::LogCapture log(core::log::Level::Warn);
  ContextEngineHooks hooks;
  // The field wants a boolean and gets a string, so the whole reply is rejected with a warning.
  hooks.bootstrap = script("boot.py", "print(json.dumps({'allow_network': 'yes'}))");
  // Abort would fail any other stage here; bootstrap still reports success, both for an unusable
  // reply and for a crash.
  hooks.on_hook_failure = types::HookFailurePolicy::Abort;
  ScriptableContextEngine engine(inner(), hooks);
  EXPECT_TRUE(engine.bootstrap(ContextEngineConfig{}));
  EXPECT_NE(log.text().find("Failed to parse bootstrap overrides: "), std::string::npos);
  hooks.bootstrap = script("crash.py", "sys.exit(9)");
  ScriptableContextEngine crashing(inner(), hooks);
  EXPECT_TRUE(crashing.bootstrap(ContextEngineConfig{}));
  // The crash is still counted, so it can be seen in the metrics although the stage went through.
  EXPECT_EQ(crashing.hook_metrics()->bootstrap.failures, 1u);
}

TEST_F(ScriptHooks, CompactionKeepsTheHooksMessagesOrAsksTheHostForASummary) {
  std::vector<Message> conversation;
  // Ten messages in turn from user and assistant; the counts below are taken from this total.
  for (int i = 0; i < 10; ++i) conversation.push_back(i % 2 ? Message::assistant("a") : Message::user("u"));
  ContextEngineHooks hooks;
  hooks.compact = script("compact.py", R"(
assert req['token_pressure']['recommendation'] == 'light' and req['token_pressure']['max_tokens'] == 100000
print(json.dumps({'messages': [{'role': 'user', 'content': 'kept'}, 'bad', {'role': 'assistant', 'content': 'too'}]})))");
  hooks.compact_cache_ttl_secs = 600;
  ScriptableContextEngine engine(inner(), hooks);
  // No driver is passed, because a hook that returns the messages itself needs no model.
  auto fresh = engine.compact(agent_, conversation, nullptr, "m", 0, {});
  ASSERT_TRUE(fresh) << fresh.error().display();
  EXPECT_EQ(fresh->summary, "plugin compaction");
  EXPECT_EQ(fresh->kept_messages.size(), 2u);
  // Two of the three returned entries can be read as messages, so 10 - 2 = 8 count as compacted.
  EXPECT_EQ(fresh->compacted_count, 8u);
  // The conversation is unchanged, so the stored reply is used. The summary says so, and the call
  // count stays at 1.
  auto cached = engine.compact(agent_, conversation, nullptr, "m", 0, {});
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->summary, "plugin compaction (cached)");
  EXPECT_EQ(engine.hook_metrics()->compact.calls, 1u);

  // This hook returns no history of its own. It names the messages to summarise and the ones to
  // keep, and the engine asks the model for the summary.
  hooks.compact = script("host.py", R"(
print(json.dumps({'request_llm_summary': {'summarize': req['messages'][:6], 'keep': req['messages'][6:]}})))");
  hooks.compact_cache_ttl_secs.reset();
  ScriptableContextEngine asking(inner(), hooks);
  auto driver = std::make_shared<testing::ScriptedDriver>(std::vector<testing::Attempt>{testing::ok("the gist")});
  // The first six messages go to the model and the last four are kept as they are, which gives the
  // two counts below.
  auto summarised = asking.compact(agent_, conversation, driver, "gpt-x", 1000, {});
  ASSERT_TRUE(summarised) << summarised.error().display();
  EXPECT_EQ(summarised->summary, "the gist");
  EXPECT_EQ(summarised->compacted_count, 6u);
  EXPECT_EQ(summarised->kept_messages.size(), 4u);
  ASSERT_EQ(driver->calls(), 1u);
  const auto request = driver->requests()[0];
  EXPECT_EQ(request.sampling.max_tokens, 2048u);
  // Just the end of the prompt is compared, so its instructions can change freely. The six chosen
  // messages appear with their role names, and none of the four kept ones does.
  EXPECT_TRUE(request.messages->at(0).content.text_content().ends_with("\n\n---\nUser: u\nAssistant: a\nUser: u\nAssistant: a\nUser: u\nAssistant: a\n---"));
}

TEST_F(ScriptHooks, AfterTurnRunsInTheBackgroundAndStoresTheMemoriesItNames) {
  auto pool = memory::open_database(dir_.path() / "corvexa.db", 2);
  ASSERT_TRUE(pool) << pool.error().display();
  // Has to come before inner(), which passes the store on to the engine.
  memory_ = std::make_shared<memory::MemorySubstrate>(*pool);
  ContextEngineHooks hooks;
  hooks.after_turn = script("after.py", R"(
n = len(req['messages'])
print(json.dumps({'log': 'x' * 600, 'memories': [{'content': 'turn had %d messages' % n, 'tags': ['a', 'b', 3]},
                  {'content': ''}]})))");
  ScriptableContextEngine engine(inner(), hooks);
  // Returns once the work is handed to the background, so success here says nothing about the
  // script.
  ASSERT_TRUE(engine.after_turn(agent_, {Message::user("q"), Message::assistant("a")}));
  // The metrics and the store may be read only after this wait; without it the script could still
  // be running.
  engine.wait_for_after_turn_hooks();
  EXPECT_EQ(engine.hook_metrics()->after_turn.successes, 1u);
  auto recalled = memory_->recall("turn had", 10, std::nullopt);
  ASSERT_TRUE(recalled);
  // The second memory has empty content and is not stored.
  ASSERT_EQ(recalled->size(), 1u);
  EXPECT_EQ((*recalled)[0].content, "turn had 2 messages");
  // The tags are joined by commas to form the scope, and the number among them is left out.
  EXPECT_EQ((*recalled)[0].scope, "a,b");
}

TEST_F(ScriptHooks, EachExchangeIsBounded) {
  struct Case {
    std::string label;
    std::string body;
    std::uint64_t timeout_secs;
    std::string expected;  // the start of the error text
  };
  // Each case crosses one bound: no output, invalid JSON, nesting 100 levels deep, 5 MiB of
  // output, a 10 s sleep against a 1 s limit, and a large error stream.
  const std::vector<Case> cases = {
      {"silent", "pass", 30, "Hook produced no output"},
      {"not json", "print('hello')", 30, "Hook output could not be parsed: "},
      {"too deep", "print('[' * 100 + ']' * 100)", 30, "Hook output could not be parsed: "},
      {"too much", "sys.stdout.write('x' * (5 * 1024 * 1024)); print('{}')", 30, "IO error: hook output exceeds"},
      {"too slow", "time.sleep(10)\nprint('{}')", 1, "Hook timed out after 1s"},
      {"crash with huge stderr", "sys.stderr.write('e' * 100000); sys.exit(2)", 30, "Hook exited with code Some(2). stderr: eee"},
  };
  for (const auto& c : cases) {
    HookConfig config;
    config.timeout_secs = c.timeout_secs;
    // The same file name is rewritten for each case, which works because the previous run has
    // ended by then.
    auto reply = run_hook_json(script("bounded.py", c.body), PluginRuntime::Python, Json::object(), config);
    ASSERT_FALSE(reply) << c.label;
    const std::string text = reply.error().display();
    EXPECT_TRUE(text.starts_with(c.expected)) << c.label << ": " << text.substr(0, 200);
    // The last script writes 100000 characters to standard error, so this limit shows that the
    // text is cut before it enters the message.
    EXPECT_LE(text.size(), 2'200u) << c.label;
  }
  // A script that does not exist gets its own message with the full path, not an error from the
  // interpreter.
  auto missing = run_hook_json(dir_.path() / "nope.py", PluginRuntime::Python, Json::object(), {});
  EXPECT_EQ(missing.error().display(), "Script not found: " + (dir_.path() / "nope.py").string());
}

TEST_F(ScriptHooks, TheHookEnvironmentIsClearedAndCarriesTheRequestAndPermissions) {
  // The script sends its variables back as the reply, with null for those that are not set.
  const std::string path = script("env.py", R"(
print(json.dumps({k: os.environ.get(k) for k in ['CORVEXA_RADUR_ID', 'CORVEXA_RUNTIME', 'NO_PROXY', 'CORVEXA_READONLY_FS', 'HOME', 'LD_PRELOAD', 'PLUGIN_VAR', 'SECRET_PARENT']}))
)");
  HookConfig config;
  // Both variables are configured in the same way, but LD_PRELOAD is dropped on the way to the
  // process because it would load a library into the hook.
  config.env = {{"PLUGIN_VAR", "1"}, {"LD_PRELOAD", "/evil.so"}};
  auto reply = run_hook_json(path, PluginRuntime::Python, Json{{"radur_id", "abc"}}, config);
  ASSERT_TRUE(reply) << reply.error().display();
  // Taken from the request itself; the configuration does not name an agent.
  EXPECT_EQ((*reply)["CORVEXA_RADUR_ID"], "abc");
  EXPECT_EQ((*reply)["CORVEXA_RUNTIME"], "python");
  EXPECT_EQ((*reply)["NO_PROXY"], "*");
  EXPECT_EQ((*reply)["CORVEXA_READONLY_FS"], "1");
  // The hook does not see the real home directory.
  EXPECT_EQ((*reply)["HOME"], "/dev/null");
  EXPECT_TRUE((*reply)["LD_PRELOAD"].is_null());
  EXPECT_EQ((*reply)["PLUGIN_VAR"], "1");
}

TEST(HookSchemaChecks, ViolationsAreNamedByPathAndKeyword) {
  // Property "s" has length limits but no type, which shows that a keyword is applied without a
  // type beside it.
  const Json schema = Json::parse(R"({"type": "object", "required": ["memories"],
    "properties": {"n": {"type": "integer", "minimum": 1, "maximum": 5}, "s": {"minLength": 3, "maxLength": 4},
                   "e": {"enum": ["a", "b"]}}})");
  // Three results are easy to misread. 3.0 is not an integer here, although its value is whole.
  // The number 9 is printed as 9.0. The single letter é has length 2, because length is counted in
  // UTF-8 bytes. An array at the root yields the type error alone, with no complaint about the
  // required field.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {R"({"memories": []})", {}},
      {R"({})", {"[ingest/output] required field missing: memories"}},
      {R"({"memories": [], "n": 3.0})", {"[ingest/output.n] type mismatch: expected=integer, actual=3.0"}},
      {R"({"memories": [], "n": 9})", {"[ingest/output.n] above maximum: value=9.0, maximum=5.0"}},
      {R"({"memories": [], "s": "\u00e9"})", {"[ingest/output.s] string too short: len=2, min_len=3"}},
      {R"({"memories": [], "e": "c"})", {"[ingest/output.e] value not in enum: \"c\""}},
      {R"([1])", {"[ingest/output] type mismatch: expected=object, actual=[1]"}},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(validate_schema(schema, Json::parse(value), "ingest/output"), expected) << value;
  }
  // A schema that is not an object constrains nothing.
  EXPECT_TRUE(validate_schema(Json("not a schema"), Json(1), "x").empty());
  const auto long_text = validate_schema(Json::parse(R"({"enum": [1]})"), Json(std::string(100, 'q')), "x");
  ASSERT_EQ(long_text.size(), 1u);
  // The value is cut to 80 characters: the opening quote and 79 letters, so the closing quote is
  // gone.
  EXPECT_EQ(long_text[0], "[x] value not in enum: \"" + std::string(79, 'q'));
}

TEST_F(ScriptHooks, StrictOutputSchemasFailTheCall) {
  ContextEngineHooks hooks;
  hooks.ingest = script("ingest.py", "print(json.dumps({'type': 'ingest_result'}))");
  // The reply is valid JSON but lacks the one field this schema requires.
  hooks.hook_schemas["ingest"].output = Json::parse(R"({"required": ["memories"]})");
  hooks.on_hook_failure = types::HookFailurePolicy::Abort;
  ContextEngineConfig config;
  // Strictness is read from the configuration of the inner engine, not from the hooks.
  config.strict_hook_output_schema = true;
  ScriptableContextEngine engine(inner(config), hooks);
  // The schema violation counts as a failed hook, and the Abort policy turns it into an error for
  // the caller.
  auto failed = engine.ingest(agent_, "hi", std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find(
                "hook ingest output failed schema validation: [ingest/output] required field missing: memories"),
            std::string::npos);
}

TEST_F(ScriptHooks, PluginsLoadOnlyScriptsInsideTheirFolder) {
  const auto plugins = dir_.path() / "plugins";
  testing::write_file(plugins / "good" / "plugin.toml", "name = \"good\"\n[hooks]\ningest = \"hooks/in.py\"\n[env]\nA = \"1\"\n");
  testing::write_file(plugins / "good" / "hooks" / "in.py", "print('{}')\n");
  testing::write_file(dir_.path() / "outside.py", "print('{}')\n");
  // The path climbs two levels from the plugin's own folder and reaches a script that does exist,
  // so the refusal is not about an absent file.
  testing::write_file(plugins / "escape" / "plugin.toml", "[hooks]\ningest = \"../../outside.py\"\n");
  std::filesystem::create_directories(plugins / "linked");
  testing::write_file(plugins / "linked" / "plugin.toml", "[hooks]\ningest = \"link.py\"\n");
  // Here the name stays inside the folder and only the link's target lies outside, so the check
  // has to look at the resolved path.
  std::filesystem::create_symlink(dir_.path() / "outside.py", plugins / "linked" / "link.py");
  testing::write_file(plugins / "absent" / "plugin.toml", "[hooks]\ningest = \"gone.py\"\n");
  // The table header is not closed, which makes the manifest invalid TOML.
  testing::write_file(plugins / "broken" / "plugin.toml", "[hooks\n");

  auto good = load_plugin("good", plugins);
  ASSERT_TRUE(good) << good.error().display();
  // The relative path from the manifest comes back resolved, so the hook can be run from any
  // working directory.
  EXPECT_EQ(*good->hooks.ingest, std::filesystem::canonical(plugins / "good" / "hooks" / "in.py").string());
  EXPECT_EQ(good->manifest.env.at("A"), "1");

  // Only the start of each message is compared, since some end in text from the system or the TOML
  // parser. The two escaping plugins report the resolved target, not the path written in the
  // manifest.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Internal error: Invalid plugin name '': must contain only ASCII letters, digits, hyphens, and underscores"},
      {"a/b", "Internal error: Invalid plugin name 'a/b'"},
      {"demo", "Internal error: Plugin 'demo' not found at " + (plugins / "demo" / "plugin.toml").string()},
      {"escape", "Internal error: Hook script '" + std::filesystem::canonical(dir_.path() / "outside.py").string() +
                     "' escapes plugin directory"},
      {"linked", "Internal error: Hook script '" + std::filesystem::canonical(dir_.path() / "outside.py").string() +
                     "' escapes plugin directory"},
      {"absent", "Internal error: Cannot resolve hook path '"},
      {"broken", "Internal error: Invalid plugin.toml for 'broken': "},
  };
  for (const auto& [name, start] : cases) {
    auto loaded = load_plugin(name, plugins);
    ASSERT_FALSE(loaded) << name;
    EXPECT_TRUE(loaded.error().display().starts_with(start)) << loaded.error().display();
  }
}

TEST_F(ScriptHooks, TracesRingHoldsTheNewestHundredAndTheStoreFindsThemById) {
  auto store = TraceStore::open(dir_.path() / "hook_traces.db");
  ASSERT_TRUE(store) << store.error();
  context::HookTrace trace;
  trace.trace_id = "00000000000000af";
  trace.hook = "ingest";
  trace.started_at = "2026-01-01T00:00:00+00:00";
  trace.success = true;
  // The long message makes the preview too big, so it shrinks to a marker and the request type, as
  // the comparison below shows.
  trace.input_preview = trace_input_preview(Json{{"type", "ingest"}, {"message", std::string(3000, 'm')}});
  trace.output_preview = Json::object();
  trace.annotations = Json{{"k", 1}};
  (*store)->insert("demo", trace);
  auto found = (*store)->find("00000000000000af");
  // Two levels are tested: the lookup itself worked, and it found a row. An unknown id passes the
  // first and gives an empty value at the second, without an error.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->plugin, "demo");
  EXPECT_EQ((*found)->input_preview_text, std::optional<std::string>(R"({"_truncated":true,"type":"ingest"})"));
  EXPECT_EQ((*found)->trace.annotations, Json({{"k", 1}}));
  EXPECT_FALSE((*store)->find("0000000000000000")->has_value());

  // A shell hook: a hundred and one runs without an interpreter's start-up.
  ContextEngineHooks hooks;
  hooks.runtime = "shell";
  hooks.transform_tool_result = (dir_.path() / "t.sh").string();
  // Reads the request line and answers with an empty object, which counts as a success and leaves
  // the tool output alone.
  testing::write_file(dir_.path() / "t.sh", "read line\necho '{}'\n");
  ScriptableContextEngine engine(inner(), hooks);
  for (int i = 0; i < 101; ++i) {
    ASSERT_TRUE(engine.transform_tool_result(agent_, "t", fmt::format("call-{}", i), Json::object(), "c", false, {}));
  }
  const auto traces = engine.hook_traces();
  // The ring holds 100 traces, so run 101 pushes out call-0. What remains goes from call-1 at the
  // front to call-100 at the back.
  ASSERT_EQ(traces.size(), kHookTraceRingSize);
  EXPECT_EQ(traces.front().input_preview["tool_use_id"], "call-1");
  EXPECT_EQ(traces.back().input_preview["tool_use_id"], "call-100");
  // The counters are not tied to the ring and include the run whose trace is gone.
  EXPECT_EQ(engine.hook_metrics()->transform_tool_result.calls, 101u);
  EXPECT_EQ(engine.hook_metrics()->ingest, context::HookStats{});
}

TEST_F(ScriptHooks, StackedPluginsTalkThroughTheirEventBus) {
  ContextEngineHooks a_hooks;
  a_hooks.after_turn = script("a_after.py", "print(json.dumps({'events': [{'name': 'noted', 'payload': {'k': 1}}]}))");
  // Written only if A is handed its own event, which the last check rules out.
  a_hooks.on_event = script("a_event.py", "open(os.path.join(os.path.dirname(sys.argv[0]), 'a_got.txt'), 'w').write('x')\nprint('{}')");
  ContextEngineHooks b_hooks;
  b_hooks.on_event = script("b_event.py", R"(
open(os.path.join(os.path.dirname(sys.argv[0]), 'b_got.json'), 'w').write(json.dumps(req))
print('{}'))");
  // Both engines share this one bus. A name is given to each so that an event can carry its
  // source.
  auto bus = std::make_shared<context::PluginEventBus>();
  const auto plugins = dir_.path() / "plugins";
  auto a = std::make_shared<ScriptableContextEngine>(inner(), a_hooks);
  a->with_plugin_name("A", plugins);
  a->with_event_bus(bus);
  auto b = std::make_shared<ScriptableContextEngine>(inner(), b_hooks);
  b->with_plugin_name("B", plugins);
  b->with_event_bus(bus);
  // A's script answers with an event, which is then passed to the other plugin on the bus.
  ASSERT_TRUE(a->after_turn(agent_, {Message::user("q")}));
  a->wait_for_after_turn_hooks();
  const auto target = dir_.path() / "b_got.json";
  // The wait above is for A, while B's handler may still be running. Polling stops as soon as the
  // file appears and gives up after 600 × 50 ms, or 30 s.
  for (int i = 0; i < 600 && !std::filesystem::exists(target); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let a late writer finish its line
  // The exact text shows that the sender's name was added to the event on the way, as A's script
  // did not supply it.
  EXPECT_EQ(read("b_got.json"), R"({"event": {"name": "noted", "payload": {"k": 1}, "source_plugin": "A"}})");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "a_got.txt"));
}

TEST_F(ScriptHooks, ASidecarServesItsStagesAndEveryFailureFallsBack) {
  // One process serves several requests: the first is read by the opening lines of the script and
  // the rest by the loop. The id is copied back so that a reply can be matched to its request, and
  // each line is flushed because a buffered reply would never reach the waiting engine.
  const std::string sidecar = script("sidecar.py", R"(
def answer(r):
    if r['method'] == 'ingest':
        return {'id': r['id'], 'ok': {'recalled_memories': []}}
    if r['method'] == 'assemble':
        msgs = r['params']['messages']
        return {'id': r['id'], 'ok': {'messages': [{'role': 'assistant', 'content': 'lead'}] + msgs}}
    if r['method'] == 'after_turn':
        return {'id': r['id'], 'error': 'no thanks'}
    return {'id': r['id'], 'ok': None}
sys.stderr.write('started\n'); sys.stderr.flush()
print(json.dumps(answer(req)), flush=True)
for line in sys.stdin:
    print(json.dumps(answer(json.loads(line))), flush=True)
)");
  SidecarContextEngine engine(tools::process::TransportConfig::make("python3", {sidecar}, 10, "context_engine"),
                              inner());
  auto ingested = engine.ingest(agent_, "hello", std::nullopt);
  ASSERT_TRUE(ingested);
  EXPECT_TRUE(ingested->recalled_memories.empty());
  std::vector<Message> messages = {Message::user("q")};
  // The reply puts an assistant message in front, and a history that starts that way is not left
  // as it is.
  ASSERT_TRUE(engine.assemble(agent_, messages, "", {}, 1000));
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front().role, types::Role::User);  // repaired to start with the user
  // The sidecar answers this method with an error, and the turn still succeeds.
  EXPECT_TRUE(engine.after_turn(agent_, messages));

  testing::LogCapture log(core::log::Level::Warn);
  // The script sleeps for 30 s against a limit of 1 s, so the request has to end by timeout.
  SidecarContextEngine silent(
      tools::process::TransportConfig::make("python3", {script("mute.py", "time.sleep(30)")}, 1, "context_engine"),
      inner());
  std::vector<Message> kept = {Message::user("q")};
  ASSERT_TRUE(silent.assemble(agent_, kept, "", {}, 1000));
  // The failed call must not touch the history; the default engine works on the one message it was
  // given.
  EXPECT_EQ(kept.size(), 1u);
  std::string text = log.text();
  EXPECT_NE(text.find("context engine sidecar call failed; falling back"), std::string::npos) << text;
  EXPECT_NE(text.find("request timed out after 1s"), std::string::npos) << text;

  // A sidecar that ends after one answer is not started again within the
  // cool-down: the next call falls back at once.
  SidecarContextEngine once(
      tools::process::TransportConfig::make(
          "python3", {script("once.py", "print(json.dumps({'id': req['id'], 'ok': {'recalled_memories': []}}))")}, 10,
          "context_engine"),
      inner());
  // The only answer this script gives; the process ends right after it.
  ASSERT_TRUE(once.ingest(agent_, "x", std::nullopt));
  std::vector<Message> after = {Message::user("q")};
  ASSERT_TRUE(once.assemble(agent_, after, "", {}, 1000));
  EXPECT_EQ(after.size(), 1u);
  // Fetched again, because the earlier copy was made before this sidecar ran.
  text = log.text();
  EXPECT_NE(text.find("subprocess transport is dead"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvexa::runtime::plugins
