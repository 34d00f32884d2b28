#include "api/server/http_server.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "api/http/error_body.h"
#include "api/server/peer_lookup.h"
#include "core/log.h"

namespace corvexa::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// After answering a request whose body was not read, the rest of the body is
// drained for at most this long before closing, so the client sees the
// answer instead of a reset.
constexpr std::chrono::seconds kDrainTime{1};
// How much of a request head one read asks for.
constexpr std::size_t kHeadChunk = 4096;

// One accepted connection. Its members are touched only on its context's thread.
struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  bool idle = false;  // waiting for the next request's first byte
};

// Holds one place of the connection count while a connection is served.
class ConnectionCount {
 public:
  explicit ConnectionCount(std::atomic<std::size_t>& live) : live_(live), now_(live.fetch_add(1) + 1) {}
  ~ConnectionCount() { live_.fetch_sub(1); }
  ConnectionCount(const ConnectionCount&) = delete;
  ConnectionCount& operator=(const ConnectionCount&) = delete;
  // The count, this connection included, when it was taken.
  std::size_t when_taken() const { return now_; }

 private:
  std::atomic<std::size_t>& live_;
  const std::size_t now_;
};

// The result of work handed to the handler pool, and the timer its
// coroutine waits on until the worker is done. The worker writes `result`,
// then posts the wake-up to the coroutine's executor; the coroutine reads it
// after waking, so the post orders the two.
template <class Result>
struct PoolCall {
  explicit PoolCall(const asio::any_io_executor& executor)
      : executor(executor), done(executor, asio::steady_timer::time_point::max()) {}
  asio::any_io_executor executor;
  asio::steady_timer done;       // touched on `executor` only
  std::optional<Result> result;  // written by the worker before the wake-up

  // Called by the worker once `result` is set (or left empty when the work failed).
  static void wake(const std::shared_ptr<PoolCall>& call) {
    asio::post(call->executor, [call] { call->done.cancel(); });
  }
};

// Runs `work` on `lane` of `pool` and answers its result on the calling
// coroutine's executor; nothing when the lane is full or the work threw.
// `work` is called on a worker thread and may block.
template <class Result>
asio::awaitable<std::optional<Result>> on_pool(HandlerPool& pool, HandlerLane lane, std::function<Result()> work,
                                               bool* refused = nullptr) {
  auto call = std::make_shared<PoolCall<Result>>(co_await asio::this_coro::executor);
  const bool posted = pool.try_post(lane, [call, work = std::move(work)]() mutable {
    try {
      call->result.emplace(work());
    } catch (const std::exception& error) {
      core::log::event(core::log::Level::Error, "server work failed", {{"error", std::string_view(error.what())}});
    }
    PoolCall<Result>::wake(call);
    // The call's timer lives on an io_context that `work` may be the last to
    // keep alive: the timer goes first, whatever order the captures die in.
    call.reset();
  });
  if (refused != nullptr) *refused = !posted;
  if (!posted) co_return std::nullopt;
  (void)co_await call->done.async_wait(kAsTuple);
  co_return std::move(call->result);
}

// The address and port of `endpoint` in the pipeline's terms.
TcpEndpoint endpoint_of(const tcp::endpoint& endpoint) {
  TcpEndpoint out;
  out.port = endpoint.port();
  const auto address = endpoint.address();
  out.address.v6 = address.is_v6();
  if (out.address.v6) {
    const auto bytes = address.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.address.bytes.begin());
  } else {
    const auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.address.bytes.begin());
  }
  return out;
}

HttpRequest to_request(const http::request_parser<http::string_body>& parser, const std::string& peer,
                       const PeerCredential& credential) {
  const auto& message = parser.get();
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  const std::size_t query = request.target.find('?');
  request.path = request.target.substr(0, query);
  if (query != std::string::npos) request.query = request.target.substr(query + 1);
  request.version = message.version();
  for (const auto& field : message) request.headers.add(field.name_string(), field.value());
  if (const auto length = parser.content_length()) request.declared_length = *length;
  request.peer_address = peer;
  request.peer_credential = credential;
  return request;
}

http::response<http::string_body> to_wire(HttpResponse& response, unsigned version, bool head, bool keep_alive) {
  http::response<http::string_body> wire;
  wire.version(version);
  wire.result(response.status);
  // insert, not set: a repeated field (several Set-Cookie) leaves whole.
  for (const auto& [name, value] : response.headers.fields()) wire.insert(name, value);
  const std::size_t length = response.body.size();
  if (!head) wire.body() = std::move(response.body);
  wire.keep_alive(keep_alive);
  wire.content_length(length);
  return wire;
}

std::string_view buffered(const beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  return {static_cast<const char*>(data.data()), data.size()};
}

// Reads until `buffer` holds the whole head of the next request (up to its
// blank line) or `limit` bytes without one (the parser then reports the
// limit). The parser folds continuation lines into their field without a
// trace, so the head is looked at before it is parsed.
asio::awaitable<beast::error_code> read_request_head(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                     std::size_t limit) {
  std::size_t searched = 0;
  for (;;) {
    const std::string_view seen = buffered(buffer);
    const std::size_t from = searched > 3 ? searched - 3 : 0;
    if (seen.find("\r\n\r\n", from) != std::string_view::npos || seen.find("\n\n", from) != std::string_view::npos ||
        seen.size() >= limit) {
      co_return beast::error_code{};
    }
    searched = seen.size();
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kHeadChunk), kAsTuple);
    buffer.commit(n);
    if (ec) co_return ec;
  }
}

// What makes a request head unsafe to parse, or nothing: a field line folded
// onto the next (obs-fold: a line after the request line that begins with a
// space or a tab), which proxies and this parser may read as different
// fields. Empty lines before the request line are skipped, as the parser does.
std::optional<std::string_view> head_defect(std::string_view head) {
  while (head.starts_with("\r\n") || head.starts_with("\n")) head.remove_prefix(head.front() == '\r' ? 2 : 1);
  std::size_t line_end = head.find('\n');
  while (line_end != std::string_view::npos && line_end + 1 < head.size()) {
    const char next = head[line_end + 1];
    if (next == '\r' || next == '\n') break;  // the blank line ends the head
    if (next == ' ' || next == '\t') return "obs-folded header line";
    line_end = head.find('\n', line_end + 1);
  }
  return std::nullopt;
}

// What makes a parsed request's framing unsafe, or nothing: a Transfer-Encoding
// whose final coding is not chunked leaves the body's end unknown (RFC 9112
// 6.3), and the parser would read the body as the next request.
std::optional<std::string_view> framing_defect(const http::request_parser<http::string_body>& parser) {
  if (parser.get().count(http::field::transfer_encoding) != 0 && !parser.chunked()) {
    return "Transfer-Encoding whose final coding is not chunked";
  }
  return std::nullopt;
}

HttpResponse bad_request(std::string_view reason) {
  HttpResponse response = make_response(400, "Bad Request: " + std::string(reason), "text/plain; charset=utf-8");
  response.close_connection = true;
  return response;
}

// Wakes the writer of a streamed body. It lives on the connection's
// io_context (one thread), so `signalled` and the timer are touched only
// there; the producer reaches it through asio::post.
struct StreamWake {
  explicit StreamWake(asio::any_io_executor executor) : timer(std::move(executor)) {}
  asio::steady_timer timer;
  bool signalled = false;
};

// The pieces of a streamed body between the thread that produces them and the
// connection that writes them. Shared by both; `mutex` guards the queue.
struct StreamPump {
  // Pieces read ahead of the writer; the producer waits beyond this, so a
  // client that reads slowly holds no more than these in memory.
  static constexpr std::size_t kReadAhead = 64;

  std::mutex mutex;
  std::condition_variable_any room;  // the writer took pieces, or the stream stopped
  std::deque<std::string> pieces;  // guarded by mutex
  bool ended = false;              // guarded by mutex
  std::stop_source stop;
  // The writer's wake, once it waits; null before. Guarded by mutex.
  std::shared_ptr<StreamWake> wake;
  // A wake is on its way to the writer and it has not drained since. Guarded by mutex.
  bool wake_posted = false;

  // Blocking: waits while the read-ahead is full; false once the stream stopped.
  bool push(std::string piece) {
    std::unique_lock lock(mutex);
    const auto token = stop.get_token();
    if (!room.wait(lock, token, [this] { return pieces.size() < kReadAhead; })) return false;
    pieces.push_back(std::move(piece));
    notify_locked();
    return true;
  }
  void finish() {
    std::lock_guard lock(mutex);
    ended = true;
    notify_locked();
  }
  // Non-blocking: tells the writer to look again (new pieces, the end, a stop).
  void notify() {
    std::lock_guard lock(mutex);
    notify_locked();
  }
  // The producer's loop: reads `body` until it ends or the stream stops.
  void produce(BodyStream& body) {
    const auto token = stop.get_token();
    while (auto piece = body.next(token)) {
      if (!push(std::move(*piece))) break;
    }
    finish();
  }

 private:
  // A piece is sent as soon as it is pushed: the writer is woken at once
  // rather than finding it on its next check.
  void notify_locked() {
    if (!wake || wake_posted) return;
    wake_posted = true;
    asio::post(wake->timer.get_executor(), [wake = wake] {
      wake->signalled = true;
      wake->timer.cancel();
    });
  }
};

// How often a waiting streamed response looks for the server's stop on its
// own; pieces, the end and the client's hangup wake it at once.
constexpr std::chrono::milliseconds kStreamPoll{20};

// Reads whatever the client sends while a body streams; its end (the client
// closed or reset the connection) stops the producer.
asio::awaitable<void> watch_for_hangup(std::shared_ptr<Connection> connection, std::shared_ptr<StreamPump> pump) {
  std::array<char, 512> sink{};
  for (;;) {
    auto [ec, n] = co_await connection->stream.socket().async_read_some(asio::buffer(sink), kAsTuple);
    if (ec) break;
  }
  pump->stop.request_stop();
  pump->notify();
}

// Writes the head of `response`, then the pieces `pump` gathers from the
// response's stream (as chunks on HTTP/1.1), until the stream ends, the
// client goes away or the server stops. The stream is read by the worker
// that ran the handler (answer_on_pool); the connection is not reused
// afterwards.
asio::awaitable<void> write_streamed(std::shared_ptr<Connection> connection, HttpResponse& response,
                                     std::shared_ptr<StreamPump> pump, unsigned version,
                                     const std::atomic<bool>& stopping) {
  http::response<http::empty_body> head;
  head.version(version);
  head.result(response.status);
  for (const auto& [name, value] : response.headers.fields()) head.insert(name, value);
  head.keep_alive(false);
  const bool chunked = version >= 11;
  if (chunked) head.chunked(true);
  http::response_serializer<http::empty_body> serializer(head);
  connection->stream.expires_never();
  auto [head_ec, head_bytes] = co_await http::async_write_header(connection->stream, serializer, kAsTuple);
  if (head_ec) {
    pump->stop.request_stop();
    co_return;
  }
  asio::co_spawn(connection->stream.get_executor(), watch_for_hangup(connection, pump), asio::detached);

  const auto wake = std::make_shared<StreamWake>(connection->stream.get_executor());
  {
    std::lock_guard lock(pump->mutex);
    pump->wake = wake;
  }
  bool ended = false;
  while (!ended && !pump->stop.stop_requested()) {
    if (stopping.load()) break;
    std::deque<std::string> ready;
    {
      std::lock_guard lock(pump->mutex);
      ready.swap(pump->pieces);
      ended = pump->ended;
      pump->wake_posted = false;
    }
    pump->room.notify_all();
    for (auto& piece : ready) {
      if (piece.empty()) continue;
      beast::error_code ec;
      if (chunked) {
        auto [chunk_ec, n] =
            co_await asio::async_write(connection->stream, http::make_chunk(asio::buffer(piece)), kAsTuple);
        ec = chunk_ec;
      } else {
        auto [raw_ec, n] = co_await asio::async_write(connection->stream, asio::buffer(piece), kAsTuple);
        ec = raw_ec;
      }
      if (ec) {
        pump->stop.request_stop();
        co_return;
      }
    }
    if (ended) break;
    if (!wake->signalled) {
      wake->timer.expires_after(kStreamPoll);
      co_await wake->timer.async_wait(kAsTuple);
    }
    wake->signalled = false;
  }
  pump->stop.request_stop();
  if (ended && chunked) {
    auto [last_ec, n] = co_await asio::async_write(connection->stream, http::make_chunk_last(), kAsTuple);
    (void)last_ec;
  }
}

// The largest WebSocket message read whole; a larger one ends the
// connection (the chat socket refuses text above 64 KiB itself).
constexpr std::size_t kWsMaxMessageBytes = 1048576;
// Frames read ahead of the consumer; reading pauses beyond this.
constexpr std::size_t kWsReadAhead = 8;
// A write that does not finish in this time drops the connection.
constexpr std::chrono::seconds kWsWriteTimeout{30};
constexpr std::chrono::seconds kWsHandshakeTimeout{30};
// A message whose first bytes arrived must be complete (all its fragments)
// this long after; otherwise the connection is dropped, so a client cannot
// hold the server's buffer and the socket with a message it never ends.
constexpr std::chrono::seconds kWsFragmentTimeout{10};
// How much of a message one read asks for.
constexpr std::size_t kWsReadChunk = 65536;

// Bytes of frames handed to send_async and not yet written beyond which the
// peer is taken to have stopped reading, and the socket is dropped.
constexpr std::size_t kWsSendQueueBytes = 4 * 1048576;

// A WsPort over one Beast WebSocket. Socket operations run on the
// connection's context: the reader, the one writer that drains the outgoing
// queue, the session's timer and every call of an attached session. A
// blocking consumer's thread waits on futures and on the incoming queue's
// condition variable.
class BeastWsPort final : public WsPort, public std::enable_shared_from_this<BeastWsPort> {
 public:
  using Stream = websocket::stream<beast::tcp_stream>;

  explicit BeastWsPort(Stream ws) : ws_(std::move(ws)), resume_(ws_.get_executor()), timer_(ws_.get_executor()) {}

  WsReceive receive(std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [this] { return !queue_.empty() || interrupted_ || ended_; });
    if (!queue_.empty()) {
      WsReceive out{WsReceive::Status::Frame, std::move(queue_.front()), {}};
      queue_.pop_front();
      lock.unlock();
      asio::post(ws_.get_executor(), [self = shared_from_this()] { self->resume_.cancel(); });
      return out;
    }
    if (interrupted_) {
      interrupted_ = false;
      return {WsReceive::Status::Interrupted, {}, {}};
    }
    if (ended_) return {end_status_, {}, end_error_};
    return {WsReceive::Status::Timeout, {}, {}};
  }

  void interrupt() override {
    {
      std::lock_guard lock(mutex_);
      interrupted_ = true;
    }
    ready_.notify_all();
  }

  std::expected<void, std::string> write_text(std::string text) override {
    return write_blocking(frame_of(WsFrame::Kind::Text, std::move(text)));
  }
  std::expected<void, std::string> write_ping(std::string payload) override {
    return write_blocking(frame_of(WsFrame::Kind::Ping, std::move(payload)));
  }
  std::expected<void, std::string> write_pong(std::string payload) override {
    return write_blocking(frame_of(WsFrame::Kind::Pong, std::move(payload)));
  }
  std::expected<void, std::string> write_close(std::uint16_t code, std::string reason) override {
    WsFrame close = frame_of(WsFrame::Kind::Close, {});
    close.close_code = code;
    close.close_reason = std::move(reason);
    return write_blocking(std::move(close));
  }

  void attach(std::shared_ptr<WsSession> session) override { session_ = std::move(session); }

  void post(std::function<void()> task) override {
    asio::post(ws_.get_executor(), [self = shared_from_this(), task = std::move(task)] { task(); });
  }

  void set_timer(std::chrono::steady_clock::time_point when) override {
    asio::post(ws_.get_executor(), [self = shared_from_this(), when] { self->arm_timer(when); });
  }

  bool send_async(WsFrame frame) override {
    if (dropped_.load()) return false;
    const std::size_t size = frame.payload.size() + frame.close_reason.size();
    if (queued_bytes_.fetch_add(size) + size > kWsSendQueueBytes) {
      queued_bytes_.fetch_sub(size);
      core::log::event(core::log::Level::Warn, "WebSocket peer does not read its frames; dropping the connection",
                       {{"queued_limit_bytes", kWsSendQueueBytes}});
      drop();
      return false;
    }
    enqueue(Outgoing{std::move(frame), nullptr, false, size});
    return true;
  }

  void drop_when_sent() override { enqueue(Outgoing{WsFrame{}, nullptr, true, 0}); }

  void drop() override {
    if (dropped_.exchange(true)) return;
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(self->ws_).socket().close(ec);
      self->resume_.cancel();
      self->timer_.cancel();
    });
  }

  // Reads frames until the socket ends, handing each to the attached
  // session or to the incoming queue; runs on the connection's context.
  asio::awaitable<void> read_loop() {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::close) return;
      deliver(frame_of(kind == websocket::frame_type::ping ? WsFrame::Kind::Ping : WsFrame::Kind::Pong,
                       std::string(payload)));
    });
    WsReceive::Status status = WsReceive::Status::End;
    std::string error;
    bool closed_by_peer = false;
    beast::flat_buffer buffer;   // the message being read
    bool message_begun = false;  // some of it has arrived
    for (;;) {
      while (!session_ && !message_begun && queued() >= kWsReadAhead && !dropped_.load()) {
        resume_.expires_at(asio::steady_timer::time_point::max());
        co_await resume_.async_wait(kAsTuple);
      }
      if (dropped_.load()) break;
      auto [ec, n] = co_await ws_.async_read_some(buffer, kWsReadChunk, kAsTuple);
      if (ec == beast::error::timeout) {
        core::log::event(core::log::Level::Info, "WebSocket message not finished in time; dropping the connection",
                         {{"timeout_secs", kWsFragmentTimeout.count()}});
        status = WsReceive::Status::Error;
        error = "message not finished within " + std::to_string(kWsFragmentTimeout.count()) + " s";
        break;
      }
      if (ec == websocket::error::closed) {
        const auto& why = ws_.reason();
        WsFrame close = frame_of(WsFrame::Kind::Close, {});
        close.close_reason = std::string(why.reason.data(), why.reason.size());
        if (why.code != websocket::close_code::none) close.close_code = static_cast<std::uint16_t>(why.code);
        closed_by_peer = true;
        deliver(std::move(close));
        break;
      }
      if (ec) {
        if (ec != asio::error::operation_aborted && ec != asio::error::eof && ec != asio::error::connection_reset &&
            !dropped_.load()) {
          status = WsReceive::Status::Error;
          error = ec.message();
        }
        break;
      }
      if (!ws_.is_message_done()) {
        // The deadline runs from the message's first bytes, however slowly
        // or in however many fragments the rest comes.
        if (!message_begun) beast::get_lowest_layer(ws_).expires_after(kWsFragmentTimeout);
        message_begun = true;
        continue;
      }
      if (message_begun) beast::get_lowest_layer(ws_).expires_never();
      message_begun = false;
      WsFrame frame = frame_of(ws_.got_text() ? WsFrame::Kind::Text : WsFrame::Kind::Binary,
                               beast::buffers_to_string(buffer.data()));
      buffer.clear();
      deliver(std::move(frame));
    }
    ws_.control_callback();
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      end_status_ = status;
      end_error_ = error;
    }
    ready_.notify_all();
    // The session goes with the socket; that also ends the cycle between
    // the two.
    if (auto session = std::move(session_)) {
      timer_.cancel();
      if (!closed_by_peer) session->on_end(status, std::move(error));
    }
  }

 private:
  // One frame waiting for the writer.
  struct Outgoing {
    WsFrame frame;
    std::shared_ptr<std::promise<beast::error_code>> done;  // a blocking writer's, when it is one
    bool drop = false;                                      // drop_when_sent's marker, no frame
    std::size_t counted = 0;                                // bytes counted against kWsSendQueueBytes
  };

  static WsFrame frame_of(WsFrame::Kind kind, std::string payload) {
    WsFrame frame;
    frame.kind = kind;
    frame.payload = std::move(payload);
    return frame;
  }

  std::expected<void, std::string> write_blocking(WsFrame frame) {
    if (dropped_.load()) return std::unexpected(std::string("connection closed"));
    auto promise = std::make_shared<std::promise<beast::error_code>>();
    auto done = promise->get_future();
    enqueue(Outgoing{std::move(frame), promise, false, 0});
    if (done.wait_for(kWsWriteTimeout) != std::future_status::ready) {
      drop();
      return std::unexpected(std::string("write timed out"));
    }
    try {
      const beast::error_code ec = done.get();
      if (ec) return std::unexpected(ec.message());
      return {};
    } catch (const std::future_error&) {
      return std::unexpected(std::string("connection closed"));
    }
  }

  void enqueue(Outgoing item) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), item = std::move(item)]() mutable {
      self->outgoing_.push_back(std::move(item));
      if (self->writing_) return;
      self->writing_ = true;
      asio::co_spawn(self->ws_.get_executor(), write_queue(self), asio::detached);
    });
  }

  // The one writer: drains the outgoing queue in order, then ends (the next
  // enqueue starts it again). A failed write drops the socket; what is
  // still queued then fails with it.
  static asio::awaitable<void> write_queue(std::shared_ptr<BeastWsPort> self) {
    while (!self->outgoing_.empty()) {
      Outgoing item = std::move(self->outgoing_.front());
      self->outgoing_.pop_front();
      beast::error_code ec;
      if (item.drop) {
        self->drop();
      } else if (self->dropped_.load()) {
        ec = asio::error::operation_aborted;
      } else {
        ec = co_await self->write_one(item.frame);
        if (ec) self->drop();
      }
      self->queued_bytes_.fetch_sub(item.counted);
      if (item.done) item.done->set_value(ec);
    }
    self->writing_ = false;
  }

  asio::awaitable<beast::error_code> write_one(const WsFrame& frame) {
    switch (frame.kind) {
      case WsFrame::Kind::Text:
      case WsFrame::Kind::Binary: {
        ws_.text(frame.kind == WsFrame::Kind::Text);
        const auto bytes = asio::buffer(frame.payload);
        auto [ec, n] = co_await ws_.async_write(bytes, kAsTuple);
        co_return ec;
      }
      case WsFrame::Kind::Ping:
      case WsFrame::Kind::Pong: {
        const websocket::ping_data data(frame.payload.substr(0, 125).c_str());
        if (frame.kind == WsFrame::Kind::Ping) {
          auto [ec] = co_await ws_.async_ping(data, kAsTuple);
          co_return ec;
        }
        auto [ec] = co_await ws_.async_pong(data, kAsTuple);
        co_return ec;
      }
      case WsFrame::Kind::Close: {
        const websocket::close_reason why(
            static_cast<websocket::close_code>(frame.close_code.value_or(1000)),
            beast::string_view(frame.close_reason.data(), std::min<std::size_t>(frame.close_reason.size(), 123)));
        auto [ec] = co_await ws_.async_close(why, kAsTuple);
        co_return ec;
      }
    }
    co_return beast::error_code{};
  }

  // On the context: the session's deadline. Setting a new one cancels the
  // wait for the old (its handler then sees operation_aborted).
  void arm_timer(std::chrono::steady_clock::time_point when) {
    if (dropped_.load() || !session_) return;
    timer_.expires_at(when);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->dropped_.load() || !self->session_) return;
      self->session_->on_timer();
    });
  }

  // A frame read: to the session, or to the incoming queue.
  void deliver(WsFrame frame) {
    if (session_) {
      session_->on_frame(std::move(frame));
      return;
    }
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(frame));
    }
    ready_.notify_all();
  }
  std::size_t queued() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

  // Touched on the connection's context only.
  Stream ws_;
  asio::steady_timer resume_;
  asio::steady_timer timer_;
  std::shared_ptr<WsSession> session_;
  std::deque<Outgoing> outgoing_;
  bool writing_ = false;

  std::atomic<bool> dropped_{false};
  std::atomic<std::size_t> queued_bytes_{0};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<WsFrame> queue_;                              // guarded by mutex_
  bool interrupted_ = false;                               // guarded by mutex_
  bool ended_ = false;                                     // guarded by mutex_
  WsReceive::Status end_status_ = WsReceive::Status::End;  // guarded by mutex_
  std::string end_error_;                                  // guarded by mutex_
};

// Everything the accept loop and the connections share; lives as long as
// the last of them.
struct ServerState {
  ServerState(int listen_fd, HttpServer::Handler h, HttpServerOptions o, WsUpgradeHandler u)
      : contexts(make_contexts(o.threads)),
        acceptor(*contexts.front()),
        handler(std::move(h)),
        upgrade(std::move(u)),
        options(o),
        pool(o.pool ? o.pool : std::make_shared<HandlerPool>(default_pool_options())),
        connection_cap(o.max_connections != 0 ? o.max_connections : connection_cap_for_descriptors(descriptor_limit())),
        own_uid(static_cast<std::uint32_t>(::geteuid())) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    const bool v6 = ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                    local.ss_family == AF_INET6;
    acceptor.assign(v6 ? tcp::v6() : tcp::v4(), listen_fd);
  }

  // One single-threaded context per thread: a connection lives on one of
  // them, so its reads and writes never hop between threads. The first
  // context is the acceptor's alone.
  static std::vector<std::unique_ptr<asio::io_context>> make_contexts(std::size_t wanted) {
    std::size_t count = wanted != 0 ? wanted : std::thread::hardware_concurrency();
    if (count == 0) count = 1;
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (std::size_t i = 0; i < count + 1; ++i) out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }
  static HandlerPoolOptions default_pool_options() {
    HandlerPoolOptions pool_options;
    pool_options.quick = quick_lane_for_cores(std::thread::hardware_concurrency());
    return pool_options;
  }
  static std::size_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxConnectionsCeiling * 2;
    return static_cast<std::size_t>(limit.rlim_cur);
  }
  asio::io_context& next_context() { return *contexts[1 + next_index++ % (contexts.size() - 1)]; }

  // Constant after construction.
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  tcp::acceptor acceptor;
  const HttpServer::Handler handler;
  const WsUpgradeHandler upgrade;
  const HttpServerOptions options;
  const std::shared_ptr<HandlerPool> pool;
  const std::size_t connection_cap;
  const std::uint32_t own_uid;

  std::size_t next_index = 0;  // touched by the accept loop only
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> live{0};  // connections being served

  std::mutex mutex;
  std::vector<std::weak_ptr<Connection>> connections;  // guarded by mutex
  std::vector<std::weak_ptr<WsPort>> sockets;          // guarded by mutex
  // The work guards of the connection contexts while run() runs; guarded by mutex.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>>* keep_running = nullptr;

  void track(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex);
    if (connections.size() >= 1024 && connections.size() % 1024 == 0) {
      std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
    }
    connections.push_back(connection);
  }

  void track_socket(const std::shared_ptr<WsPort>& port) {
    std::lock_guard lock(mutex);
    if (sockets.size() >= 1024 && sockets.size() % 1024 == 0) {
      std::erase_if(sockets, [](const auto& weak) { return weak.expired(); });
    }
    sockets.push_back(port);
  }

  // The owner's own loopback connection: this process's user, not a
  // process an agent's tool started.
  bool owner(const PeerCredential& credential) const {
    return credential.uid && *credential.uid == own_uid && !credential.tool_child;
  }

  std::optional<WsUpgrade> decide_upgrade(HttpRequest& request) const {
    try {
      return upgrade(request);
    } catch (const std::exception& error) {
      core::log::event(core::log::Level::Error, "upgrade handler failed",
                       {{"path", request.path}, {"error", std::string_view(error.what())}});
      WsUpgrade refused;
      refused.refusal = make_response(500, {}, "text/plain");
      return refused;
    }
  }

  HttpResponse answer(HttpRequest& request) const {
    try {
      return handler(request);
    } catch (const std::exception& error) {
      core::log::event(core::log::Level::Error, "request handler failed",
                       {{"path", request.path}, {"error", std::string_view(error.what())}});
      return to_response(ApiErrorResponse::make(500, "internal_error", std::string(kInternalServerError)));
    }
  }

  HandlerLane lane_of(HttpRequest& request) const {
    if (!options.lane_of) return HandlerLane::Quick;
    try {
      return options.lane_of(request);
    } catch (const std::exception&) {
      return HandlerLane::Quick;
    }
  }

  // The answer when the handler lane is full.
  HttpResponse busy() const {
    HttpResponse response = to_response(ApiErrorResponse::make(
        503, "server_busy", "The server is busy; retry in " + std::to_string(options.busy_retry_after_secs) + " s"));
    response.headers.set("retry-after", std::to_string(options.busy_retry_after_secs));
    return response;
  }
};

// A handler's answer, and the pump of its body when it streams.
struct Answered {
  HttpResponse response;
  std::shared_ptr<StreamPump> pump;
};

// Runs the handler of `request` on a worker of `lane`; a streamed answer's
// body is then read on that same worker (it keeps its place in the lane
// while the stream lasts). The 503 of a full lane when it refuses.
asio::awaitable<Answered> answer_on_pool(std::shared_ptr<ServerState> impl, HandlerLane lane,
                                         std::shared_ptr<HttpRequest> request) {
  auto call = std::make_shared<PoolCall<Answered>>(co_await asio::this_coro::executor);
  // The call's timer lives on one of the server's io_contexts, and a worker
  // that outlives the server (a handler still running at shutdown) may hold
  // the server's last reference: members die in reverse order, so the call
  // always goes before the server it belongs to.
  struct Held {
    std::shared_ptr<ServerState> impl;
    std::shared_ptr<HttpRequest> request;
    std::shared_ptr<PoolCall<Answered>> call;
  };
  const bool posted = impl->pool->try_post(lane, [held = Held{impl, request, call}] {
    Answered answered{held.impl->answer(*held.request), nullptr};
    const bool streams = answered.response.stream && held.request->method != "HEAD";
    std::shared_ptr<BodyStream> body;
    if (streams) {
      answered.pump = std::make_shared<StreamPump>();
      body = answered.response.stream;
    }
    const auto pump = answered.pump;
    held.call->result.emplace(std::move(answered));
    PoolCall<Answered>::wake(held.call);
    if (pump) pump->produce(*body);
  });
  if (!posted) co_return Answered{impl->busy(), nullptr};
  (void)co_await call->done.async_wait(kAsTuple);
  if (!call->result) co_return Answered{to_response(ApiErrorResponse::make(500, "internal_error",
                                                                           std::string(kInternalServerError))),
                                        nullptr};
  co_return std::move(*call->result);
}

asio::awaitable<void> drain_and_close(std::shared_ptr<Connection> connection) {
  beast::error_code ec;
  connection->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  connection->stream.expires_after(kDrainTime);
  std::vector<char> sink(65536);
  for (;;) {
    auto [read_ec, n] = co_await connection->stream.async_read_some(asio::buffer(sink), kAsTuple);
    if (read_ec) break;
  }
  connection->stream.socket().close(ec);
}

// Completes an accepted upgrade and serves the socket until it ends.
asio::awaitable<void> serve_websocket(std::shared_ptr<ServerState> impl, std::shared_ptr<Connection> connection,
                                      http::request_parser<http::string_body>& parser, WsUpgrade decision) {
  BeastWsPort::Stream ws(std::move(connection->stream));
  // The socket's own timeouts replace the HTTP read deadline.
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kWsHandshakeTimeout;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.read_message_max(kWsMaxMessageBytes);
  if (decision.subprotocol) {
    ws.set_option(websocket::stream_base::decorator([protocol = *decision.subprotocol](websocket::response_type& res) {
      res.set(http::field::sec_websocket_protocol, protocol);
    }));
  }
  auto [accept_ec] = co_await ws.async_accept(parser.get(), kAsTuple);
  if (accept_ec || impl->stopping.load()) co_return;
  auto port = std::make_shared<BeastWsPort>(std::move(ws));
  impl->track_socket(port);
  if (decision.start) decision.start(port);
  co_await port->read_loop();
}

// The credential of the connection's peer, looked up on a quick worker (the
// socket table is read); an empty one when the lookup cannot run.
asio::awaitable<PeerCredential> peer_credential_of(std::shared_ptr<ServerState> impl,
                                                   std::shared_ptr<Connection> connection) {
  beast::error_code ec;
  const auto remote = connection->stream.socket().remote_endpoint(ec);
  if (ec || !impl->options.look_up_peer_owner) co_return PeerCredential{};
  const auto local = connection->stream.socket().local_endpoint(ec);
  if (ec) co_return PeerCredential{};
  const TcpEndpoint peer = endpoint_of(remote);
  const TcpEndpoint server = endpoint_of(local);
  if (!peer.address.is_loopback()) co_return PeerCredential{};
  // Named, not a temporary of the co_await expression (see serve).
  std::function<PeerCredential()> look_up = [impl, peer, server] {
    return identify_peer(peer, server, impl->options.held_by_tool_child);
  };
  auto found = co_await on_pool<PeerCredential>(*impl->pool, HandlerLane::Quick, std::move(look_up));
  co_return found.value_or(PeerCredential{});
}

// Waits for the next request's head in `buffer`: up to the idle timeout (the
// header timeout on a new connection) for its first byte, then up to the
// header timeout for the rest. An error when the client went away, a
// deadline passed or the server stops.
asio::awaitable<beast::error_code> await_request_head(const ServerState& impl, Connection& connection,
                                                      beast::flat_buffer& buffer, bool fresh) {
  const auto& options = impl.options;
  if (buffer.size() == 0) {
    connection.idle = true;
    // A new connection's deadline was set when it was accepted.
    if (!fresh) connection.stream.expires_after(std::chrono::seconds(options.idle_timeout_secs));
    auto [ec, n] = co_await connection.stream.async_read_some(buffer.prepare(kHeadChunk), kAsTuple);
    buffer.commit(n);
    connection.idle = false;
    if (ec) co_return ec;
    if (!fresh) connection.stream.expires_after(std::chrono::seconds(options.header_timeout_secs));
  } else if (!fresh) {
    connection.stream.expires_after(std::chrono::seconds(options.header_timeout_secs));
  }
  co_return co_await read_request_head(connection.stream, buffer, options.max_header_bytes);
}

asio::awaitable<void> serve(std::shared_ptr<ServerState> impl, std::shared_ptr<Connection> connection,
                            std::shared_ptr<ConnectionCount> counted) {
  const auto& options = impl->options;
  beast::error_code ec;
  // The head of the first request is due within the header timeout of the
  // accept, the owner lookup included.
  connection->stream.expires_after(std::chrono::seconds(options.header_timeout_secs));
  const auto remote = connection->stream.socket().remote_endpoint(ec);
  const std::string peer = ec ? std::string() : remote.address().to_string();
  // Once per connection: every request on it comes from the same socket.
  const PeerCredential credential = co_await peer_credential_of(impl, connection);
  if (counted->when_taken() > impl->connection_cap && !impl->owner(credential)) {
    core::log::once("http_connection_cap", core::log::Level::Warn, "connection refused: the connection cap is reached",
                    {{"cap", impl->connection_cap}, {"peer", peer}});
    connection->stream.socket().close(ec);
    co_return;
  }
  beast::flat_buffer buffer;
  bool body_left_unread = false;
  for (bool fresh = true;; fresh = false) {
    if (impl->stopping.load()) break;
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options.max_header_bytes));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    const beast::error_code head_ec = co_await await_request_head(*impl, *connection, buffer, fresh);
    if (head_ec) break;
    std::optional<std::string_view> defect = head_defect(buffered(buffer));
    if (!defect) {
      auto [header_ec, header_bytes] = co_await http::async_read_header(connection->stream, buffer, parser, kAsTuple);
      if (header_ec) break;
      defect = framing_defect(parser);
    }
    if (defect) {
      // The rest of the stream cannot be framed: answer, then drain and close
      // so the client reads the answer instead of a reset.
      HttpResponse refused = bad_request(*defect);
      auto wire = to_wire(refused, 11, false, false);
      (void)co_await http::async_write(connection->stream, wire, kAsTuple);
      body_left_unread = true;
      break;
    }

    connection->stream.expires_after(std::chrono::seconds(options.read_timeout_secs));
    auto request = std::make_shared<HttpRequest>(to_request(parser, peer, credential));
    if (impl->upgrade && websocket::is_upgrade(parser.get())) {
      bool refused = false;
      // Named, not a temporary of the co_await expression: g++ 12 may
      // destroy such temporaries twice.
      std::function<std::optional<WsUpgrade>()> decide = [impl, request] { return impl->decide_upgrade(*request); };
      std::optional<std::optional<WsUpgrade>> decided =
          co_await on_pool<std::optional<WsUpgrade>>(*impl->pool, HandlerLane::Quick, std::move(decide), &refused);
      std::optional<WsUpgrade> decision = decided ? std::move(*decided) : std::nullopt;
      if (refused) {
        WsUpgrade busy;
        busy.refusal = impl->busy();
        decision = std::move(busy);
      }
      if (decision && !decision->refusal) {
        co_await serve_websocket(impl, connection, parser, std::move(*decision));
        co_return;
      }
      if (decision) {
        auto wire = to_wire(*decision->refusal, request->version, false, false);
        // The refusal ends the connection whether or not it could be written.
        (void)co_await http::async_write(connection->stream, wire, kAsTuple);
        break;
      }
    }
    if (request->declared_length && *request->declared_length > options.max_body_bytes) {
      request->body_state = BodyState::TooLarge;
    } else if (!parser.is_done()) {
      parser.body_limit(options.max_body_bytes);
      const auto expect = parser.get()[http::field::expect];
      if (beast::iequals(expect, "100-continue")) {
        const std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [write_ec, written] = co_await asio::async_write(connection->stream, asio::buffer(go_on), kAsTuple);
        if (write_ec) break;
      }
      auto [body_ec, body_bytes] = co_await http::async_read(connection->stream, buffer, parser, kAsTuple);
      if (body_ec == http::error::body_limit) {
        request->body_state = BodyState::TooLarge;
      } else if (body_ec) {
        break;
      }
    }
    if (request->body_state == BodyState::Complete) {
      request->body = std::move(parser.get().body());
    } else {
      body_left_unread = true;
    }

    // The handler may block: it runs on the pool, and no timeout of this
    // connection runs while it does.
    connection->stream.expires_never();
    const HandlerLane lane = impl->lane_of(*request);
    const unsigned version = request->version;
    const bool head_only = request->method == "HEAD";
    Answered answered = co_await answer_on_pool(impl, lane, request);
    if (answered.pump) {
      co_await write_streamed(connection, answered.response, answered.pump, version, impl->stopping);
      break;
    }
    const bool keep_alive = parser.get().keep_alive() && !body_left_unread && !answered.response.close_connection &&
                            !impl->stopping.load();
    connection->stream.expires_after(std::chrono::seconds(options.read_timeout_secs));
    auto wire = to_wire(answered.response, version, head_only, keep_alive);
    auto [write_ec, written] = co_await http::async_write(connection->stream, wire, kAsTuple);
    if (write_ec || !keep_alive) break;
  }
  if (body_left_unread) {
    co_await drain_and_close(connection);
    co_return;
  }
  connection->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  connection->stream.socket().close(ec);
}

asio::awaitable<void> accept_loop(std::shared_ptr<ServerState> impl) {
  for (;;) {
    auto [ec, socket] = co_await impl->acceptor.async_accept(impl->next_context(), kAsTuple);
    if (impl->stopping.load() || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a moment instead of spinning.
      core::log::once("http_accept_failed", core::log::Level::Warn, "accept failed", {{"error", ec.message()}});
      asio::steady_timer pause(impl->acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(kAsTuple);
      continue;
    }
    if (impl->live.load() >= impl->connection_cap + impl->options.owner_reserve) {
      // Not even the owner's reserve is left: nothing to look up.
      core::log::once("http_connection_cap", core::log::Level::Warn,
                      "connection refused: the connection cap is reached", {{"cap", impl->connection_cap}});
      socket.close(ec);
      continue;
    }
    // Counted from the accept on, so that the next accept sees it.
    auto counted = std::make_shared<ConnectionCount>(impl->live);
    // Answers go out as soon as they are written; keep-alive clients wait on them.
    socket.set_option(tcp::no_delay(true), ec);
    auto connection = std::make_shared<Connection>(std::move(socket));
    impl->track(connection);
    const auto executor = connection->stream.get_executor();
    asio::co_spawn(executor, serve(impl, std::move(connection), std::move(counted)), asio::detached);
  }
}

}  // namespace

std::size_t connection_cap_for_descriptors(std::size_t descriptor_limit) {
  constexpr std::size_t kFewest = 16;
  const std::size_t kept = kDescriptorsKeptForDaemon + kOwnerConnectionReserve;
  const std::size_t room = descriptor_limit > kept + kFewest ? descriptor_limit - kept : kFewest;
  return std::min(room, kMaxConnectionsCeiling);
}

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::size_t>::max()
                                         : static_cast<std::size_t>(limit.rlim_cur);
}

struct HttpServer::Impl : ServerState {
  using ServerState::ServerState;
};

HttpServer::HttpServer(int listen_fd, Handler handler, HttpServerOptions options, WsUpgradeHandler upgrade)
    : impl_(std::make_shared<Impl>(listen_fd, std::move(handler), std::move(options), std::move(upgrade))) {}

HttpServer::~HttpServer() = default;

void HttpServer::run() {
  // Every context but the acceptor's has no work until a connection lands
  // on it: keep them running until stop().
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep;
  for (std::size_t i = 1; i < impl_->contexts.size(); ++i) keep.push_back(asio::make_work_guard(*impl_->contexts[i]));
  {
    std::lock_guard lock(impl_->mutex);
    impl_->keep_running = &keep;
  }
  asio::co_spawn(impl_->acceptor.get_executor(), accept_loop(impl_), asio::detached);
  std::vector<std::jthread> io_threads;
  for (std::size_t i = 1; i < impl_->contexts.size(); ++i) {
    io_threads.emplace_back([context = impl_->contexts[i].get()] { context->run(); });
  }
  impl_->contexts.front()->run();
  // The acceptor is closed and its context drained; the others end once
  // their connections have.
  {
    std::lock_guard lock(impl_->mutex);
    impl_->keep_running = nullptr;
  }
  for (auto& guard : keep) guard.reset();
}

namespace {

// After a stop, how long the connection contexts keep running until every
// socket's last user (a chat turn ending on a worker) has let it go: a
// socket must not outlive the context it lives on.
constexpr std::chrono::seconds kSocketReleaseGrace{10};
constexpr std::chrono::milliseconds kSocketReleasePoll{20};

asio::awaitable<void> release_contexts_once_sockets_gone(std::shared_ptr<ServerState> impl) {
  const auto deadline = std::chrono::steady_clock::now() + kSocketReleaseGrace;
  asio::steady_timer pause(impl->acceptor.get_executor());
  for (;;) {
    bool held = false;
    {
      std::lock_guard lock(impl->mutex);
      held = std::any_of(impl->sockets.begin(), impl->sockets.end(), [](const auto& weak) { return !weak.expired(); });
    }
    if (!held || std::chrono::steady_clock::now() >= deadline) break;
    pause.expires_after(kSocketReleasePoll);
    (void)co_await pause.async_wait(kAsTuple);
  }
  std::lock_guard lock(impl->mutex);
  if (impl->keep_running != nullptr) {
    for (auto& guard : *impl->keep_running) guard.reset();
  }
}

}  // namespace

void HttpServer::stop() {
  if (impl_->stopping.exchange(true)) return;
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    asio::co_spawn(impl->acceptor.get_executor(), release_contexts_once_sockets_gone(impl), asio::detached);
    std::lock_guard lock(impl->mutex);
    for (const auto& weak : impl->sockets) {
      if (auto port = weak.lock()) port->drop();
    }
    for (const auto& weak : impl->connections) {
      if (auto connection = weak.lock()) {
        asio::post(connection->stream.get_executor(), [connection] {
          if (connection->idle) connection->stream.cancel();
        });
      }
    }
  });
}

}  // namespace corvexa::api
