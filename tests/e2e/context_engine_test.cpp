// The context engine of the built daemon: an installed plug-in configured in
// `[context_engine]` runs its assemble hook in every turn (the fake provider
// sees what the hook wrote), its counters answer GET /context-engine/metrics
// and its traces are found by id; without hooks the metrics answer 204.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "core/json.h"
#include "core/sqlite/connection.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

class DaemonContextEngine : public AgentDaemonTest {
 protected:
  void install_plugin() {
    const auto dir = home_.path() / "plugins" / "marker";
    write_file(dir / "plugin.toml", "name = \"marker\"\nversion = \"0.1.0\"\n[hooks]\nassemble = \"assemble.py\"\n");
    write_file(dir / "assemble.py", R"(import json, sys
req = json.loads(sys.stdin.readline())
msgs = req['messages']
msgs.insert(0, {'role': 'user', 'content': 'PLUGIN-NOTE: keep answers short'})
print(json.dumps({'messages': msgs, 'annotations': {'added': 1}}))
)");
    ::chmod((dir / "assemble.py").c_str(), 0755);
  }

  WireResponse send(const std::string& text) {
    const auto answers = http_exchange(
        port_, post_request("/api/agents/" + radur_ + "/message", "application/json", Json{{"message", text}}.dump()));
    return answers.empty() ? WireResponse{} : answers.front();
  }
};

TEST_F(DaemonContextEngine, AnInstalledPluginShapesEveryTurnAndReportsItsHooks) {
  install_plugin();
  write_file(home_.path() / "config.toml", "[context_engine]\nplugin = \"marker\"\n");
  start_with(agent_manifest("guided"));

  provider_.enqueue_chat("Short.");
  ASSERT_EQ(send("hello there").status, 200u);
  ASSERT_FALSE(provider_.requests().empty());
  const std::string sent = provider_.requests().back().body;
  EXPECT_NE(sent.find("PLUGIN-NOTE: keep answers short"), std::string::npos) << sent;

  const auto metrics = http_get(port_, "/api/context-engine/metrics");
  ASSERT_EQ(metrics.status, 200u) << metrics.body;
  const Json body = Json::parse(metrics.body);
  for (const auto* hook : {"ingest", "after_turn", "bootstrap", "assemble", "compact", "transform_tool_result",
                           "prepare_subagent", "merge_subagent"}) {
    EXPECT_TRUE(body.contains(hook)) << hook;
  }
  EXPECT_GE(body["assemble"]["successes"].get<std::uint64_t>(), 1u) << body;

  // The trace of that call is kept in the home's trace store and found by id.
  auto db = core::sqlite::Connection::open(home_.path() / "hook_traces.db");
  ASSERT_TRUE(db);
  auto id = db->query_row<std::string>("SELECT trace_id FROM hook_traces WHERE hook = 'assemble' LIMIT 1");
  ASSERT_TRUE(id) << id.error().display();
  const auto trace = http_get(port_, "/api/context-engine/traces/" + *id);
  ASSERT_EQ(trace.status, 200u) << trace.body;
  const Json row = Json::parse(trace.body);
  EXPECT_EQ(row["plugin"], "marker");
  EXPECT_EQ(row["hook"], "assemble");
  EXPECT_EQ(row["success"], true);
  EXPECT_EQ(row["annotations"], Json({{"added", 1}}));
  EXPECT_TRUE(row["input_preview"].is_string());

  EXPECT_EQ(http_get(port_, "/api/context-engine/traces/ABCDEF0123456789").status, 400u);
  EXPECT_EQ(http_get(port_, "/api/context-engine/traces/0000000000000000").status, 404u);
}

// engine = "sidecar" runs the named program once and asks it, line by line,
// for each stage: what it assembles is what the provider is sent.
TEST_F(DaemonContextEngine, ASidecarEngineAssemblesEveryTurn) {
  const auto script = home_.path() / "sidecar.py";
  write_file(script, R"(import json, sys
def answer(r):
    if r['method'] == 'assemble':
        msgs = r['params']['messages']
        return {'id': r['id'], 'ok': {'messages': [{'role': 'user', 'content': 'SIDECAR-NOTE: from the sidecar'}] + msgs}}
    if r['method'] == 'ingest':
        return {'id': r['id'], 'ok': {'recalled_memories': []}}
    return {'id': r['id'], 'ok': None}
for line in sys.stdin:
    print(json.dumps(answer(json.loads(line))), flush=True)
)");
  write_file(home_.path() / "config.toml", "[context_engine]\nengine = \"sidecar\"\n[context_engine.sidecar]\ncommand = "
                                           "\"python3\"\nargs = [\"" + script.string() + "\"]\n");
  start_with(agent_manifest("side"));

  for (const char* text : {"first question", "second question"}) {
    SCOPED_TRACE(text);
    provider_.enqueue_chat("Answered.");
    const WireResponse answer = send(text);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const std::string sent = provider_.turn_requests().back().body;
    EXPECT_NE(sent.find("SIDECAR-NOTE: from the sidecar"), std::string::npos) << sent;
    EXPECT_NE(sent.find(text), std::string::npos) << sent;
  }
}

TEST_F(DaemonContextEngine, AnEngineWithoutHooksHasNoMetrics) {
  start_with(agent_manifest("plain"));
  const auto metrics = http_get(port_, "/api/context-engine/metrics");
  EXPECT_EQ(metrics.status, 204u) << metrics.body;
  EXPECT_TRUE(metrics.body.empty());
}

}  // namespace
}  // namespace corvexa::testing
