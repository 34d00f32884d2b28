#pragma once

// A scheduled job can ask for a turn whose answer stays out of the
// conversation: its message begins with the "[SILENT]" marker. The turn runs
// on the text after the marker; afterwards its assistant reply is taken out
// of the session history and nothing of it reaches the agent's canonical
// session (the workspace's daily log still records the reply). Only the cron
// scheduler's sender may ask this; from anyone else the marker is ordinary
// text.

#include <string>
#include <string_view>

#include "kernel/send/send_types.h"
#include "memory/session/session.h"

namespace corvexa::kernel {

inline constexpr std::string_view kSilentCronMarker = "[SILENT]";

// The text a turn runs on and whether its reply stays out of the history.
struct CronTurnText {
  std::string text;
  bool silent = false;
  friend bool operator==(const CronTurnText&, const CronTurnText&) = default;
};

// True for the cron scheduler's own sender: the reserved "cron" channel
// taken verbatim. No outside sender can name it so: a channel of theirs that
// collides with a kernel channel is renamed before its session is derived,
// and only the kernel's internal senders keep their channel as given.
bool is_cron_sender(const SenderContext* sender);

// The message trimmed at both ends; from a cron sender, a message that
// begins (after white space) with the marker loses it and the white space
// around the rest, and is silent. A marker with nothing after it leaves the
// whole trimmed message (the model still gets something to answer).
CronTurnText cron_turn_text(std::string_view message, bool from_cron);

// Takes the last assistant message out of `session` (marking the history
// changed); false, and nothing changed, when it has none.
bool strip_last_assistant_reply(memory::Session& session);

}  // namespace corvexa::kernel
