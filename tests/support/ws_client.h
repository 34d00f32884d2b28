#pragma once

// A small blocking WebSocket client for tests (Beast underneath, kept out of
// this header): connects to 127.0.0.1, upgrades with the given headers, and
// reads and writes text frames with a receive timeout. Not shared between
// threads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvexa::testing {

class WsClient {
 public:
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  // Connects and upgrades. On a refused upgrade `status()` is the answer's
  // status and `open()` is false.
  WsClient(std::uint16_t port, const std::string& target, const HeaderList& headers = {});
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  bool open() const;
  unsigned status() const;
  // The Sec-WebSocket-Protocol of the 101 answer, when any.
  std::optional<std::string> subprotocol() const;

  bool send_text(const std::string& text);
  bool send_binary(const std::string& bytes);
  // The first fragment of a text message whose rest never follows.
  bool send_unfinished_text(const std::string& text);
  // The next text frame, or nothing when `timeout` passes or the socket
  // ends (then `closed()` tells; `close_code()` is the peer's code).
  std::optional<std::string> read_text(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool closed() const;
  // Whether the read that ended the socket did so by its own timeout rather
  // than the peer's end.
  bool timed_out() const;
  std::optional<std::uint16_t> close_code() const;
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvexa::testing
