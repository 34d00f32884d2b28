#pragma once

// An MCP session with a child process: one JSON-RPC message per line on the
// child's standard input and output. A reader thread matches replies to the
// waiting requests by id and answers the server's own requests (roots, ping);
// a second thread drains and logs the child's standard error. The session
// owns the child: destroying it kills the child's process group and waits
// for both threads. Safe to use from several threads.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "runtime/mcp/mcp_session.h"
#include "runtime/mcp/stdio_launch.h"
#include "runtime/tools/process/child_process.h"

namespace corvexa::runtime::mcp {

// The longest message line a server may send; a longer one ends the session.
inline constexpr std::size_t kMaxStdioMessageBytes = 16 * 1024 * 1024;
// Each standard-error line is logged up to this many bytes, and only the
// first kStderrLogLines lines are logged; the rest is read and dropped.
inline constexpr std::size_t kStderrLineBytes = 256;
inline constexpr std::size_t kStderrLogLines = 100;

class StdioSession final : public McpSession {
 public:
  // Takes over a started child (with standard input and a separate standard
  // error). `label` names the server in logs.
  StdioSession(tools::process::ChildProcess child, std::vector<McpRoot> roots, std::string label);
  ~StdioSession() override;
  StdioSession(const StdioSession&) = delete;
  StdioSession& operator=(const StdioSession&) = delete;

  std::expected<Json, RpcFailure> request(std::string_view method, const Json& params, Deadline deadline,
                                          std::stop_token stop) override;
  void notify(std::string_view method) override;

 private:
  struct Slot {
    std::optional<std::expected<Json, RpcFailure>> result;
  };
  void read_messages(std::stop_token stop);
  void drain_stderr(std::stop_token stop);
  void take_message(std::string_view line);
  void answer_server_request(const Json& message);
  bool write_line(const Json& message);
  void close_all(std::string reason);

  // Constant after construction
  const std::vector<McpRoot> roots_;
  const std::string label_;

  std::atomic<std::uint64_t> next_id_{1};
  std::mutex write_mutex_;  // one message is written at a time
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, std::shared_ptr<Slot>> pending_;  // guarded by mutex_
  std::optional<std::string> closed_;                       // guarded by mutex_: why no reply can come
  tools::process::ChildProcess child_;
  // Declared last: started after everything above exists.
  std::jthread reader_;
  std::jthread stderr_drain_;
};

}  // namespace corvexa::runtime::mcp
