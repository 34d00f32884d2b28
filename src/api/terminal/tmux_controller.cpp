#include "api/terminal/tmux_controller.h"

#include <signal.h>
#include <string.h>

#include <charconv>
#include <chrono>
#include <thread>

#include "core/env.h"
#include "core/text.h"
#include "core/utf8.h"
#include "runtime/tools/process/child_process.h"

namespace corvexa::api::terminal {

namespace {

namespace process = runtime::tools::process;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kCommandLimit{5000};
constexpr std::chrono::milliseconds kProbeLimit{2000};
constexpr std::chrono::milliseconds kReapPoll{5};
// tmux prints a line per window; more than this is not a window list.
constexpr std::size_t kMaxCapturedBytes = 1 << 20;
constexpr std::string_view kWindowFormat = "#{window_id}|#{window_index}|#{window_name}|#{window_active}";
constexpr std::size_t kMaxWindowNameChars = 64;
constexpr std::size_t kMaxWindowIdBytes = 10;
// The operator's choice of tmux socket directory, passed to every tmux
// child so that all of them reach one server.
const std::string kTmuxTmpdirVariable = "TMUX_TMPDIR";

// One child run to completion.
struct ChildRun {
  enum class Outcome : std::uint8_t { Exited, SpawnFailed, TimedOut };
  Outcome outcome = Outcome::Exited;
  int exit_code = 0;               // when Exited (128 + signal for a signalled child)
  std::optional<int> term_signal;  // when a signal ended it
  std::string out;
  std::string err;
  std::string error;  // the system's text, for SpawnFailed
};

// Runs `argv` (no shell) with standard input from /dev/null and the
// terminal's environment; each output is kept only when asked for, capped.
// A child still running at the limit is killed with its process group (a
// tmux server it started leads a session of its own and lives on).
ChildRun run_child(const std::vector<std::string>& argv, std::chrono::milliseconds limit, bool keep_out,
                   bool keep_err) {
  ChildRun run;
  process::ChildLaunch launch;
  launch.program = argv.front();
  launch.args.assign(argv.begin() + 1, argv.end());
  launch.env = terminal_child_environment();
  launch.separate_stderr = true;
  auto spawned = process::ChildProcess::spawn(launch);
  if (!spawned) {
    run.outcome = ChildRun::Outcome::SpawnFailed;
    run.error = spawned.error();
    return run;
  }
  process::ChildProcess& child = *spawned;
  const auto deadline = Clock::now() + limit;
  auto exchange = process::exchange_with_child(child, {}, deadline, keep_out ? kMaxCapturedBytes : 0,
                                               keep_err ? kMaxCapturedBytes : 0);
  run.out = std::move(exchange.stdout_text);
  run.err = std::move(exchange.stderr_text);
  std::optional<int> code;
  while (!exchange.timed_out && !(code = child.try_reap()) && Clock::now() < deadline)
    std::this_thread::sleep_for(kReapPoll);
  if (!code) {
    child.kill_and_reap();
    run.outcome = ChildRun::Outcome::TimedOut;
    return run;
  }
  run.exit_code = *code;
  run.term_signal = child.term_signal();
  return run;
}

bool succeeded(const ChildRun& run) {
  return run.outcome == ChildRun::Outcome::Exited && !run.term_signal && run.exit_code == 0;
}

// The exit status as the system words it: "exit status: 1", or
// "signal: 9 (SIGKILL)".
std::string status_text(const ChildRun& run) {
  if (!run.term_signal) return "exit status: " + std::to_string(run.exit_code);
  const char* name = ::sigabbrev_np(*run.term_signal);
  return "signal: " + std::to_string(*run.term_signal) + (name ? std::string(" (SIG") + name + ")" : std::string());
}

TmuxError error_of(TmuxError::Kind kind, std::string text) { return TmuxError{kind, std::move(text)}; }

std::string trimmed_text(std::string_view bytes) {
  return std::string(core::trim_white_space(core::utf8_repaired(bytes)));
}

// The start and time-limit failures of `run`, labelled; nothing when the
// child exited (well or not).
std::optional<TmuxError> launch_failure(const ChildRun& run, std::string_view label) {
  switch (run.outcome) {
    case ChildRun::Outcome::SpawnFailed:
      return error_of(TmuxError::Kind::SpawnFailed, "failed to spawn " + std::string(label) + ": " + run.error);
    case ChildRun::Outcome::TimedOut:
      return error_of(TmuxError::Kind::TimedOut, std::string(label) + " timed out");
    case ChildRun::Outcome::Exited:
      break;
  }
  return std::nullopt;
}

TmuxError command_failed(const ChildRun& run) {
  return error_of(TmuxError::Kind::CommandFailed, "tmux exited with " + status_text(run) + ": " + trimmed_text(run.err));
}

TmuxError bad_name(std::string_view name) {
  return error_of(TmuxError::Kind::InvalidInput,
                  "invalid window name " + core::quote_escaped(name) + ": must match ^[A-Za-z0-9 ._-]{1,64}$");
}

TmuxError bad_id(std::string_view id) {
  return error_of(TmuxError::Kind::InvalidInput,
                  "invalid window id " + core::quote_escaped(id) + ": must match ^@[0-9]{1,9}$");
}

std::optional<std::uint32_t> window_index(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t index = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
  if (text.empty() || text.front() == '-' || ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return index;
}

}  // namespace

std::map<std::string, std::string> terminal_child_environment() {
  return core::child_environment(std::span<const std::string>(&kTmuxTmpdirVariable, 1));
}

Json window_json(const WindowInfo& window) {
  Json out = Json::object();
  out["id"] = window.id;
  out["index"] = window.index;
  out["name"] = window.name;
  out["active"] = window.active;
  return out;
}

TmuxController::TmuxController(std::string binary, std::string session)
    : binary_(std::move(binary)), session_(std::move(session)) {}

bool TmuxController::is_available(const std::string& binary) {
  return !binary.empty() && succeeded(run_child({binary, "-V"}, kProbeLimit, false, false));
}

std::vector<std::string> TmuxController::base_cmd() const {
  return {binary_, "-L", std::string(kTmuxSocketLabel), "-f", "/dev/null"};
}

std::expected<std::string, TmuxError> TmuxController::run(const std::vector<std::string>& argv) const {
  const ChildRun child = run_child(argv, kCommandLimit, true, true);
  if (auto failed = launch_failure(child, child.outcome == ChildRun::Outcome::TimedOut ? "tmux command" : "tmux"))
    return std::unexpected(std::move(*failed));
  if (!succeeded(child)) return std::unexpected(command_failed(child));
  return core::utf8_repaired(child.out);
}

std::expected<void, TmuxError> TmuxController::ensure_session() const {
  auto has = base_cmd();
  has.insert(has.end(), {"has-session", "-t", session_});
  const ChildRun probe = run_child(has, kCommandLimit, false, false);
  if (auto failed = launch_failure(probe, "tmux has-session")) return std::unexpected(std::move(*failed));
  if (succeeded(probe)) return {};

  auto create = base_cmd();
  create.insert(create.end(), {"new-session", "-d", "-s", session_});
  const ChildRun made = run_child(create, kCommandLimit, false, true);
  if (auto failed = launch_failure(made, "tmux new-session")) return std::unexpected(std::move(*failed));
  if (succeeded(made)) return {};
  // Two requests creating the session at once: the loser finds it made.
  if (made.err.find("duplicate session") != std::string::npos) return {};
  return std::unexpected(command_failed(made));
}

std::expected<std::vector<WindowInfo>, TmuxError> TmuxController::list_windows() const {
  auto argv = base_cmd();
  argv.insert(argv.end(), {"list-windows", "-t", session_, "-F", std::string(kWindowFormat)});
  auto out = run(argv);
  if (!out) return std::unexpected(std::move(out.error()));
  return parse_window_list(*out);
}

std::expected<WindowInfo, TmuxError> TmuxController::new_window(const std::optional<std::string>& name) const {
  if (name && !validate_window_name(*name)) return std::unexpected(bad_name(*name));
  auto argv = base_cmd();
  argv.insert(argv.end(), {"new-window", "-t", session_, "-P", "-F", std::string(kWindowFormat)});
  if (name) argv.insert(argv.end(), {"-n", *name});
  auto out = run(argv);
  if (!out) return std::unexpected(std::move(out.error()));
  auto parsed = parse_window_list(core::trim_white_space(*out));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (parsed->empty()) return std::unexpected(error_of(TmuxError::Kind::NoOutput, "tmux new-window returned no output"));
  return std::move(parsed->front());
}

std::expected<void, TmuxError> TmuxController::select_window(std::string_view id) const {
  if (!validate_window_id(id)) return std::unexpected(bad_id(id));
  auto argv = base_cmd();
  argv.insert(argv.end(), {"select-window", "-t", session_ + ":" + std::string(id)});
  if (auto out = run(argv); !out) return std::unexpected(std::move(out.error()));
  return {};
}

std::expected<void, TmuxError> TmuxController::rename_window(std::string_view id, std::string_view name) const {
  if (!validate_window_id(id)) return std::unexpected(bad_id(id));
  if (!validate_window_name(name)) return std::unexpected(bad_name(name));
  auto argv = base_cmd();
  argv.insert(argv.end(), {"rename-window", "-t", session_ + ":" + std::string(id), std::string(name)});
  if (auto out = run(argv); !out) return std::unexpected(std::move(out.error()));
  return {};
}

std::expected<void, TmuxError> TmuxController::kill_window(std::string_view id) const {
  if (!validate_window_id(id)) return std::unexpected(bad_id(id));
  auto argv = base_cmd();
  argv.insert(argv.end(), {"kill-window", "-t", session_ + ":" + std::string(id)});
  if (auto out = run(argv); !out) return std::unexpected(std::move(out.error()));
  return {};
}

bool validate_window_id(std::string_view id) {
  if (id.size() < 2 || id.size() > kMaxWindowIdBytes || id.front() != '@') return false;
  for (char c : id.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

bool validate_window_name(std::string_view name) {
  if (!core::utf8_valid(name)) return false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size(); ++chars) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const std::size_t length = core::utf8_expected_length(lead);
    // Only one- and two-byte sequences can hold the refused code points
    // (C0, "|", DEL and the C1 block U+0080..U+009F).
    unsigned code = lead;
    if (length == 2) code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu);
    if (code < 0x20 || code == '|' || (code >= 0x7F && code <= 0x9F)) return false;
    if (chars == kMaxWindowNameChars) return false;
    i += length;
  }
  return chars >= 1;
}

std::expected<std::vector<WindowInfo>, TmuxError> parse_window_list(std::string_view text) {
  std::vector<WindowInfo> windows;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view raw = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string_view line = core::trim_white_space(raw);
    if (line.empty()) continue;
    const auto missing = [&](std::string_view field) {
      return std::unexpected(error_of(TmuxError::Kind::MissingField, "missing " + std::string(field) +
                                                                         " in tmux output: " + core::quote_escaped(line)));
    };
    const std::size_t first = line.find('|');
    if (first == std::string_view::npos) return missing("window_index");
    const std::size_t second = line.find('|', first + 1);
    if (second == std::string_view::npos) return missing("window_name");
    const std::string_view rest = line.substr(second + 1);
    const std::size_t last = rest.rfind('|');
    if (last == std::string_view::npos) return missing("window_active");
    const std::string_view index_text = core::trim_white_space(line.substr(first + 1, second - first - 1));
    const auto index = window_index(index_text);
    if (!index)
      return std::unexpected(
          error_of(TmuxError::Kind::InvalidIndex, "invalid window index " + core::quote_escaped(index_text)));
    windows.push_back(WindowInfo{std::string(line.substr(0, first)), *index, std::string(rest.substr(0, last)),
                                 core::trim_white_space(rest.substr(last + 1)) == "1"});
  }
  return windows;
}

}  // namespace corvexa::api::terminal
