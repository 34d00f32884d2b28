#pragma once

// Remembers, per session, a digest of the last output of every distinct
// shell command, so that a repeated command whose output has not changed can
// answer a one-line notice instead of the whole output again. The record is
// valid only while the earlier output is still in the model's view: whoever
// rewrites a session's history calls reset_session. One process-wide table
// behind one lock held for a single look-up and update.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "types/identity/ids.h"

namespace corvexa::runtime::tools::shell {

inline constexpr std::size_t kShellTrackerMaxCommands = 512;

enum class ShellOutputStatus : std::uint8_t { First, Unchanged, Changed };

// Records `output` as the latest of `command` in the session and answers how
// it compares with the one before, with the tracker turn (the session's count
// of recorded runs, from 1) of that earlier output; the turn is meaningless
// for First. Beyond 512 commands the oldest records go.
std::pair<ShellOutputStatus, std::uint64_t> shell_tracker_with_session(const types::SessionId& session,
                                                                        std::string_view command,
                                                                        std::string_view output);

// Forgets everything recorded for the session and restarts its count.
void shell_tracker_reset_session(const types::SessionId& session);

}  // namespace corvexa::runtime::tools::shell
