#pragma once

// A test double of the kernel handle: every role answers from a public field
// the test sets, and the approval gate records what it was asked. The fields
// start as an operator who configured nothing would have them: nothing is
// denied or held, no quota is spent, no editor is attached, and the stores a
// tool writes to answer Unavailable (the roles' own defaults). A test that
// exercises a refusal sets the field that refuses; nothing here decides by
// accident of a default in the roles themselves, which have none for their
// decisions.
//
// The fields are read by any thread the runtime calls from; set them before
// the calls begin. The records are guarded by `mutex`.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/handle/kernel_handle.h"

namespace corvexa::testing {

class FakeKernelHandle : public runtime::handle::KernelHandle {
 public:
  using UserToolDecision = runtime::handle::UserToolDecision;

  // --- CatalogQuery -----------------------------------------------------------
  types::ReasoningEchoPolicy reasoning_echo_policy_for(std::string_view) override { return reasoning_echo; }
  runtime::catalog::VisionSupport vision_support_for(std::string_view) override { return vision; }

  // --- ApprovalGate -----------------------------------------------------------
  bool is_tool_denied_with_context(std::string_view tool, const std::optional<std::string>&,
                                   const std::optional<std::string>&) override {
    return !denied_tool.empty() && tool == denied_tool;
  }
  UserToolDecision resolve_user_tool_decision(std::string_view, const std::optional<std::string>&,
                                              const std::optional<std::string>&, bool, bool) override {
    return decision;
  }
  bool requires_approval_with_context(std::string_view tool, const std::optional<std::string>&,
                                      const std::optional<std::string>&) override {
    return std::find(approval_tools.begin(), approval_tools.end(), tool) != approval_tools.end();
  }
  std::expected<runtime::handle::ToolApprovalSubmission, types::CorvexaError> submit_tool_approval(
      std::string_view, std::string_view, std::string_view description, types::DeferredToolExecution deferred,
      const std::optional<std::string>&) override {
    std::lock_guard lock(mutex);
    descriptions.emplace_back(description);
    submitted.push_back(std::move(deferred));
    if (approval_fails) return std::unexpected(types::CorvexaError::internal("queue down"));
    return submission;
  }
  types::ApprovalDecision request_approval(std::string_view, std::string_view, std::string_view,
                                           const std::optional<std::string>&, std::stop_token) override {
    return approval_decision;
  }

  // --- RadurControl (the decisions; the actions keep the role's defaults) ----
  std::expected<types::RadurId, types::CorvexaError> spawn_radur_checked(types::RadurManifest) override {
    return std::unexpected(types::CorvexaError::unavailable("Radur control"));
  }
  std::uint32_t max_radur_call_depth() override { return max_call_depth; }
  std::expected<void, types::CorvexaError> check_network_quota(std::string_view) override {
    if (quota_spent) return std::unexpected(types::CorvexaError::quota_exceeded("network bytes spent"));
    return {};
  }
  void record_network_bytes(std::string_view radur, std::uint64_t bytes) override {
    std::lock_guard lock(mutex);
    recorded_bytes.emplace_back(radur, bytes);
  }
  void touch_heartbeat(std::string_view) override {}

  // --- MemoryAccess -----------------------------------------------------------
  std::optional<memory::MemoryNamespaceGuard> memory_acl_for_sender(const std::optional<std::string>&,
                                                                    const std::optional<std::string>&) override {
    if (!memory_rules) return std::nullopt;
    return memory::MemoryNamespaceGuard(*memory_rules);
  }

  // --- ToolPolicy -------------------------------------------------------------
  std::uint64_t tool_timeout_secs_for(std::string_view) override { return tool_timeout_secs; }
  std::vector<std::filesystem::path> readonly_workspace_prefixes(std::string_view) override { return readonly; }
  std::optional<std::filesystem::path> effective_upload_dir() override { return upload_dir; }
  std::optional<std::filesystem::path> channel_file_download_dir() override { return download_dir; }
  bool deduplicate_file_reads() override { return deduplicate; }

  // --- AcpTerminalBridge ------------------------------------------------------
  std::shared_ptr<runtime::handle::AcpTerminalClient> acp_terminal_client(const types::SessionId&) override {
    return terminal;
  }
  std::shared_ptr<runtime::handle::AcpFsClient> acp_fs_client(const types::SessionId&) override { return editor_fs; }

  // --- ApiAuth ----------------------------------------------------------------
  runtime::handle::ScopedIdentity auth_snapshot() const override { return identity; }

  // --- SessionWriter ----------------------------------------------------------
  void inject_attachment_blocks(const types::RadurId&, const types::SessionId& session,
                                std::vector<types::ContentBlock> blocks) override {
    std::lock_guard lock(mutex);
    written.emplace_back(session, types::Message::user_with_blocks(std::move(blocks)));
  }
  void append_to_session(const types::SessionId& session, const types::RadurId&, types::Message message) override {
    std::lock_guard lock(mutex);
    written.emplace_back(session, std::move(message));
  }

  // The answers.
  types::ReasoningEchoPolicy reasoning_echo{};
  runtime::catalog::VisionSupport vision = runtime::catalog::VisionSupport::Unknown;
  std::string denied_tool;  // the one tool the channel policy denies; empty: none
  UserToolDecision decision;
  std::vector<std::string> approval_tools;  // the tools that need a person
  bool approval_fails = false;
  runtime::handle::ToolApprovalSubmission submission;
  types::ApprovalDecision approval_decision = types::ApprovalDecision::denied();
  std::uint32_t max_call_depth = 5;
  bool quota_spent = false;
  std::optional<types::UserMemoryAccess> memory_rules;  // none: no per-user restriction
  std::uint64_t tool_timeout_secs = runtime::handle::kDefaultToolTimeoutSecs;
  std::vector<std::filesystem::path> readonly;
  std::optional<std::filesystem::path> upload_dir;
  std::optional<std::filesystem::path> download_dir;
  bool deduplicate = true;
  std::shared_ptr<runtime::handle::AcpTerminalClient> terminal;
  std::shared_ptr<runtime::handle::AcpFsClient> editor_fs;
  runtime::handle::ScopedIdentity identity;

  // What the gate was asked.
  std::mutex mutex;
  std::vector<std::string> descriptions;
  std::vector<types::DeferredToolExecution> submitted;
  std::vector<std::pair<std::string, std::uint64_t>> recorded_bytes;
  std::vector<std::pair<types::SessionId, types::Message>> written;  // what the session writer was given
};

}  // namespace corvexa::testing
