#pragma once

// The role of the kernel that reaches the terminal of an editor attached to
// a session. Threading: every operation may be called from any thread at
// once.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "types/error.h"
#include "types/identity/ids.h"

namespace corvexa::runtime::handle {

// A command run in an attached editor's terminal.
struct AcpTerminalRunResult {
  std::string output;
  bool truncated = false;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> signal;
};

// The terminal of an editor attached to a session. Shared between the
// dispatch and the task that runs a command in it; safe for concurrent use.
class AcpTerminalClient {
 public:
  virtual ~AcpTerminalClient() = default;
  // Non-blocking; any thread. Whether the editor can run terminal commands
  // at all.
  virtual bool supports_terminal() = 0;
  // Blocking: runs the command in the editor and waits for its end; any
  // thread but an I/O loop's.
  virtual std::expected<AcpTerminalRunResult, types::CorvexaError> run(
      const std::string& program, const std::vector<std::string>& args,
      const std::vector<std::pair<std::string, std::string>>& env, const std::optional<std::filesystem::path>& cwd,
      std::optional<std::uint64_t> output_limit) = 0;
};

// The file system of an editor attached to a session, asked before the local
// one by the file tools. An Unavailable error means the editor cannot serve
// the request and the caller falls back to the local files; any other error
// is the answer. Safe for concurrent use.
class AcpFsClient {
 public:
  virtual ~AcpFsClient() = default;
  // Blocking (asks the editor and waits); any thread but an I/O loop's.
  // The text of `path` as the editor sees it (unsaved changes included),
  // from line `line` (1-based) for `limit` lines when given.
  virtual std::expected<std::string, types::CorvexaError> read_text_file(const std::string& path,
                                                                         std::optional<std::uint32_t> line,
                                                                         std::optional<std::uint32_t> limit) = 0;
  // Blocking (asks the editor and waits); any thread but an I/O loop's.
  // Writes `content` as the whole text of `path`.
  virtual std::expected<void, types::CorvexaError> write_text_file(const std::string& path,
                                                                   const std::string& content) = 0;
};

// Finds the editor attached to a session. A lookup, not a decision: with no
// editor the tools use the local terminal and files under their own checks,
// so the defaults (no editor attached) are those of a kernel that tracks no
// editors.
class AcpTerminalBridge {
 public:
  virtual ~AcpTerminalBridge() = default;
  // Non-blocking; any thread. Attaches an editor's terminal to `session`,
  // replacing (and releasing) one attached before.
  virtual void register_acp_terminal_client(const types::SessionId& session,
                                            std::shared_ptr<AcpTerminalClient> client) {
    (void)session;
    (void)client;
  }
  // Non-blocking; any thread. Detaches the session's editor terminal, if any.
  virtual void unregister_acp_terminal_client(const types::SessionId& session) { (void)session; }
  // Non-blocking; any thread. Attaches an editor's file system to `session`,
  // replacing (and releasing) one attached before.
  virtual void register_acp_fs_client(const types::SessionId& session, std::shared_ptr<AcpFsClient> client) {
    (void)session;
    (void)client;
  }
  // Non-blocking; any thread. Detaches the session's editor file system, if
  // any; its terminal stays attached.
  virtual void unregister_acp_fs_client(const types::SessionId& session) { (void)session; }
  // Non-blocking; any thread. The terminal of the editor attached to the
  // session, if any.
  virtual std::shared_ptr<AcpTerminalClient> acp_terminal_client(const types::SessionId& session) {
    (void)session;
    return nullptr;
  }
  // Non-blocking; any thread. The file system of the editor attached to the
  // session, if any.
  virtual std::shared_ptr<AcpFsClient> acp_fs_client(const types::SessionId& session) {
    (void)session;
    return nullptr;
  }
};

}  // namespace corvexa::runtime::handle
