/*
 * Reads a file or descriptor up to a byte limit and measures how much of a text is valid UTF-8.
 * The path version opens the file and hands over to the descriptor version; a caller that cuts
 * text can then trim a split character with the prefix length.
 */
#include "runtime/context/bounded_read.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "core/fs.h"
#include "core/utf8.h"

namespace corvexa::runtime::context {

std::expected<std::string, std::error_code> read_at_most(int fd, std::size_t max_bytes, std::size_t initial_capacity) {
  std::string out;
  out.reserve(std::min(initial_capacity, max_bytes));
  char buffer[8192];
  while (out.size() < max_bytes) {
    // Never asks for more than is left: with a limit of 10000, full reads take 8192 and then 1808
    // bytes.
    const std::size_t want = std::min(sizeof buffer, max_bytes - out.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes read so far are returned as a success.
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<std::string, std::error_code> read_file_at_most(const std::filesystem::path& path, std::size_t max_bytes) {
  const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(std::error_code(errno, std::generic_category()));
  // Reserves at most 1 MiB up front, so a large limit costs no memory for a small file.
  return read_at_most(fd.get(), max_bytes, std::min<std::size_t>(max_bytes, 1024 * 1024));
}

std::size_t valid_utf8_prefix(std::string_view bytes) {
  const char* begin = bytes.data();
  const char* p = begin;
  const char* end = begin + bytes.size();
  while (p != end) {
    const std::size_t n = core::utf8_sequence_length(p, end);
    // A zero length stops the scan at the first sequence that is invalid or cut short.
    if (n == 0) break;
    p += n;
  }
  return static_cast<std::size_t>(p - begin);
}

}  // namespace corvexa::runtime::context
