#pragma once
// The socket and HTTP/1.1 framing pieces the loopback test servers share.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/fake_openai_server.h"

namespace corvexa::testing {

// A listening TCP socket on 127.0.0.1:`port` (0 picks a free port); sets
// `bound` to the port it got. Throws std::system_error naming `who`.
int listen_on_loopback(std::uint16_t port, std::uint16_t& bound, std::string_view who);

// Writes all of `data`; false when the peer is gone.
bool write_all(int fd, std::string_view data);

// Appends what one recv() gives; false at the end of the stream or on error.
bool receive_some(int fd, std::string& into);

// A request line and header fields, without the blank line that ends them.
struct RequestHead {
  RecordedRequest request;  // method, target, path and headers (names lower-cased)
  std::size_t content_length = 0;
  bool keep_alive = true;
  bool expect_continue = false;
};
RequestHead parse_request_head(std::string_view head);

std::string lower(std::string_view s);

}  // namespace corvexa::testing
