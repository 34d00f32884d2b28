#include "runtime/tools/shell/shell_exec_tracker.h"

#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/digest.h"

namespace corvexa::runtime::tools::shell {
namespace {

struct CommandRecord {
  std::string digest;
  std::uint64_t turn = 0;
};

struct ShellSessionState {
  std::map<std::string, CommandRecord, std::less<>> commands;
  std::uint64_t next_turn = 1;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, ShellSessionState> sessions;  // guarded by mutex; key: session UUID text
};

Registry& registry() {
  static Registry* reg = new Registry();  // never destroyed: tools may run during exit
  return *reg;
}

}  // namespace

std::pair<ShellOutputStatus, std::uint64_t> shell_tracker_with_session(const types::SessionId& session,
                                                                        std::string_view command,
                                                                        std::string_view output) {
  std::string digest = core::sha256_hex(output);
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  ShellSessionState& state = reg.sessions[session.to_string()];
  const std::uint64_t turn = state.next_turn;
  if (state.next_turn < std::numeric_limits<std::uint64_t>::max()) ++state.next_turn;
  std::pair<ShellOutputStatus, std::uint64_t> answer{ShellOutputStatus::First, 0};
  if (const auto it = state.commands.find(command); it != state.commands.end()) {
    if (it->second.digest == digest) return {ShellOutputStatus::Unchanged, it->second.turn};
    answer = {ShellOutputStatus::Changed, it->second.turn};
    it->second = {std::move(digest), turn};
  } else {
    state.commands.emplace(std::string(command), CommandRecord{std::move(digest), turn});
  }
  while (state.commands.size() > kShellTrackerMaxCommands) {
    auto oldest = state.commands.begin();
    for (auto it = state.commands.begin(); it != state.commands.end(); ++it) {
      if (it->second.turn < oldest->second.turn) oldest = it;
    }
    state.commands.erase(oldest);
  }
  return answer;
}

void shell_tracker_reset_session(const types::SessionId& session) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (const auto it = reg.sessions.find(session.to_string()); it != reg.sessions.end()) it->second = {};
}

}  // namespace corvexa::runtime::tools::shell
