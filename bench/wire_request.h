#pragma once

// The raw HTTP request text the whole-process benchmarks send on a socket.

#include <string>
#include <string_view>

namespace corvexa::bench {

// A POST of a JSON `body` to `path`, as one HTTP/1.1 request text.
inline std::string post(std::string_view path, std::string_view body, std::string_view host = "127.0.0.1") {
  return std::string("POST ") + std::string(path) + " HTTP/1.1\r\nHost: " + std::string(host) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

}  // namespace corvexa::bench
