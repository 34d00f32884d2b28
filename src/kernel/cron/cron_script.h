#pragma once

// The pre-check script of an agent-turn cron job: run once before the turn,
// its last non-blank line of standard output decides whether the agent is
// woken. Only a JSON object whose "wakeRadur" is false, printed by a script
// that exits 0, keeps the agent asleep; every other outcome, every failure
// included, wakes it.
//
// Blocking (at most 30 s); any thread but an io_context one.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace corvexa::kernel::cron {

inline constexpr std::size_t kScriptOutputCap = 65'536;
inline constexpr std::chrono::seconds kScriptTimeLimit{30};

// Runs `script` (no arguments, no shell) in `cwd` (the system's temporary
// folder when none) with only PATH and HOME of the daemon's environment;
// true when the agent is to be woken. Never fails: problems are logged.
bool cron_script_wake_gate(std::string_view job, std::string_view script, const std::optional<std::filesystem::path>& cwd);

// The rule on a script's standard output alone (the exit was 0).
bool wake_decision(std::string_view output);

}  // namespace corvexa::kernel::cron
