#pragma once

// What the whole-process benchmarks share: one keep-alive request over a raw
// socket, and figures of a process's /proc status and CPU time.

#include <sys/socket.h>
#include <sys/types.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

namespace corvexa::bench {

inline constexpr std::string_view kHealthRequest = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// One keep-alive request and its whole answer (headers up to the blank line,
// then Content-Length bytes) into `buffer`; false when the connection failed.
inline bool http_round_trip(int fd, std::string_view request, std::string& buffer) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) return false;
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

inline bool health_round_trip(int fd, std::string& buffer) { return http_round_trip(fd, kHealthRequest, buffer); }

// A number of /proc/<pid>/status ("VmRSS:" in KiB, "Threads:"); 0 when absent.
inline double proc_status_field(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stod(line.substr(field.size()));
  }
  return 0;
}

// The CPU time (user and system, all threads) a process has used so far, in
// milliseconds; 0 when it cannot be read. Resolution: one clock tick.
inline double process_cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name (which may hold spaces) start after ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double utime = 0;
  double stime = 0;
  // state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && rest >> field; ++index) {
    if (index == 14) utime = std::stod(field);
    if (index == 15) stime = std::stod(field);
  }
  return (utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace corvexa::bench
