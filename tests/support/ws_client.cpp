/*
 * Drives a synchronous Beast WebSocket over a plain TCP socket and turns its error codes into
 * flags and empty results. The constructor connects and upgrades, and its outcome decides whether
 * reads and the closing handshake do anything. The first failed read or a close marks the client
 * closed for good, as there is no reconnect.
 */
#include "support/ws_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace corvexa::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The stream is built from the context, so the context must stay declared before it. `open`
// records that the upgrade succeeded and is not reset later; `closed` tells the end.
struct WsClient::Impl {
  asio::io_context context;
  websocket::stream<tcp::socket> ws{context};
  bool open = false;
  bool closed = false;
  bool timed_out = false;  // the last read ended by its own timeout
  unsigned status = 0;
  std::optional<std::string> subprotocol;
  std::optional<std::uint16_t> close_code;

  void set_timeout(std::chrono::milliseconds timeout) {
    timeval tv{};
    // Splits the milliseconds into the two fields: 1500 becomes 1 second and 500000 microseconds.
    // An all-zero value means no timeout to the socket option, not an immediate return.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
};

WsClient::WsClient(std::uint16_t port, const std::string& target, const HeaderList& headers)
    : impl_(std::make_unique<Impl>()) {
  beast::error_code ec;
  impl_->ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return;
  impl_->set_timeout(std::chrono::seconds(15));
  // The headers are captured by value because the stream keeps the decorator. A repeated name
  // keeps its last value, since set replaces.
  impl_->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    for (const auto& [name, value] : headers) request.set(name, value);
  }));
  websocket::response_type response;
  impl_->ws.handshake(response, "127.0.0.1:" + std::to_string(port), target, ec);
  // Taken before the error check, because a refused upgrade is an error too and its status is what
  // the caller wants.
  impl_->status = response.result_int();
  if (ec) return;
  const auto protocol = response[beast::http::field::sec_websocket_protocol];
  if (!protocol.empty()) impl_->subprotocol = std::string(protocol);
  impl_->open = true;
}

// Drops the TCP connection without a WebSocket closing handshake; call close() first for a clean
// end.
WsClient::~WsClient() {
  beast::error_code ec;
  impl_->ws.next_layer().close(ec);
}

bool WsClient::open() const { return impl_->open; }
unsigned WsClient::status() const { return impl_->status; }
std::optional<std::string> WsClient::subprotocol() const { return impl_->subprotocol; }
bool WsClient::closed() const { return impl_->closed; }
bool WsClient::timed_out() const { return impl_->timed_out; }
std::optional<std::uint16_t> WsClient::close_code() const { return impl_->close_code; }

bool WsClient::send_text(const std::string& text) {
  beast::error_code ec;
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(text), ec);
  return !ec;
}

bool WsClient::send_binary(const std::string& bytes) {
  beast::error_code ec;
  impl_->ws.binary(true);
  impl_->ws.write(asio::buffer(bytes), ec);
  return !ec;
}

bool WsClient::send_unfinished_text(const std::string& text) {
  beast::error_code ec;
  impl_->ws.text(true);
  // False leaves the FIN bit unset, so the peer keeps waiting for a continuation frame.
  impl_->ws.write_some(false, asio::buffer(text), ec);
  return !ec;
}

std::optional<std::string> WsClient::read_text(std::chrono::milliseconds timeout) {
  if (!impl_->open || impl_->closed) return std::nullopt;
  impl_->set_timeout(timeout);
  for (;;) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    impl_->ws.read(buffer, ec);
    if (ec == websocket::error::closed) {
      impl_->closed = true;
      // Recorded just here, so a client that ends through close() or another error has no close
      // code.
      impl_->close_code = static_cast<std::uint16_t>(impl_->ws.reason().code);
      return std::nullopt;
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::timed_out) {
      // A timed-out read leaves the stream unusable for Beast: report a close.
      impl_->closed = true;
      // Set on no other path, which separates a timeout from a peer's end or a broken connection.
      impl_->timed_out = true;
      return std::nullopt;
    }
    if (ec) {
      impl_->closed = true;
      return std::nullopt;
    }
    // A binary message falls through to the next round with a fresh buffer, so it is silently
    // dropped.
    if (impl_->ws.got_text()) return beast::buffers_to_string(buffer.data());
  }
}

void WsClient::close() {
  if (!impl_->open || impl_->closed) return;
  beast::error_code ec;
  impl_->ws.close(websocket::close_code::normal, ec);
  impl_->closed = true;
}

}  // namespace corvexa::testing
