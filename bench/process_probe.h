#pragma once

// What the whole-process benchmarks share: one keep-alive health request
// over a raw socket, and a figure of a process's /proc status.

#include <sys/socket.h>
#include <sys/types.h>

#include <fstream>
#include <string>
#include <string_view>

namespace corvexa::bench {

inline constexpr std::string_view kHealthRequest = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// One keep-alive request and its whole answer (headers up to the blank line,
// then Content-Length bytes); false when the connection failed.
inline bool health_round_trip(int fd, std::string& buffer) {
  if (::send(fd, kHealthRequest.data(), kHealthRequest.size(), MSG_NOSIGNAL) <= 0) return false;
  buffer.clear();
  char chunk[4096];
  for (;;) {
    const std::size_t end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      const std::size_t at = buffer.find("ontent-Length: ");
      const std::size_t length = at == std::string::npos ? 0 : std::stoul(buffer.substr(at + 15));
      if (buffer.size() >= end + 4 + length) return true;
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// A number of /proc/<pid>/status ("VmRSS:" in KiB, "Threads:"); 0 when absent.
inline double proc_status_field(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stod(line.substr(field.size()));
  }
  return 0;
}

}  // namespace corvexa::bench
