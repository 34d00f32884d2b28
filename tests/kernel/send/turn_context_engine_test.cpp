// The context engine a kernel turn runs with: equal agent blocks share one
// engine and a changed value builds another, an agent's allowed_plugins
// refuses other plug-ins, and a script-hook engine's stages reach the turn
// (what the fake provider is sent) and see the turn end.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "kernel/kernel_fixture.h"
#include "runtime/context/builtin_engines.h"
#include "runtime/context/default_context_engine.h"
#include "runtime/plugins/scriptable_context_engine.h"

namespace corvexa::kernel {
namespace {

// Adds two helpers to the kernel fixture: one writes an executable Python hook below the test's
// home, the other asks the kernel which engine a manifest leads to.
class TurnContextEngine : public testing::KernelTest {
 protected:
  std::string hook(const std::string& name, const std::string& body) {
    const auto path = home_.path() / "hooks" / name;
    // The prelude reads one line of JSON from standard input into req before the body runs. The
    // body is pasted in at the left margin, so its top-level statements must not be indented.
    testing::write_file(path, "import json, sys, os\nreq = json.loads(sys.stdin.readline())\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  // Returns null when the manifest's plug-in is refused, so callers check the pointer before using
  // it.
  std::shared_ptr<runtime::context::ContextEngine> engine_for(const types::RadurManifest& manifest) {
    return kernel_->context_engines().for_radur(*kernel_->config_snapshot(), manifest);
  }
};

TEST_F(TurnContextEngine, EqualBlocksShareOneEngineAndAChangedValueBuildsAnother) {
  types::RadurManifest plain = manifest("plain");
  types::RadurManifest first = manifest("first");
  types::RadurManifest second = manifest("second");
  types::RadurManifest changed = manifest("changed");
  types::ContextEngineTomlConfig block;
  block.engine = "no_compact";
  first.context_engine = block;
  second.context_engine = block;
  // The manifests filled above must keep their own copies of the block; only the third one is to
  // see this change.
  block.deduplicate_file_reads = false;
  changed.context_engine = block;

  const auto global = engine_for(plain);
  ASSERT_NE(global, nullptr);
  EXPECT_NE(dynamic_cast<runtime::context::DefaultContextEngine*>(global.get()), nullptr);
  // A manifest without a block gets the kernel-wide engine, whatever the agent's name.
  EXPECT_EQ(engine_for(manifest("other")), global);
  const auto shared = engine_for(first);
  EXPECT_NE(dynamic_cast<runtime::context::NoCompactContextEngine*>(shared.get()), nullptr);
  EXPECT_EQ(engine_for(second), shared);
  EXPECT_NE(engine_for(changed), shared);
  EXPECT_NE(shared, global);
}

TEST_F(TurnContextEngine, AllowedPluginsRefuseAnyOtherPlugin) {
  types::RadurManifest agent = manifest("picky");
  types::ContextEngineTomlConfig block;
  block.plugin = "recall";
  agent.context_engine = block;
  agent.allowed_plugins = {"summarise"};
  // A refusal shows as a null engine, not as a silent fall back to the default one.
  EXPECT_EQ(engine_for(agent), nullptr);
  agent.allowed_plugins = {"summarise", "recall"};
  EXPECT_NE(engine_for(agent), nullptr);  // allowed, though not installed: the default engine stands in
}

TEST_F(TurnContextEngine, AScriptHookEngineShapesTheTurnAndSeesItEnd) {
  types::RadurManifest agent = manifest("hooked");
  types::ContextEngineTomlConfig block;
  // Rewrites only user messages whose content is plain text with the word "lighthouse", so
  // "Describe the lighthouse" becomes "HOOKED Describe the lighthouse" and the rest of the context
  // passes unchanged.
  block.hooks.assemble = hook("assemble.py", R"(
msgs = req['messages']
for m in msgs:
    if m['role'] == 'user' and isinstance(m['content'], str) and 'lighthouse' in m['content']:
        m['content'] = 'HOOKED ' + m['content']
print(json.dumps({'messages': msgs})))");
  // Leaves the messages it was given in after.json beside the script, found through argv[0], so
  // the test can read what the hook saw. The empty object is its answer.
  block.hooks.after_turn = hook("after.py", R"(
open(os.path.join(os.path.dirname(sys.argv[0]), 'after.json'), 'w').write(json.dumps(req['messages']))
print('{}'))");
  agent.context_engine = block;
  auto id = kernel_->spawn_radur(agent);
  ASSERT_TRUE(id) << id.error().display();

  const Json request = blocking_turn_request(*id, "Describe the lighthouse");
  const std::string sent = request.dump();
  EXPECT_NE(sent.find("HOOKED Describe the lighthouse"), std::string::npos) << sent;

  // The same block leads to the same engine, so this is the one the turn ran with and its counters
  // are the turn's own.
  auto* engine = dynamic_cast<runtime::plugins::ScriptableContextEngine*>(engine_for(agent).get());
  ASSERT_NE(engine, nullptr);
  // The hook may still be running when the reply is back. Without this wait the counter and
  // after.json could be read too early.
  engine->wait_for_after_turn_hooks();
  EXPECT_EQ(engine->hook_metrics()->assemble.successes, 1u);
  EXPECT_EQ(engine->hook_metrics()->after_turn.successes, 1u);
  std::ifstream in(home_.path() / "hooks" / "after.json");
  const std::string seen((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(seen.find("Describe the lighthouse"), std::string::npos) << seen;
}

TEST_F(TurnContextEngine, ASidecarEngineAssemblesTheTurnsContext) {
  types::RadurManifest agent = manifest("companion");
  types::ContextEngineTomlConfig block;
  block.engine = "sidecar";
  // The prelude has already taken the first request off standard input, so the script answers req
  // before it loops over the remaining lines. Each answer repeats the id of its request and is
  // flushed at once, as Python buffers output to a pipe and the kernel would be left waiting. Only
  // assemble changes anything: it puts one message in front of the others.
  const std::string program = hook("sidecar.py", R"(
def answer(r):
    if r['method'] == 'assemble':
        msgs = r['params']['messages']
        msgs.insert(0, {'role': 'user', 'content': 'SIDECAR-CONTEXT: the user likes tea'})
        return {'id': r['id'], 'ok': {'messages': msgs}}
    if r['method'] == 'ingest':
        return {'id': r['id'], 'ok': {'recalled_memories': []}}
    return {'id': r['id'], 'ok': None}
print(json.dumps(answer(req)), flush=True)
for line in sys.stdin:
    print(json.dumps(answer(json.loads(line))), flush=True)
)");
  block.sidecar = types::ContextEngineSidecarConfig{"python3", {program}, 0};
  agent.context_engine = block;
  auto id = kernel_->spawn_radur(agent);
  ASSERT_TRUE(id) << id.error().display();
  const Json request = blocking_turn_request(*id, "What should I drink?");
  // The inserted text appears nowhere in the user's message, so it can only have come from the
  // sidecar.
  EXPECT_NE(request.dump().find("SIDECAR-CONTEXT: the user likes tea"), std::string::npos) << request.dump();
}

}  // namespace
}  // namespace corvexa::kernel
