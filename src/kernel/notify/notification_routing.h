#pragma once

// Who hears of an agent event: the `[notification]` section's per-agent
// rules, else the target the producer chose, else the section-wide list the
// event type falls under. Producers name the event and supply the text; the
// kernel resolves the targets and sends the text to each through the channel
// sender, one after another. There is no queue and no retry: a failed
// delivery is logged and forgotten.
//
// Pure functions and one interface; the functions may be called from any
// thread.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/identity/ids.h"
#include "types/policy/notification.h"

namespace corvexa::kernel::notify {

// The event types the kernel raises.
inline constexpr std::string_view kApprovalRequested = "approval_requested";
inline constexpr std::string_view kTaskCompleted = "task_completed";
inline constexpr std::string_view kTaskFailed = "task_failed";
inline constexpr std::string_view kContentFiltered = "content_filtered";
inline constexpr std::string_view kToolFailure = "tool_failure";
inline constexpr std::string_view kHealthCheckFailed = "health_check_failed";
inline constexpr std::string_view kModelMigrated = "model_migrated";
inline constexpr std::string_view kMaxIterations = "max_iterations";

// The event types a rule may name without a warning at boot, in this order.
inline constexpr std::array<std::string_view, 8> kKnownEventTypes = {
    kApprovalRequested, kTaskCompleted, kTaskFailed,     kContentFiltered,
    kToolFailure,       kHealthCheckFailed, kModelMigrated, kMaxIterations};

// The agent id the kernel notifies under when no agent is concerned.
inline constexpr std::string_view kSystemRadurId = "system";

// The targets to notify, in order (copies), first non-empty answer wins:
// the channels of every rule whose pattern glob-matches `radur_id` or
// `radur_name` and whose events hold `event_type` exactly (rule order,
// duplicates kept); else `explicit_target` alone; else `approval_channels`
// for "approval_requested", `alert_channels` for the alert event types, and
// nothing for any other type.
std::vector<types::NotificationTarget> resolve_notification_targets(
    const types::NotificationConfig& config, std::string_view radur_id, const std::optional<std::string>& radur_name,
    std::string_view event_type, const std::optional<types::NotificationTarget>& explicit_target);

// The text delivered: `message`, followed by " [session=<id>]" when a
// session is given.
std::string notification_text(std::string_view message, const std::optional<types::SessionId>& session);

// The (rule index, event) pairs of `config`'s rules that name an event type
// outside kKnownEventTypes (exact, case-sensitive), in rule order.
std::vector<std::pair<std::size_t, std::string>> unknown_rule_events(const types::NotificationConfig& config);

// Sends a text to a recipient of a chat channel. Implementations say whether
// they may be used from several threads.
class ChannelSender {
 public:
  virtual ~ChannelSender() = default;
  // Blocking: sends `text` to `recipient` on the running adapter of
  // `channel`, inside `thread_id` when given. The error is the failure's
  // display text (no adapter for the channel, or the adapter's send error).
  virtual std::expected<void, std::string> send(std::string_view channel, std::string_view recipient,
                                                std::string_view text, const std::optional<std::string>& thread_id) = 0;
  // Whether an adapter for `channel` is running. Non-blocking.
  virtual bool has_adapter(std::string_view channel) const = 0;
};

// The sender of a daemon with no chat adapter running: every send fails with
// "Channel '<channel>' not found. Available channels: " (the list of running
// channels, empty here). Stateless; any thread.
class NoChannelSender final : public ChannelSender {
 public:
  std::expected<void, std::string> send(std::string_view channel, std::string_view recipient, std::string_view text,
                                        const std::optional<std::string>& thread_id) override;
  bool has_adapter(std::string_view) const override { return false; }
};

}  // namespace corvexa::kernel::notify
