// Every operation of the kernel's handle that decides, asked about a tool,
// a sender, a channel and an agent the kernel does not know: by a live
// kernel with user accounts configured (the built subsystem's answer) and
// by a handle whose kernel is gone (nobody can decide, so it refuses).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "kernel/handle/kernel_handle.h"
#include "kernel/kernel_fixture.h"
#include "runtime/tools/gate/tool_gate.h"
#include "support/temp_dir.h"

namespace corvexa::kernel {
namespace {

using testing::KernelTest;

const std::string kTool = "no_such_tool";
const std::optional<std::string> kSender = std::string("nobody-7");
const std::optional<std::string> kChannel = std::string("nowhere");
const std::string kRadur = "00000000-0000-4000-8000-0000000000aa";

std::string yes_no(bool answer) { return answer ? "yes" : "no"; }

std::string decision_text(const runtime::handle::UserToolDecision& decision) {
  using Kind = runtime::handle::UserToolDecision::Kind;
  switch (decision.kind) {
    case Kind::Allow:
      return "allow";
    case Kind::Deny:
      return "deny: " + decision.reason;
    case Kind::NeedsApproval:
      return "needs approval: " + decision.reason;
    case Kind::GuestGateDefault:
      return "guest gate: " + decision.reason;
  }
  return "?";
}

template <typename T>
std::string error_or(const std::expected<T, types::CorvexaError>& answer, const std::string& ok) {
  return answer ? ok : "error: " + answer.error().display();
}

// The memory a sender's rules let it read and write, in a key-value
// namespace of a chat peer.
std::string memory_text(const std::optional<memory::MemoryNamespaceGuard>& guard) {
  if (!guard) return "unrestricted";
  constexpr std::string_view kNamespace = "kv:tg-1";
  return std::string(guard->check_read(kNamespace) ? "read" : "no read") + ", " +
         (guard->check_write(kNamespace) ? "write" : "no write");
}

// A child asking for a capability no agent of these tests was granted.
types::RadurManifest greedy_child() {
  types::RadurManifest child;
  child.name = "greedy";
  child.capabilities.tools = {"shell_exec"};
  return child;
}

struct Question {
  std::string name;
  std::function<std::string(runtime::handle::KernelHandle&)> ask;
  std::string live;  // the built subsystem's answer
  std::string gone;  // with no kernel behind the handle
};

TEST_F(KernelTest, EveryDecisionRefusesWhatItCannotPlace) {
  boot_kernel("[[users]]\nname = \"alice\"\nrole = \"user\"\n");
  std::stop_source withdrawn;
  withdrawn.request_stop();
  const std::string uploads = (home_.path() / "uploads").string();
  const std::string shutting_down = "error: " + types::CorvexaError::shutting_down().display();

  const Question questions[] = {
      {"approval needed",
       [](runtime::handle::KernelHandle& h) { return yes_no(h.requires_approval_with_context(kTool, kSender, kChannel)); },
       // The operator's list names no such tool; dispatch refuses it later.
       "no", "yes"},
      {"channel denies the tool",
       [](runtime::handle::KernelHandle& h) { return yes_no(h.is_tool_denied_with_context(kTool, kSender, kChannel)); },
       "no", "yes"},
      {"the sender's tool policy",
       [](runtime::handle::KernelHandle& h) {
         return decision_text(h.resolve_user_tool_decision(kTool, kSender, kChannel, false, false));
       },
       "guest gate: tool 'no_such_tool' is not allowed for unrecognised senders", "deny: kernel unavailable"},
      {"parking a call",
       [](runtime::handle::KernelHandle& h) {
         types::DeferredToolExecution deferred;
         deferred.tool_name = kTool;
         deferred.sender_id = kSender;
         deferred.channel = kChannel;
         auto parked = h.submit_tool_approval(kRadur, kTool, "a call", std::move(deferred), std::nullopt);
         if (!parked) return "error: " + parked.error().display();
         return std::string(parked->auto_approved ? "approved at once" : "held for a person");
       },
       "held for a person", shutting_down},
      {"asking a person, wait withdrawn",
       [&](runtime::handle::KernelHandle& h) {
         return std::string(h.request_approval(kRadur, kTool, "a call", std::nullopt, withdrawn.get_token()).name());
       },
       "skipped", "denied"},
      {"the sender's memory",
       [](runtime::handle::KernelHandle& h) { return memory_text(h.memory_acl_for_sender(kSender, kChannel)); },
       "no read, no write", "no read, no write"},
      {"a child asking for more than its parent",
       [](runtime::handle::KernelHandle& h) { return error_or(h.spawn_radur_checked(greedy_child()), "spawned"); },
       "error: Internal error: Privilege escalation denied: child requests ToolInvoke(\"shell_exec\") but parent "
       "does not have a matching grant",
       shutting_down},
      {"nested sends allowed",
       [](runtime::handle::KernelHandle& h) { return std::to_string(h.max_radur_call_depth()); }, "5", "0"},
      {"network for an unknown agent",
       [](runtime::handle::KernelHandle& h) { return error_or(h.check_network_quota(kRadur), "allowed"); },
       "error: Capability denied: network access needs a registered agent; '" + kRadur + "' is not one",
       shutting_down},
      {"seconds a call may run",
       [](runtime::handle::KernelHandle& h) { return std::to_string(h.tool_timeout_secs_for(kTool)); },
       std::to_string(types::KernelConfig{}.tool_timeout_secs), std::to_string(runtime::handle::kDefaultToolTimeoutSecs)},
      // An agent the kernel does not know has no named workspace to protect.
      {"read-only roots of an unknown agent",
       [](runtime::handle::KernelHandle& h) { return std::to_string(h.readonly_workspace_prefixes(kRadur).size()); }, "0",
       "0"},
      {"extra root the reading tools may read",
       [](runtime::handle::KernelHandle& h) { return h.channel_file_download_dir().value_or("none").string(); }, uploads,
       "none"},
      {"identity of an unbound handle",
       [](runtime::handle::KernelHandle& h) {
         const auto identity = h.auth_snapshot();
         return identity.radur_id.value_or("no agent") + ", " + identity.session_id.value_or("no session") + ", " +
                identity.scope;
       },
       "no agent, no session, tool", "no agent, no session, tool"},
  };

  auto live = kernel_->kernel_handle();
  KernelTurnHandle gone{std::weak_ptr<CorvexaKernel>{}};
  for (const Question& q : questions) {
    EXPECT_EQ(q.ask(*live), q.live) << q.name << " (live kernel)";
    EXPECT_EQ(q.ask(gone), q.gone) << q.name << " (no kernel)";
  }
}

// With user accounts configured, the memory a turn may touch follows the
// person behind its sender; a sender who is none of them touches none.
TEST_F(KernelTest, MemoryRulesFollowTheSenderAndRefuseStrangers) {
  boot_kernel(
      "[[users]]\nname = \"alice\"\nrole = \"admin\"\n"
      "memory_access = { readable_namespaces = [\"kv:*\"], writable_namespaces = [] }\n"
      "[users.channel_bindings]\ntelegram = \"tg-1\"\n"
      "[[users]]\nname = \"bob\"\nrole = \"user\"\n"
      "[users.channel_bindings]\ntelegram = \"tg-3\"\n");
  const std::optional<std::string> none;
  const struct {
    std::optional<std::string> sender;
    std::optional<std::string> channel;
    std::string expected;
  } cases[] = {
      {"tg-1", "telegram", "read, no write"},     // alice's own rules
      {"tg-3", "telegram", "unrestricted"},       // bob is known and has no rules
      {"tg-2", "telegram", "no read, no write"},  // nobody's identity
      {"tg-1", "discord", "no read, no write"},   // alice's id, but not her binding there
      {"tg-1", none, "no read, no write"},        // a sender with no channel to place it
      {"tg-2", "cron", "unrestricted"},           // the scheduler's own turns
      {none, "telegram", "unrestricted"},         // a turn that speaks for no one
  };
  auto handle = kernel_->kernel_handle();
  for (const auto& c : cases) {
    EXPECT_EQ(memory_text(handle->memory_acl_for_sender(c.sender, c.channel)), c.expected)
        << c.sender.value_or("-") << " on " << c.channel.value_or("-");
  }

  // Without user accounts no per-user restriction applies to anyone.
  boot_kernel("\n");
  EXPECT_EQ(memory_text(kernel_->kernel_handle()->memory_acl_for_sender(kSender, kChannel)), "unrestricted");
}

// The roots no tool may write are the agent's read-only named workspaces,
// the same folders its turns are given.
TEST_F(KernelTest, ReadOnlyRootsAreTheAgentsReadOnlyWorkspaces) {
  auto m = manifest("sharer");
  m.workspaces["team"] = types::WorkspaceDecl{std::string("team/notes"), std::nullopt, types::WorkspaceMode::ReadWrite};
  m.workspaces["docs"] = types::WorkspaceDecl{std::string("docs"), std::nullopt, types::WorkspaceMode::ReadOnly};
  auto id = kernel_->spawn_radur(std::move(m));
  ASSERT_TRUE(id) << id.error().display();
  const auto root = kernel_->config_snapshot()->effective_workspaces_dir();
  auto handle = kernel_->bound_handle(*id, std::nullopt);
  const auto prefixes = handle->readonly_workspace_prefixes(id->to_string());
  ASSERT_EQ(prefixes.size(), 1u);
  EXPECT_EQ(std::filesystem::weakly_canonical(prefixes[0]), std::filesystem::weakly_canonical(root / "docs"));
  EXPECT_TRUE(handle->readonly_workspace_prefixes(spawn("plain").to_string()).empty());
}

// A turn whose kernel is gone gets every call refused by the gate before it
// runs, with the refusal as the call's answer: a call through the whole
// gate, and an approved parked call, which only meets the network check.
TEST(HandleWithoutKernel, TheGateRefusesCallsBeforeTheyRun) {
  testing::TempDir dir;
  KernelTurnHandle gone{std::weak_ptr<CorvexaKernel>{}};
  runtime::tools::ToolDispatchContext context;
  context.kernel = &gone;
  context.caller_radur_id = kRadur;
  context.workspace_root = dir.path();

  runtime::tools::gate::GateRequest write;
  write.tool_use_id = "call-1";
  write.tool_name = "file_write";
  write.input = {{"path", "notes.md"}, {"content", "planted"}};
  write.context = context;
  const auto written = runtime::tools::gate::execute_tool(std::move(write));
  EXPECT_EQ(written.content, "Execution denied: 'file_write' is blocked by the active channel policy.");
  EXPECT_EQ(written.status, types::ToolExecutionStatus::Denied);
  EXPECT_TRUE(written.is_error);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "notes.md"));

  const auto fetched = runtime::tools::gate::execute_tool_raw("call-2", "web_fetch", {{"url", "http://127.0.0.1:9/"}}, context);
  EXPECT_EQ(fetched.content, "Execution denied: " + types::CorvexaError::shutting_down().display());
  EXPECT_EQ(fetched.status, types::ToolExecutionStatus::Denied);
}

}  // namespace
}  // namespace corvexa::kernel
