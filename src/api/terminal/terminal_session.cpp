#include "api/terminal/terminal_session.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "api/chat/chat_threads.h"
#include "api/terminal/pty_session.h"
#include "api/terminal/terminal_frames.h"
#include "api/terminal/terminal_socket.h"
#include "api/terminal/tmux_controller.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lookup_port.h"
#include "kernel/registry/workspaces.h"

namespace corvexa::api::terminal {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using core::log::Level;

constexpr std::chrono::seconds kInputWindow{60};
constexpr std::chrono::seconds kExitWait{10};
constexpr std::chrono::milliseconds kExitPoll{25};
constexpr std::uint32_t kUnknownExitCode = 1;
// Longer waits than this are "never" for a session.
constexpr std::uint64_t kLongestWaitSecs = 10ULL * 365 * 24 * 3600;
constexpr std::chrono::hours kPumpWait{1};
constexpr std::uint16_t kNormalClose = 1000;
constexpr std::string_view kFallbackShell = "/bin/sh";

fs::path without_trailing_separator(fs::path path) {
  path = path.lexically_normal();
  return path.has_filename() || path == path.root_path() ? path : path.parent_path();
}

// The program $SHELL names when it is set and valid text, else /bin/sh.
std::string shell_program() {
  const auto shell = core::env_get("SHELL");
  if (shell && !shell->empty() && core::utf8_valid(*shell)) return *shell;
  return std::string(kFallbackShell);
}

std::string shown_shell(const std::string& program) {
  const std::string name = fs::path(program).filename().string();
  return !name.empty() && core::utf8_valid(name) ? name : std::string("shell");
}

std::chrono::seconds capped_secs(std::uint64_t secs) {
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(secs, kLongestWaitSecs)));
}

// What the session and its output pump share.
struct PumpState {
  std::atomic<Clock::rep> last_activity{Clock::now().time_since_epoch().count()};
  std::atomic<bool> ended{false};
  std::atomic<bool> send_failed{false};

  void mark() { last_activity.store(Clock::now().time_since_epoch().count()); }
  Clock::duration idle() const { return Clock::now().time_since_epoch() - Clock::duration(last_activity.load()); }
};

// The directory of an agent-scoped session: nothing when the id does not
// parse, the agent is unknown, or its place leaves the roots.
std::optional<fs::path> scoped_dir(const ServerKernel& kernel, const std::string& radur_text) {
  const auto radur = types::RadurId::parse(radur_text);
  const auto& agents = kernel.ports().agents;
  if (!radur || !agents) return std::nullopt;
  const auto entry = agents->radur_entry(*radur);
  if (!entry) return std::nullopt;
  return radur_terminal_dir(*kernel.config_ref(), *entry);
}

class TerminalSession {
 public:
  TerminalSession(std::shared_ptr<WsPort> port, TerminalSessionStart start)
      : port_(std::move(port)), start_(std::move(start)) {}

  void run() {
    auto spawned = start_child();
    if (!spawned) {
      (void)port_->write_close(kNormalClose, {});
      port_->drop();
      return;
    }
    pty_ = std::move(spawned->first);
    output_ = std::move(spawned->second);
    cols_ = start_.cols.value_or(kPtyDefaultCols);
    rows_ = start_.rows.value_or(kPtyDefaultRows);
    send(started_frame(shown_shell(pty_->shell()), pty_->pid(), ::geteuid() == 0));
    // The pump starts only now, so "started" is always the first frame;
    // earlier output waits in the channel.
    std::thread pump([port = port_, output = output_, state = pump_] { pump_output(*port, *output, *state); });
    main_loop();
    finish(pump);
  }

 private:
  void send(const Json& frame) { (void)port_->write_text(dump_json(frame)); }

  void send_error(std::string_view content) { send(error_frame(content)); }

  static void pump_output(WsPort& port, PtyOutput& output, PumpState& state) {
    std::string chunk;
    while (true) {
      const auto next = output.receive(chunk, Clock::now() + kPumpWait);
      if (next == PtyOutput::Next::Timeout) continue;
      if (next == PtyOutput::Next::Ended) break;
      if (!port.write_text(dump_json(output_frame(chunk)))) {
        state.send_failed = true;
        break;
      }
      state.mark();
    }
    state.mark();
    state.ended = true;
    port.interrupt();
  }

  std::optional<PtySession::Spawned> start_child() {
    std::string tmux_program;
    bool tmux_enabled = false;
    {
      const auto config = start_.kernel->config_ref();
      tmux_program = config->terminal.tmux_binary_path.value_or(std::string(kTmuxDefaultProgram));
      tmux_enabled = config->terminal.tmux_enabled;
    }
    const bool tmux_usable = tmux_enabled && TmuxController::is_available(tmux_program);
    std::optional<std::string> window;
    if (auto asked = chat::ws_query_param(start_.query, "window")) {
      if (validate_window_id(*asked)) {
        window = std::move(*asked);
      } else {
        core::log::event(Level::Warn, "Invalid ?window= query param — connecting without window",
                         {{"requested", *asked}});
      }
    }
    const bool scoped = start_.radur_id.has_value();
    const std::optional<fs::path> cwd = scoped ? scoped_dir(*start_.kernel, *start_.radur_id) : std::nullopt;
    core::log::event(Level::Info, "terminal spawn path selected",
                     {{"radur_scoped", scoped}, {"cwd_resolved", cwd.has_value()}});
    const std::uint16_t cols = start_.cols.value_or(0);
    const std::uint16_t rows = start_.rows.value_or(0);

    if (!tmux_usable || scoped) {
      auto spawned = PtySession::spawn(shell_program(), cwd, cols, rows);
      if (!spawned) return fail("Failed to spawn terminal", spawned.error());
      return std::move(*spawned);
    }
    const TmuxController tmux(tmux_program, std::string(kTmuxSessionName));
    if (auto ready = tmux.ensure_session(); !ready) return fail("tmux session init failed", ready.error().text);
    if (window) {
      if (auto selected = tmux.select_window(*window); !selected) {
        core::log::event(Level::Warn, "tmux select window failed",
                         {{"error", selected.error().text}, {"window", *window}});
        send_error("tmux select window failed");
      }
    }
    auto spawned = PtySession::spawn_tmux_attached(tmux_program, kTmuxSessionName, cols, rows);
    if (!spawned) return fail("Failed to spawn tmux terminal", spawned.error());
    return std::move(*spawned);
  }

  std::nullopt_t fail(std::string_view what, const std::string& error) {
    core::log::event(Level::Warn, what, {{"error", error}});
    send_error(what);
    return std::nullopt;
  }

  void main_loop() {
    std::chrono::seconds idle_limit{0};
    std::chrono::seconds ping_interval{0};
    {
      const auto config = start_.kernel->config_ref();
      idle_limit = capped_secs(config->rate_limit.ws_idle_timeout_secs);
      ping_interval = capped_secs(config->rate_limit.ws_ping_interval_secs);
      input_limit_ = config->rate_limit.ws_terminal_messages_per_minute;
    }
    const bool pings = ping_interval.count() > 0;
    bool awaiting_pong = false;
    while (!pump_->ended) {
      const auto now = Clock::now();
      const auto idle_left = std::max(Clock::duration::zero(), Clock::duration(idle_limit) - pump_->idle());
      const auto ping_at = now + ping_interval;
      const auto deadline = pings ? std::min(now + idle_left, ping_at) : now + idle_left;
      WsReceive received = port_->receive(deadline);
      switch (received.status) {
        case WsReceive::Status::Interrupted: continue;
        case WsReceive::Status::Error:
          core::log::event(Level::Debug, "WebSocket receive error", {{"error", received.error}});
          return;
        case WsReceive::Status::End: return;
        case WsReceive::Status::Timeout:
          if (pump_->idle() >= idle_limit) return;
          if (pings && Clock::now() >= ping_at) {
            if (awaiting_pong) {
              core::log::event(Level::Info, "terminal WebSocket peer did not answer a ping",
                               {{"interval_secs", ping_interval.count()}});
              return;
            }
            if (!port_->write_ping({})) return;
            awaiting_pong = true;
          }
          continue;
        case WsReceive::Status::Frame: break;
      }
      awaiting_pong = false;
      WsFrame& frame = received.frame;
      switch (frame.kind) {
        case WsFrame::Kind::Close: return;
        case WsFrame::Kind::Ping:
          pump_->mark();
          (void)port_->write_pong(std::move(frame.payload));
          continue;
        case WsFrame::Kind::Pong:
        case WsFrame::Kind::Binary: continue;
        case WsFrame::Kind::Text: break;
      }
      pump_->mark();
      if (!handle_text(frame.payload)) return;
    }
    output_finished_ = !pump_->send_failed;
  }

  // One client frame; false when it asks to close.
  bool handle_text(std::string_view text) {
    if (text.size() > kMaxTerminalFrameBytes) {
      send_error("Message too large (max 64KB)");
      return true;
    }
    auto message = decode_client_message(text);
    if (!message) {
      send_error("Invalid JSON");
      return true;
    }
    return std::visit([this](auto& m) { return handle(m); }, message->value);
  }

  bool handle(ClientMessage::Input& input) {
    const auto now = Clock::now();
    while (!input_times_.empty() && now - input_times_.front() >= kInputWindow) input_times_.pop_front();
    if (input_times_.size() >= input_limit_) {
      send_error("Rate limit exceeded. Max " + std::to_string(input_limit_) + " inputs per minute.");
      return true;
    }
    input_times_.push_back(now);
    if (auto written = pty_->write(input.data); !written) {
      core::log::event(Level::Warn, "PTY write failed", {{"error", written.error()}});
      send_error("PTY write failed");
    }
    return true;
  }

  bool handle(ClientMessage::Resize& resize) {
    if (resize.cols < 1 || resize.cols > kMaxTerminalCols) {
      send_error("Invalid cols: " + std::to_string(resize.cols) + ", must be 1..=" + std::to_string(kMaxTerminalCols));
      return true;
    }
    if (resize.rows < 1 || resize.rows > kMaxTerminalRows) {
      send_error("Invalid rows: " + std::to_string(resize.rows) + ", must be 1..=" + std::to_string(kMaxTerminalRows));
      return true;
    }
    cols_ = resize.cols;
    rows_ = resize.rows;
    if (auto resized = pty_->resize(cols_, rows_); !resized) {
      core::log::event(Level::Warn, "PTY resize failed", {{"error", resized.error()}});
      send_error("PTY resize failed");
    }
    return true;
  }

  bool handle(ClientMessage::SwitchWindow& request) {
    if (!validate_window_id(request.window)) {
      send_error("Invalid window id: " + core::quote_escaped(request.window));
      return true;
    }
    std::string tmux_program;
    {
      const auto config = start_.kernel->config_ref();
      if (!config->terminal.tmux_enabled) {
        send_error("tmux not available");
        return true;
      }
      tmux_program = config->terminal.tmux_binary_path.value_or(std::string(kTmuxDefaultProgram));
    }
    const TmuxController tmux(tmux_program, std::string(kTmuxSessionName));
    if (auto selected = tmux.select_window(request.window); !selected) {
      core::log::event(Level::Warn, "tmux switch window failed", {{"error", selected.error().text}});
      send_error("Switch failed");
      return true;
    }
    // tmux redraws for the attached client's size; telling it again makes
    // the new window fit the browser's.
    if (auto resized = pty_->resize(cols_, rows_); !resized) {
      core::log::event(Level::Warn, "failed to resize PTY after window switch",
                       {{"error", resized.error()}, {"cols", cols_}, {"rows", rows_}});
    }
    send(active_window_frame(request.window));
    return true;
  }

  bool handle(ClientMessage::Close&) { return false; }

  void finish(std::thread& pump) {
    output_->close_receiver();
    pump.join();
    // A child that closed the terminal itself has ended (or let go of it);
    // any other is asked to go.
    if (!output_finished_) pty_->kill();
    PtyExit exit{kUnknownExitCode, std::nullopt};
    const auto deadline = Clock::now() + kExitWait;
    while (true) {
      auto status = pty_->try_wait();
      if (!status) {
        core::log::event(Level::Warn, "Failed to wait for child exit", {{"error", status.error()}});
        break;
      }
      if (*status) {
        exit = **status;
        break;
      }
      if (Clock::now() >= deadline) {
        core::log::event(Level::Warn, "Timed out waiting for terminal child exit", {{"pid", pty_->pid()}});
        pty_->force_kill();
        break;
      }
      std::this_thread::sleep_for(kExitPoll);
    }
    send(exit_frame(exit.code, exit.signal));
    core::log::event(Level::Info, "Terminal WebSocket disconnected");
    (void)port_->write_close(kNormalClose, {});
    port_->drop();
    pty_.reset();
  }

  // Constant after construction.
  std::shared_ptr<WsPort> port_;
  const TerminalSessionStart start_;
  // Shared with the output pump.
  std::shared_ptr<PumpState> pump_ = std::make_shared<PumpState>();
  // Used by the session thread only.
  std::unique_ptr<PtySession> pty_;
  std::shared_ptr<PtyOutput> output_;
  std::uint16_t cols_ = kPtyDefaultCols;
  std::uint16_t rows_ = kPtyDefaultRows;
  std::uint32_t input_limit_ = 0;
  std::deque<Clock::time_point> input_times_;
  bool output_finished_ = false;
};

}  // namespace

void run_terminal_session(std::shared_ptr<WsPort> port, TerminalSessionStart start, chat::WsConnectionGuard slot) {
  auto held = std::make_shared<chat::WsConnectionGuard>(std::move(slot));
  auto session = std::make_shared<TerminalSession>(std::move(port), std::move(start));
  chat::spawn_chat_thread([session, held] { session->run(); });
}

std::optional<fs::path> radur_terminal_dir(const types::KernelConfig& config, const types::RadurEntry& entry) {
  const fs::path agents_root = config.effective_radur_workspaces_dir();
  fs::path candidate;
  fs::path root = agents_root;
  if (entry.manifest.workspace) {
    const fs::path asked(*entry.manifest.workspace);
    if (std::any_of(asked.begin(), asked.end(), [](const fs::path& part) { return part == ".."; })) return std::nullopt;
    if (asked.is_absolute()) {
      candidate = asked;
      root = config.effective_workspaces_dir();
    } else {
      candidate = agents_root / asked;
    }
  } else {
    candidate = agents_root / kernel::safe_path_component(entry.name, entry.id.to_string());
  }
  // Links in the part that exists are followed, so a place that reaches out
  // through one fails the comparison; a place not made yet still compares.
  std::error_code ec;
  const fs::path real_root = without_trailing_separator(fs::weakly_canonical(root, ec));
  if (ec) return std::nullopt;
  const fs::path real = without_trailing_separator(fs::weakly_canonical(candidate, ec));
  if (ec || !core::is_within(real_root, real)) return std::nullopt;
  return real;
}

}  // namespace corvexa::api::terminal
