#pragma once

// One child process on a pseudo-terminal for the web terminal: the user's
// shell, or a tmux client attached to the daemon's tmux session. A plain
// thread reads what the child prints into a bounded channel of chunks; the
// owner writes keystrokes, follows size changes and ends the child.
//
// Threading: a PtySession has one owner, which calls every member. The
// output channel is shared by the reader thread (its one producer) and one
// consumer; its members may be called from either.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fs.h"

namespace corvexa::api::terminal {

inline constexpr std::size_t kPtyChunkBytes = 8192;
inline constexpr std::size_t kPtyChannelChunks = 1024;
inline constexpr std::uint16_t kPtyDefaultCols = 120;
inline constexpr std::uint16_t kPtyDefaultRows = 40;

// The bounded channel of output chunks (each 1 to kPtyChunkBytes bytes, at
// most kPtyChannelChunks held). The producer waits while it is full, so a
// slow consumer backs the child's output up in the pseudo-terminal, never
// in memory.
class PtyOutput {
 public:
  enum class Next : std::uint8_t { Chunk, Timeout, Ended };
  // Blocking, until `deadline`: the next chunk into `chunk`; Ended once the
  // producer has finished and every chunk was taken, or once the receiver
  // was closed.
  Next receive(std::string& chunk, std::chrono::steady_clock::time_point deadline);
  // The consumer is gone: held chunks are dropped, a waiting receive()
  // ends, and the producer stops at its next chunk.
  void close_receiver();

  // Producer side. Blocking while the channel is full; false once the
  // receiver is closed (the chunk is dropped).
  bool send(std::string chunk);
  // No chunk follows.
  void finish();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  // Guarded by lock_.
  std::deque<std::string> chunks_;
  bool finished_ = false;
  bool receiver_gone_ = false;
};

// How the child ended: its exit code, or the signal that ended it (then the
// code is 1 and `signal` names it, such as "SIGHUP").
struct PtyExit {
  std::uint32_t code = 0;
  std::optional<std::string> signal;
};

class PtySession {
 public:
  using Spawned = std::pair<std::unique_ptr<PtySession>, std::shared_ptr<PtyOutput>>;

  // `shell` with no arguments on a new pseudo-terminal of `cols` by `rows`
  // (0 becomes 120 columns or 40 rows), in `cwd`, else $HOME, else /tmp,
  // with the terminal's scrubbed environment and TERM=xterm-256color. The
  // error names what failed.
  static std::expected<Spawned, std::string> spawn(const std::string& shell,
                                                   const std::optional<std::filesystem::path>& cwd,
                                                   std::uint16_t cols, std::uint16_t rows);
  // `<tmux> -L corvexa -f /dev/null attach -t <session>` in $HOME, else
  // /tmp, with TMUX set empty as well. The session must exist already.
  static std::expected<Spawned, std::string> spawn_tmux_attached(const std::string& tmux, std::string_view session,
                                                                 std::uint16_t cols, std::uint16_t rows);

  // Ends the child (SIGKILL when it still runs) and stops the reader thread.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Writes all of `bytes` to the child's input. A child that reads none of
  // it for kPtyWriteLimit fails the write rather than hold the caller.
  std::expected<void, std::string> write(std::string_view bytes);
  // Sets the window size; 0 is passed through as it is.
  std::expected<void, std::string> resize(std::uint16_t cols, std::uint16_t rows);
  // The child's end once it has ended, nothing while it runs; never blocks.
  std::expected<std::optional<PtyExit>, std::string> try_wait();
  // Asks the child to end, as a terminal that hangs up does (SIGHUP: a
  // shell passes it on to its jobs; a tmux client detaches). Errors are
  // ignored.
  void kill();
  // Ends the child outright (SIGKILL). Errors are ignored.
  void force_kill();

  const std::string& shell() const { return shell_; }
  std::uint32_t pid() const { return pid_ > 0 ? static_cast<std::uint32_t>(pid_) : 0; }

  static constexpr std::chrono::seconds kPtyWriteLimit{10};

 private:
  PtySession(std::string shell, core::UniqueFd master, pid_t pid, core::UniqueFd reader_stop)
      : shell_(std::move(shell)), master_(std::move(master)), pid_(pid), reader_stop_(std::move(reader_stop)) {}
  static std::expected<Spawned, std::string> start(std::string shown, std::vector<std::string> argv,
                                                   std::map<std::string, std::string> env,
                                                   const std::filesystem::path& cwd, std::uint16_t cols,
                                                   std::uint16_t rows, bool tmux_kind);

  // Constant after construction.
  std::string shell_;
  core::UniqueFd master_;
  pid_t pid_ = 0;
  // Closing it tells the reader thread to stop.
  core::UniqueFd reader_stop_;
  std::optional<PtyExit> exit_;  // once reaped
};

}  // namespace corvexa::api::terminal
