// The manifest record itself: its default, copies, and the resolution of an
// agent's command execution policy against the operator's global policy.

#include "types/manifest/radur_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvexa::types {
namespace {

TEST(RadurManifestDefault, HoldsTheDocumentedValues) {
  // Built directly and not read from a text, so these are the values of the type's own
  // initialisers.
  const RadurManifest m;
  EXPECT_EQ(m.name, "unnamed");
  EXPECT_EQ(m.version, "2026.11.18");
  EXPECT_EQ(m.module, "builtin:chat");
  EXPECT_EQ(m.session_mode, SessionMode::Persistent);
  EXPECT_EQ(m.priority, Priority::Normal);
  EXPECT_EQ(m.web_search_augmentation, WebSearchAugmentationMode::Auto);
  EXPECT_EQ(m.reconcile_orphans, OrphanPolicy::Keep);
  // The flags that start true.
  EXPECT_TRUE(m.generate_identity_files);
  EXPECT_TRUE(m.enabled);
  EXPECT_TRUE(m.inherit_parent_context);
  EXPECT_TRUE(m.show_progress);
  EXPECT_TRUE(m.auto_evolve);
  // Nothing is inherited yet: both the policy and its flag stay unset until resolve_exec_policy
  // runs.
  EXPECT_FALSE(m.exec_policy_inherited);
  EXPECT_FALSE(m.exec_policy.has_value());
  EXPECT_FALSE(m.fallback_models.has_value());
  EXPECT_FALSE(m.tool_exec_backend.has_value());
  EXPECT_TRUE(m.tools.empty() && m.metadata.empty() && m.workspaces.empty());
  // Nested defaults that the manifest relies on.
  EXPECT_EQ(m.model.provider, "default");
  EXPECT_EQ(m.model.model, "default");
  EXPECT_EQ(m.model.system_prompt, "You are a helpful AI agent.");
  // These limits are in bytes: 268435456 is 256 * 1024 * 1024, and the hourly network limit
  // further down is 100 * 1024 * 1024.
  EXPECT_EQ(m.resources.max_memory_bytes, 268435456u);
  EXPECT_EQ(m.resources.max_cpu_time_ms, 30000u);
  EXPECT_EQ(m.resources.max_tool_calls_per_minute, 60u);
  EXPECT_EQ(m.resources.max_network_bytes_per_hour, 104857600u);
  EXPECT_EQ(m.skill_workshop.max_pending, 20u);
  EXPECT_TRUE(m.async_tasks.notify_on_timeout);
}

// The metadata holds nested JSON, so a copy that shared it would pass the first comparison and
// only show once one side is changed.
TEST(RadurManifestCopy, IsDeepAndKeepsEveryFlag) {
  RadurManifest a;
  a.tools["shell_exec"] = ToolConfig{};
  a.metadata["k"] = Json::array({1, 2});
  a.exec_policy_inherited = true;
  a.is_hand = true;
  RadurManifest b = a;
  EXPECT_EQ(a, b);
  // Changes the array inside the copy, which then has three elements while the source must still
  // have two.
  b.metadata["k"].push_back(3);
  b.tools.clear();
  EXPECT_EQ(a.metadata.at("k").size(), 2u);
  EXPECT_EQ(a.tools.size(), 1u);
  EXPECT_TRUE(b.exec_policy_inherited && b.is_hand);
}

// Only the mode is set; the other fields keep their defaults, so a test can add the one it wants
// to follow.
ExecPolicy policy_in(ExecSecurityMode mode) {
  ExecPolicy p;
  p.mode = mode;
  return p;
}

// With no policy of its own, the manifest takes a copy of the global one. The tool grants can then
// raise the mode from Allowlist to Full, but never out of Deny.
TEST(ResolveExecPolicy, InheritsTheGlobalPolicyAndDenyAlwaysHolds) {
  using enum ExecSecurityMode;
  struct Case {
    const char* label;
    ExecSecurityMode global;
    std::vector<std::string> tools;
    ExecSecurityMode expected;
  };
  // Only the exact names shell_exec and * count as the grant. For example, shell_exec under
  // Allowlist gives Full, while shell_* under Allowlist stays Allowlist, although as a pattern it
  // would cover the name.
  const Case cases[] = {
      {"plain grant copies the global mode", Deny, {"file_read"}, Deny},
      {"shell_exec cannot lift deny", Deny, {"shell_exec"}, Deny},
      {"* cannot lift deny", Deny, {"file_read", "*"}, Deny},
      {"shell_exec under the default allowlist runs in full", Allowlist, {"shell_exec"}, Full},
      {"* under the default allowlist runs in full", Allowlist, {"*"}, Full},
      {"a plain grant keeps allowlist", Allowlist, {"file_read"}, Allowlist},
      {"under a full global policy the grant runs in full", Full, {"shell_exec"}, Full},
      {"a pattern is not the grant", Allowlist, {"shell_*"}, Allowlist},
      {"no tools at all", Full, {}, Full},
  };
  for (const Case& c : cases) {
    RadurManifest m;
    m.capabilities.tools = c.tools;
    ExecPolicy global = policy_in(c.global);
    // Values put in on purpose, so that a resolution which carried over only the mode would fail
    // the comparison below.
    global.allowed_commands = {"git"};
    global.timeout_secs = 7;
    resolve_exec_policy(m, global);
    ASSERT_TRUE(m.exec_policy.has_value()) << c.label;
    EXPECT_EQ(m.exec_policy->mode, c.expected) << c.label;
    EXPECT_TRUE(m.exec_policy_inherited) << c.label;
    // Everything but the mode is the global policy's.
    ExecPolicy rest = *m.exec_policy;
    // The mode has been checked and may differ by design. Making it equal lets one comparison
    // cover all the remaining fields, including any added later that take part in equality.
    rest.mode = global.mode;
    EXPECT_EQ(rest, global) << c.label;
  }
}

// A declared policy is not replaced. Its mode is lowered to the global one where that is stricter,
// and never raised.
TEST(ResolveExecPolicy, DeclaredPolicyStaysButIsCappedByTheGlobalMode) {
  using enum ExecSecurityMode;
  struct Case {
    ExecSecurityMode declared;
    ExecSecurityMode global;
    ExecSecurityMode expected;
  };
  const Case cases[] = {
      {Deny, Full, Deny},
      {Allowlist, Full, Allowlist},
      {Full, Full, Full},
      {Full, Allowlist, Allowlist},
      {Full, Deny, Deny},
      {Allowlist, Deny, Deny},
  };
  for (const Case& c : cases) {
    RadurManifest m;
    // The grant is present in each case to show that it has no effect here: Allowlist declared
    // under Full stays Allowlist, and Full declared under Allowlist drops to it, where an
    // inherited policy would have run in full.
    m.capabilities.tools = {"shell_exec"};
    ExecPolicy declared = policy_in(c.declared);
    // The global policy does not have this entry, so finding it afterwards proves that the
    // manifest kept its own command lists.
    declared.denied_commands = {"rm"};
    m.exec_policy = declared;
    resolve_exec_policy(m, policy_in(c.global));
    ASSERT_TRUE(m.exec_policy.has_value());
    EXPECT_EQ(m.exec_policy->mode, c.expected);
    EXPECT_EQ(m.exec_policy->denied_commands, std::vector<std::string>{"rm"});
    // The flag must stay false, since it marks the policy as a copy that later calls may replace.
    EXPECT_FALSE(m.exec_policy_inherited);
  }
}

// After the first call the policy is set, just as a declared one would be. Only the inherited flag
// tells the second call to copy again.
TEST(ResolveExecPolicy, InheritedPolicyFollowsTheGlobalOneOnEveryCall) {
  RadurManifest m;
  resolve_exec_policy(m, policy_in(ExecSecurityMode::Full));
  EXPECT_EQ(m.exec_policy->mode, ExecSecurityMode::Full);
  ExecPolicy tighter = policy_in(ExecSecurityMode::Deny);
  // Tells a fresh copy from a mere cap: capping would also lower the mode to Deny but would keep
  // the old timeout, and the comparison below would fail.
  tighter.timeout_secs = 1;
  resolve_exec_policy(m, tighter);
  EXPECT_EQ(*m.exec_policy, tighter);
  EXPECT_TRUE(m.exec_policy_inherited);
}

// The same order that the cap above follows. Full and Deny are tried both ways round, as the
// result must not depend on which argument is the global one.
TEST(ResolveExecPolicy, StricterModeOrdersDenyAllowlistFull) {
  using enum ExecSecurityMode;
  EXPECT_EQ(stricter_exec_mode(Full, Deny), Deny);
  EXPECT_EQ(stricter_exec_mode(Deny, Full), Deny);
  EXPECT_EQ(stricter_exec_mode(Allowlist, Full), Allowlist);
  EXPECT_EQ(stricter_exec_mode(Allowlist, Deny), Deny);
  EXPECT_EQ(stricter_exec_mode(Full, Full), Full);
}

}  // namespace
}  // namespace corvexa::types
