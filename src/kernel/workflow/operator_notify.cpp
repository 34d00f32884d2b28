/*
 * Turns a pause that waits for a person into a review text and delivers it. The dispatch passes
 * the finished message unchanged to the notifier for each recipient, and the bridge implements
 * that notifier by splitting the recipient and sending through the kernel's channel sender.
 * Failures travel back as error strings and end in the dispatch, which logs them and goes on.
 */
#include "kernel/workflow/operator_notify.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/notify/notification_routing.h"
#include "kernel/workflow/workflow_text.h"

namespace corvexa::kernel {

namespace {

using core::log::Level;

// By the index of OperatorAction::value's alternatives.
constexpr std::array<std::string_view, 5> kActionLabels{"approve", "reject", "provide_input", "edit",
                                                        "freeform_input"};

// The result carries its own leading newline, so it can follow the labels directly, and is empty
// when nothing is to be announced. A 30 second timeout with Reject gives "\nAuto-rejects in 30s if
// no response."
std::string deadline_sentence(const HitlPauseSpec& spec) {
  if (!spec.timeout_secs) return {};
  switch (spec.timeout_action) {
    case OperatorTimeoutAction::Approve: return fmt::format("\nAuto-approves in {}s if no response.", *spec.timeout_secs);
    case OperatorTimeoutAction::Reject: return fmt::format("\nAuto-rejects in {}s if no response.", *spec.timeout_secs);
    case OperatorTimeoutAction::Fail: return fmt::format("\nAuto-fails in {}s if no response.", *spec.timeout_secs);
    case OperatorTimeoutAction::Continue: return {};
  }
  return {};
}

}  // namespace

// `at` throws std::out_of_range for an index past the table, so a new alternative needs a label at
// the same position.
std::string_view operator_action_label(const OperatorAction& action) { return kActionLabels.at(action.value.index()); }

std::string operator_review_message(std::string_view step, const HitlPauseSpec& spec, std::string_view current) {
  std::vector<std::string_view> labels;
  labels.reserve(spec.actions.size());
  for (const auto& action : spec.actions) labels.push_back(operator_action_label(action));
  // `unique` drops only neighbouring duplicates, hence the sort first: edit, approve, edit becomes
  // approve, edit.
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  return fmt::format("Operator review needed — step '{}'.\n\n--- artifact ---\n{}\n--- end ---\n\nActions: {}{}", step,
                     truncate_operator_input_trace(current), fmt::join(labels, ", "), deadline_sentence(spec));
}

void dispatch_operator_notifications(OperatorNotifier& notifier, const WorkflowRunId& run, const std::string& step,
                                     const std::vector<std::string>& recipients, const std::string& message) {
  std::size_t delivered = 0;
  std::size_t failed = 0;
  for (const auto& recipient : recipients) {
    std::expected<void, std::string> sent;
    // A std::exception from the notifier becomes an ordinary error, so one bad recipient does not
    // keep the later ones from being tried.
    try {
      sent = notifier.notify_operator(recipient, message);
    } catch (const std::exception& error) {
      sent = std::unexpected(std::string(error.what()));
    }
    if (sent) {
      ++delivered;
      continue;
    }
    ++failed;
    core::log::event(Level::Warn, "Operator notify: delivery to recipient failed",
                     {{"run_id", run.to_string()}, {"step", step}, {"recipient", recipient}, {"error", sent.error()}});
  }
  core::log::event(Level::Info, "Operator notify dispatched",
                   {{"run_id", run.to_string()}, {"step", step}, {"delivered", delivered}, {"failed", failed}});
}

std::optional<std::pair<std::string_view, std::string_view>> split_operator_recipient(std::string_view recipient) {
  const auto colon = recipient.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Both parts are views into the caller's text and may be empty; "a:b:c" gives "a" and "b:c".
  return std::pair{recipient.substr(0, colon), recipient.substr(colon + 1)};
}

std::expected<void, std::string> KernelOperatorBridge::notify_operator(std::string_view recipient,
                                                                       std::string_view message) {
  // The locked pointer keeps the kernel alive until the send returns.
  const auto kernel = kernel_.lock();
  if (!kernel) return std::unexpected(std::string("operator notify dropped: kernel no longer alive"));
  const auto parts = split_operator_recipient(recipient);
  if (!parts) return std::unexpected(fmt::format("operator notify recipient '{}' is not 'scheme:target'", recipient));
  const auto [scheme, target] = *parts;
  // Answers success, so the dispatch counts such a recipient as delivered.
  if (scheme == "dashboard" || target.empty()) return {};
  return kernel->channel_sender()->send(scheme, target, message, std::nullopt);
}

}  // namespace corvexa::kernel
