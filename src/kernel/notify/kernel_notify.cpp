// The kernel's side of notifications: target resolution over the live
// configuration, delivery through the channel sender, and the owner's
// background notice.

#include <utility>

#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "types/config/users/user_lookup.h"

namespace corvexa::kernel {

namespace {

using Level = core::log::Level;

constexpr std::string_view kOwnerNotifyTask = "owner_notify";

}  // namespace

void CorvexaKernel::set_channel_sender(std::shared_ptr<notify::ChannelSender> sender) {
  std::lock_guard guard(config_mutex_);
  // Null becomes a NoChannelSender, so after this call the stored pointer can be used without a
  // null check.
  channel_sender_ = sender ? std::move(sender) : std::make_shared<notify::NoChannelSender>();
}

// Hands out a shared pointer, not a reference: the caller sends after config_mutex_ is released,
// and the sender stays alive even if set_channel_sender replaces it meanwhile.
std::shared_ptr<notify::ChannelSender> CorvexaKernel::channel_sender() const {
  std::lock_guard guard(config_mutex_);
  return channel_sender_;
}

// None for an id that does not parse or is not registered. The notification still goes ahead;
// rules can then match on the id only.
std::optional<std::string> CorvexaKernel::notification_radur_name(std::string_view radur_id) const {
  auto id = types::RadurId::parse(radur_id);
  if (!id) return std::nullopt;
  const auto entry = registry_.get(*id);
  if (!entry) return std::nullopt;
  return entry->name;
}

void CorvexaKernel::push_notification(std::string_view radur_id, std::string_view event_type,
                                      std::string_view message, const std::optional<types::SessionId>& session) {
  // With no explicit target, an event that no rule catches goes straight to the section-wide
  // lists.
  push_notification_routed(radur_id, event_type, message, session, std::nullopt);
}

void CorvexaKernel::push_notification_routed(std::string_view radur_id, std::string_view event_type,
                                             std::string_view message,
                                             const std::optional<types::SessionId>& session,
                                             const std::optional<types::NotificationTarget>& explicit_target) {
  // One snapshot for the whole delivery: a reload meanwhile applies to the
  // next notification, never to half of this one.
  const auto config = config_snapshot();
  const auto name = notification_radur_name(radur_id);
  const auto targets =
      notify::resolve_notification_targets(config->notification, radur_id, name, event_type, explicit_target);
  if (targets.empty()) return;
  const std::string text = notify::notification_text(message, session);
  // Targets are served in turn on the caller's thread, so a slow send delays the ones behind it.
  // Failures end inside push_to_target, which lets the remaining targets still be tried.
  for (const auto& target : targets) push_to_target(target, text);
}

void CorvexaKernel::push_to_target(const types::NotificationTarget& target, std::string_view text) {
  // The sender is fetched anew for each target, so a replacement takes effect from the next target
  // on. The temporary pointer keeps it alive until this send returns.
  auto sent = channel_sender()->send(target.channel_type, target.recipient, text, target.thread_id);
  if (!sent) {
    core::log::event(Level::Warn, "Failed to push notification",
                     {{"channel", target.channel_type}, {"recipient", target.recipient}, {"error", sent.error()}});
  }
}

void CorvexaKernel::notify_owner_bg(std::string message) {
  std::weak_ptr<CorvexaKernel> weak = weak_from_this();
  // Without a shared owner of the kernel there is nothing to lock later, so no task is started.
  if (weak.expired()) return;
  supervisor_.spawn_supervised(kOwnerNotifyTask, [weak = std::move(weak), message = std::move(message)](std::stop_token) {
    // The task holds only a weak pointer while it waits, so it does not keep the kernel alive.
    // Once locked, the kernel stays until the sends are done; shutdown is checked here and not
    // again between sends.
    const auto kernel = weak.lock();
    if (!kernel || kernel->is_shutting_down()) return;
    std::map<std::string, std::string> bindings;
    {
      const auto config = kernel->config_snapshot();
      const types::UserConfig* owner = types::configured_owner(config->users);
      if (owner == nullptr) return;
      // Copied because `owner` points into the configuration snapshot, which is released at the
      // end of this block, before the blocking sends.
      bindings = owner->channel_bindings;
    }
    const auto sender = kernel->channel_sender();
    for (const auto& [channel, platform_id] : bindings) {
      // A binding to a channel that is not running is passed over silently; without this test it
      // would log a failed send for every notice.
      if (!sender->has_adapter(channel)) continue;
      auto sent = sender->send(channel, platform_id, message, std::nullopt);
      if (!sent) {
        core::log::event(Level::Warn, "Failed to send owner notification",
                         {{"channel", channel}, {"error", sent.error()}});
      }
    }
  });
}

}  // namespace corvexa::kernel
