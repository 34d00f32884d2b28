#pragma once

// Directory reads that a signal interrupted are repeated: the listing and
// searching tools open and read folders through these, so a signal arriving
// on the tool's thread (a child process ending, say) does not fail the call.
// Plain functions; any thread.

#include <dirent.h>

#include <cerrno>
#include <expected>

namespace corvexa::runtime::tools::workspace {

// Repetitions after the first attempt of one interrupted call.
inline constexpr int kInterruptedCallRetries = 5;

// Runs `call` (answering a value, or an errno number as its error) again at
// once while it fails with EINTR, at most kInterruptedCallRetries more times;
// answers the first outcome that is not an interruption, else the last one.
template <typename Call>
auto retry_interrupted(Call&& call) -> decltype(call()) {
  auto outcome = call();
  for (int retries = 0; retries < kInterruptedCallRetries && !outcome && outcome.error() == EINTR; ++retries) {
    outcome = call();
  }
  return outcome;
}

// A directory stream on a duplicate of the open folder `dir_fd` (the
// caller's descriptor stays open; closedir the stream), or the errno number.
std::expected<DIR*, int> read_dir(int dir_fd);

// The next entry of `dir`, null at the end of the listing, or the errno
// number of a failed read.
std::expected<const dirent*, int> next_entry(DIR* dir);

}  // namespace corvexa::runtime::tools::workspace
