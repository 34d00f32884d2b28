#pragma once

// Reads a child's pipe line by line with a cap on the line length, looking at
// a stop request while the pipe is quiet. One reader per pipe, on one thread.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>

namespace corvexa::runtime::tools::process {

inline constexpr std::size_t kLineReaderBufferBytes = 8 * 1024;
// How often a reader looks at its stop request while the pipe is quiet.
inline constexpr int kReaderSliceMs = 100;

// Reads lines of at most `cap` bytes from `fd`: a line feed ends a line; the
// end of the stream with bytes pending gives them as a last line.
class LineReader {
 public:
  enum class Outcome : std::uint8_t { Line, End, TooLong };

  LineReader(int fd, std::size_t cap) : fd_(fd), cap_(cap) {}

  Outcome next(std::string& line, const std::stop_token& stop) {
    line.clear();
    while (true) {
      while (at_ < filled_) {
        const char c = buffer_[at_++];
        if (c == '\n') return Outcome::Line;
        if (line.size() >= cap_) return Outcome::TooLong;
        line.push_back(c);
      }
      if (!fill(stop)) return line.empty() ? Outcome::End : Outcome::Line;
    }
  }

 private:
  bool fill(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd pfd{fd_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, kReaderSliceMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return false;
      if (ready == 0) continue;
      const ssize_t n = ::read(fd_, buffer_, sizeof(buffer_));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      at_ = 0;
      filled_ = static_cast<std::size_t>(n);
      return true;
    }
    return false;
  }

  const int fd_;
  const std::size_t cap_;
  char buffer_[kLineReaderBufferBytes];
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace corvexa::runtime::tools::process
