#pragma once

// The review request a human-in-the-loop pause sends: its text, the task
// body that hands it to each recipient in turn, and the kernel's notifier,
// which sends through the chat channels. A recipient is "scheme:target";
// "dashboard:..." and an empty target need no send, the dashboard lists the
// pause by itself.
//
// Threading: all functions may be called from any thread; the dispatch and
// the bridge block on channel sends, so they run off the executor's path.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/workflow/workflow_engine.h"

namespace corvexa::kernel {

class CorvexaKernel;

// "Operator review needed — step '<step>'.\n\n--- artifact ---\n<input, cut
// as the trace cuts it>\n--- end ---\n\nActions: <labels sorted, each once>"
// then, with a timeout whose action is not continue, "\nAuto-approves in
// <n>s if no response." (or Auto-rejects, Auto-fails).
std::string operator_review_message(std::string_view step, const HitlPauseSpec& spec, std::string_view current);

// The action's label: "approve", "reject", "provide_input", "edit",
// "freeform_input".
std::string_view operator_action_label(const OperatorAction& action);

// Blocking. Notifies each recipient one after the other, logging each failed
// delivery and then the counts. Never fails.
void dispatch_operator_notifications(OperatorNotifier& notifier, const WorkflowRunId& run, const std::string& step,
                                     const std::vector<std::string>& recipients, const std::string& message);

// The scheme and target of "scheme:target", split at the first colon; none
// without a colon.
std::optional<std::pair<std::string_view, std::string_view>> split_operator_recipient(std::string_view recipient);

// The kernel's notifier. Holds the kernel weakly: a request still going out
// after the kernel is gone fails with "operator notify dropped: kernel no
// longer alive".
class KernelOperatorBridge final : public OperatorNotifier {
 public:
  explicit KernelOperatorBridge(std::weak_ptr<CorvexaKernel> kernel) : kernel_(std::move(kernel)) {}
  std::expected<void, std::string> notify_operator(std::string_view recipient, std::string_view message) override;

 private:
  std::weak_ptr<CorvexaKernel> kernel_;
};

}  // namespace corvexa::kernel
