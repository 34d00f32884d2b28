/*
 * Stands in for the kernel behind the tool gate: the overrides answer straight from public fields,
 * which a test fills in before it runs the code under test. Submitted approvals and counted
 * network bytes go the other way, into vectors that the test reads afterwards. Only those vectors
 * are guarded by the mutex, so the setting fields must not be changed while calls are running on
 * other threads. With the fields untouched, no named tool is denied, none needs approval, the
 * quota is not spent and file reads are deduplicated.
 */
#pragma once

// A kernel whose tool policy answers are set by the test, and which records
// what the gate asked of it.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/turn/loop_services.h"

namespace corvexa::runtime::testing_support {

class PolicyKernel : public KernelHandle {
 public:
  types::ReasoningEchoPolicy reasoning_echo_policy_for(std::string_view) override { return {}; }
  VisionSupport vision_support_for(std::string_view) override { return VisionSupport::Unknown; }
  void touch_heartbeat(std::string_view) override {}

  // One tool at most can be denied, by exact name; the two context arguments do not change the
  // answer.
  bool is_tool_denied_with_context(std::string_view tool, const std::optional<std::string>&,
                                   const std::optional<std::string>&) override {
    return tool == denied_tool;
  }
  // The same decision is given for each tool and caller, so a test that needs two different ones
  // must change the field between calls.
  UserToolDecision resolve_user_tool_decision(std::string_view, const std::optional<std::string>&,
                                              const std::optional<std::string>&, bool, bool) override {
    return decision;
  }
  bool requires_approval_with_context(std::string_view tool, const std::optional<std::string>&,
                                      const std::optional<std::string>&) override {
    return std::find(approval_tools.begin(), approval_tools.end(), tool) != approval_tools.end();
  }
  std::expected<ToolApprovalSubmission, types::CorvexaError> submit_tool_approval(
      std::string_view, std::string_view, std::string_view description, types::DeferredToolExecution deferred,
      const std::optional<std::string>&) override {
    // The submission is recorded before approval_fails is looked at, so a test can see what was
    // sent even when the answer is "queue down". Both vectors grow under one lock, so the same
    // index in each belongs to the same submission.
    std::lock_guard lock(mutex);
    descriptions.emplace_back(description);
    submitted.push_back(std::move(deferred));
    if (approval_fails) return std::unexpected(types::CorvexaError::internal("queue down"));
    return submission;
  }
  std::expected<void, types::CorvexaError> check_network_quota(std::string_view) override {
    if (quota_spent) return std::unexpected(types::CorvexaError::quota_exceeded("network bytes spent"));
    return {};
  }
  void record_network_bytes(std::string_view radur, std::uint64_t bytes) override {
    std::lock_guard lock(mutex);
    recorded_bytes.emplace_back(radur, bytes);
  }
  std::vector<std::filesystem::path> readonly_workspace_prefixes(std::string_view) override { return readonly; }
  std::optional<std::filesystem::path> effective_upload_dir() override { return upload_dir; }
  std::shared_ptr<AcpTerminalClient> acp_terminal_client(const types::SessionId&) override { return terminal; }
  std::shared_ptr<AcpFsClient> acp_fs_client(const types::SessionId&) override { return editor_fs; }
  std::optional<std::filesystem::path> channel_file_download_dir() override { return download_dir; }
  bool deduplicate_file_reads() override { return deduplicate; }

  std::string denied_tool;
  UserToolDecision decision;
  std::vector<std::string> approval_tools;
  bool approval_fails = false;
  ToolApprovalSubmission submission;
  bool quota_spent = false;
  std::vector<std::filesystem::path> readonly;
  std::optional<std::filesystem::path> upload_dir;
  std::shared_ptr<AcpTerminalClient> terminal;
  std::shared_ptr<AcpFsClient> editor_fs;
  std::optional<std::filesystem::path> download_dir;
  bool deduplicate = true;

  // A test that reads the vectors below while calls may still be running has to take this lock
  // itself.
  std::mutex mutex;
  std::vector<std::string> descriptions;
  std::vector<types::DeferredToolExecution> submitted;
  std::vector<std::pair<std::string, std::uint64_t>> recorded_bytes;
};

}  // namespace corvexa::runtime::testing_support
