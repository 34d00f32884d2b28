#pragma once

// The one place that talks to tmux: the web terminal keeps its windows in
// one tmux session on a tmux server of the daemon's own (socket label
// "corvexa", no configuration file), apart from the user's own sessions.
// Every call runs fresh tmux commands with a time limit; ids and names are
// checked before they reach a command line, and no shell is involved: each
// value is one argument of its own.
//
// Threading: a controller is a plain value holding no process; calls block
// their thread for at most the command's time limit (never call them on an
// I/O thread). Concurrent controllers are fine: tmux serialises them on its
// socket.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace corvexa::api::terminal {

inline constexpr std::string_view kTmuxSocketLabel = "corvexa";
inline constexpr std::string_view kTmuxSessionName = "main";
inline constexpr std::string_view kTmuxDefaultProgram = "tmux";

// The environment of every child the terminal starts (tmux commands, the
// shell, the tmux client): the daemon's usual child variables, never its
// secrets, plus TMUX_TMPDIR when the operator set one, so that every tmux
// command finds the same server socket.
std::map<std::string, std::string> terminal_child_environment();

struct WindowInfo {
  std::string id;  // "@" and digits
  std::uint32_t index = 0;
  std::string name;
  bool active = false;
};

// {"id","index","name","active"} in that order.
Json window_json(const WindowInfo& window);

// A failed tmux operation; `text` is the case's fixed text, filled in, for
// the log (the routes never show it to a client).
struct TmuxError {
  enum class Kind : std::uint8_t {
    SpawnFailed, TimedOut, Io, CommandFailed, InvalidInput, NoOutput, MissingField, InvalidIndex
  };
  Kind kind = Kind::Io;
  std::string text;
};

class TmuxController {
 public:
  // `binary` is a path or a program name looked up on PATH.
  TmuxController(std::string binary, std::string session);

  // True when `<binary> -V` starts and exits successfully within 2 seconds;
  // every failure is false.
  static bool is_available(const std::string& binary);

  // `<binary> -L corvexa -f /dev/null`, the prefix of every session command.
  std::vector<std::string> base_cmd() const;
  // Runs `argv` with a 5 second limit (a child still running then is
  // killed); its standard output, repaired to UTF-8, on a successful exit.
  std::expected<std::string, TmuxError> run(const std::vector<std::string>& argv) const;

  // Makes sure the session exists, creating it detached when it does not;
  // losing a race to create it counts as success.
  std::expected<void, TmuxError> ensure_session() const;
  // The session's windows in tmux's order; does not create the session.
  std::expected<std::vector<WindowInfo>, TmuxError> list_windows() const;
  // A new window, named when `name` is given (checked first).
  std::expected<WindowInfo, TmuxError> new_window(const std::optional<std::string>& name) const;
  // Each checks the id (and the name) before anything runs.
  std::expected<void, TmuxError> select_window(std::string_view id) const;
  std::expected<void, TmuxError> rename_window(std::string_view id, std::string_view name) const;
  std::expected<void, TmuxError> kill_window(std::string_view id) const;

  const std::string& binary() const { return binary_; }

 private:
  // Constant after construction.
  std::string binary_;
  std::string session_;
};

// "@" and 1 to 9 ASCII digits.
bool validate_window_id(std::string_view id);
// 1 to 64 characters, none of them "|", below U+0020 or in U+007F..U+009F.
bool validate_window_name(std::string_view name);
// tmux's "#{window_id}|#{window_index}|#{window_name}|#{window_active}"
// lines; blank lines are skipped, the first bad line fails the whole text.
std::expected<std::vector<WindowInfo>, TmuxError> parse_window_list(std::string_view text);

}  // namespace corvexa::api::terminal
