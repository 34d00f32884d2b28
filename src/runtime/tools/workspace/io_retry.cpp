/*
 * Opens and steps through directory streams with plain errno numbers as errors, each system call
 * sequence wrapped so that an interruption repeats it from its start.
 */
#include "runtime/tools/workspace/io_retry.h"

#include <unistd.h>

namespace corvexa::runtime::tools::workspace {

std::expected<DIR*, int> read_dir(int dir_fd) {
  return retry_interrupted([dir_fd]() -> std::expected<DIR*, int> {
    // fdopendir takes over the descriptor it is given and closedir closes it, so the stream gets a
    // copy.
    const int copy = ::dup(dir_fd);
    if (copy < 0) return std::unexpected(errno);
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
      // Saved first, since close may overwrite errno.
      const int error = errno;
      ::close(copy);
      return std::unexpected(error);
    }
    return dir;
  });
}

// The entry belongs to the stream and may be overwritten by the next read of it, so copy what must
// outlive that.
std::expected<const dirent*, int> next_entry(DIR* dir) {
  return retry_interrupted([dir]() -> std::expected<const dirent*, int> {
    // readdir answers null both at the end and on failure; only errno tells.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr && errno != 0) return std::unexpected(errno);
    return entry;
  });
}

}  // namespace corvexa::runtime::tools::workspace
