/*
 * Works out whether a cron message asks for a silent turn and which text that turn runs on, and
 * takes the reply back out of the history.
 */
#include "kernel/send/silent_cron.h"

#include <iterator>

#include "core/text.h"

namespace corvexa::kernel {

namespace {
constexpr std::string_view kCronSenderChannel = "cron";
}  // namespace

bool is_cron_sender(const SenderContext* sender) {
  return sender != nullptr && sender->canonical_channel && sender->channel == kCronSenderChannel;
}

CronTurnText cron_turn_text(std::string_view message, bool from_cron) {
  const std::string_view trimmed = core::trim_white_space(message);
  // From cron, " [SILENT] tidy up " gives "tidy up" and silent; from others it is only trimmed.
  if (!from_cron || !trimmed.starts_with(kSilentCronMarker)) return {std::string(trimmed), false};
  const std::string_view rest = core::trim_white_space(trimmed.substr(kSilentCronMarker.size()));
  return {std::string(rest.empty() ? trimmed : rest), true};
}

bool strip_last_assistant_reply(memory::Session& session) {
  for (auto it = session.messages.rbegin(); it != session.messages.rend(); ++it) {
    if (it->role != types::Role::Assistant) continue;
    // A reverse iterator's base is one element further on, so stepping first makes it point at the
    // matched message.
    session.messages.erase(std::next(it).base());
    session.mark_messages_changed();
    return true;
  }
  return false;
}

}  // namespace corvexa::kernel
