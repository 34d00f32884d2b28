#pragma once

// A request and reply channel to one long-running child program, one JSON
// object per line each way: requests go to the child's standard input
// stamped with a numeric "id", replies come back on its standard output
// carrying that id and either "ok" (the result) or "error". Several requests
// may be outstanding at once; replies may come in any order. The child's
// standard error is only logged.
//
// SubprocessTransport is one live child; SupervisedTransport starts one on
// the first request, checks it before each request and starts a new one
// after it died, at most once per kTransportRespawnCooldown. Both are safe to
// use from several threads; requests block their caller until the reply,
// the time limit or the child's end.
//
// Unlike the shell and process tools' children, these programs are the
// operator's own (configured in config.toml), but they still start from the
// scrubbed child environment, never the daemon's.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "runtime/tools/process/child_process.h"

namespace corvexa::runtime::tools::process {

// The longest reply line accepted; a longer one ends the transport.
inline constexpr std::size_t kTransportMaxLineBytes = 16'777'216;
// The longest standard-error line logged; a longer one ends the drain.
inline constexpr std::size_t kTransportMaxStderrLineBytes = 65'536;
// The least time between two starts of a supervised child.
inline constexpr std::chrono::seconds kTransportRespawnCooldown{5};
// The counter raised each time a transport's child goes away, by label.
inline constexpr std::string_view kTransportExitedMetric = "subprocess_transport_exited";

struct TransportConfig {
  std::string program;  // looked up on PATH when it has no slash
  std::vector<std::string> args;
  std::string label;  // "context_engine", "memory_extractor": logs and the exit counter
  std::chrono::seconds request_timeout{30};  // for writing one request, then again for its reply
  std::size_t max_line_bytes = kTransportMaxLineBytes;

  // The configuration of a caller with a time limit in whole seconds (at
  // most kLongestChildWaitSecs, so that no deadline overflows).
  static TransportConfig make(std::string program, std::vector<std::string> args, std::uint64_t timeout_secs,
                              std::string label);
};

// Why a request failed.
class TransportError {
 public:
  enum class Kind : std::uint8_t { Dead, Timeout, Remote, NotObject };

  static TransportError dead() { return TransportError(Kind::Dead, {}); }
  static TransportError timeout(std::chrono::seconds limit) { return TransportError(Kind::Timeout, std::to_string(limit.count())); }
  static TransportError remote(std::string text) { return TransportError(Kind::Remote, std::move(text)); }
  static TransportError not_object() { return TransportError(Kind::NotObject, {}); }

  Kind kind() const { return kind_; }
  // "subprocess transport is dead", "request timed out after 30s",
  // "subprocess returned an error: <text>", "request must be a JSON object".
  std::string display() const;

 private:
  TransportError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// Blocking. Writes all of `data` to the pipe `fd` (non-blocking or not)
// within `limit`; adds nothing. The error is "subprocess stdin write timed
// out", or names the system's reason.
std::expected<void, std::string> write_stdin_with_timeout(int fd, std::string_view data, std::chrono::milliseconds limit);

class SubprocessTransport {
 public:
  // Starts the child and its readers; the error is the start failure.
  static std::expected<std::shared_ptr<SubprocessTransport>, std::string> spawn(const TransportConfig& config);

  // Kills the child and waits for the readers.
  ~SubprocessTransport();
  SubprocessTransport(const SubprocessTransport&) = delete;
  SubprocessTransport& operator=(const SubprocessTransport&) = delete;

  // Blocking. Sends `request` (a JSON object; its "id" is set) and waits for
  // the reply's value.
  std::expected<Json, TransportError> request(Json request);

  // False once the child's output ended or a write failed; never true again.
  bool alive() const { return alive_.load(); }

 private:
  struct Slot;
  explicit SubprocessTransport(const TransportConfig& config, ChildProcess child);
  void read_replies(std::stop_token stop);
  void drain_stderr(std::stop_token stop);
  void take_reply(std::string_view line);
  void fail_all_pending();

  // Constant after construction
  const std::string label_;
  const std::chrono::seconds request_timeout_;
  const std::size_t max_line_bytes_;

  std::atomic<bool> alive_{true};
  std::atomic<std::uint64_t> next_id_{1};
  std::mutex pending_mutex_;
  std::map<std::uint64_t, std::shared_ptr<Slot>> pending_;  // guarded by pending_mutex_
  std::mutex stdin_mutex_;                                   // one request writes at a time
  ChildProcess child_;
  // Declared last: started after everything above exists.
  std::jthread reader_;
  std::jthread stderr_drain_;
};

class SupervisedTransport {
 public:
  explicit SupervisedTransport(TransportConfig config) : config_(std::move(config)) {}

  // Blocking. The request on a live child (started or restarted here when
  // the cooldown allows); Dead when none is available now.
  std::expected<Json, TransportError> request(Json request);

 private:
  std::shared_ptr<SubprocessTransport> ensure_live();

  // Constant after construction
  const TransportConfig config_;
  // Held across a start, so that concurrent callers queue behind one start.
  std::mutex current_mutex_;
  std::shared_ptr<SubprocessTransport> current_;                         // guarded by current_mutex_
  std::optional<std::chrono::steady_clock::time_point> last_attempt_;  // guarded by current_mutex_
};

}  // namespace corvexa::runtime::tools::process
