#pragma once

// One web-terminal session, from the admitted socket to its close: it
// starts the child behind a pseudo-terminal (a plain shell, or a tmux client
// attached to the daemon's tmux session), says so in a "started" frame,
// writes the browser's keystrokes, follows its resizes and window switches,
// streams what the child prints, keeps the connection alive with pings,
// closes it after inactivity, and at the end stops the child and reports its
// exit.
//
// Threading: each session runs on a counted thread of its own (the blocking
// socket port) plus one thread that pumps output to the socket; the port
// keeps their frames whole and in order.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "api/chat/ws_request.h"
#include "api/server/server_kernel.h"
#include "api/server/websocket_port.h"
#include "types/config/kernel_config.h"
#include "types/identity/radur_entry.h"

namespace corvexa::api::terminal {

// Largest text frame a session reads; a larger one is refused with an
// error frame and not parsed.
inline constexpr std::size_t kMaxTerminalFrameBytes = 65'536;

// What the admission hands to the session.
struct TerminalSessionStart {
  std::shared_ptr<ServerKernel> kernel;
  std::string query;                     // the upgrade's query ("window" is read from it)
  std::optional<std::uint16_t> cols;     // none: 120
  std::optional<std::uint16_t> rows;     // none: 40
  std::optional<std::string> radur_id;   // set: the session is the agent's (a plain shell in its workspace)
};

// Runs the session on `port` on a thread of its own, holding `slot` until it
// ends. Non-blocking.
void run_terminal_session(std::shared_ptr<WsPort> port, TerminalSessionStart start, chat::WsConnectionGuard slot);

// The working directory of an agent's terminal: its manifest's workspace
// (an absolute one inside the workspaces root, a relative one inside the
// agents root, never with ".."), else its name made safe under the agents
// root; nothing when the place, its symbolic links followed, would leave
// that root.
std::optional<std::filesystem::path> radur_terminal_dir(const types::KernelConfig& config,
                                                        const types::RadurEntry& entry);

}  // namespace corvexa::api::terminal
