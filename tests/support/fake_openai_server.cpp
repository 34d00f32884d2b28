/*
 * Plays back scripted HTTP/1.1 answers to clients on the loopback port and records what they sent.
 * An acceptor thread gives each connection its own thread, which reads a request, records it,
 * picks a reply and writes it, looping while the connection stays open. The reply comes from the
 * built-in file store or embedding service when the path matches, otherwise from the per-key
 * script, the common script or the fallback responder. One mutex guards the scripts, records and
 * switches, and one condition variable serves both waiting tests and interruptible delays. The
 * static builders make the JSON and event-stream bodies that the enqueue functions queue.
 */
#include "support/fake_openai_server.h"

#include "support/http_wire.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <system_error>

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvexa::testing {

namespace {

// The model, id and creation time are constants, so that built bodies come out the same in every
// run.
constexpr std::string_view kModel = "fake-model";
constexpr std::string_view kCompletionId = "chatcmpl-fake";
constexpr std::int64_t kCreated = 1700000000;
// The gap between the two halves of an event split inside a character: long
// enough that they reach the client as separate reads.
constexpr std::chrono::milliseconds kSplitPause{30};

// A status without an entry still gives a well-formed status line: 204 goes out as "HTTP/1.1 204
// Status". Clients act on the number, not on the phrase.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

// Wraps one delta in the chunk envelope shared by the stream builders. `finish_reason` stays null
// except in the chunk that ends the choice.
Json chunk_with(Json delta, Json finish_reason = nullptr) {
  return Json{{"id", kCompletionId},
              {"object", "chat.completion.chunk"},
              {"created", kCreated},
              {"model", kModel},
              {"choices", Json::array({Json{{"index", 0},
                                            {"delta", std::move(delta)},
                                            {"finish_reason", std::move(finish_reason)}}})}};
}

// The total is computed here, so it cannot disagree with its parts: the default usage of 10 and 5
// gives 15. An unset `cached_tokens` leaves the details object out altogether rather than
// reporting 0.
Json usage_json(const FakeOpenAiServer::Usage& usage) {
  Json out{{"prompt_tokens", usage.prompt_tokens},
           {"completion_tokens", usage.completion_tokens},
           {"total_tokens", usage.prompt_tokens + usage.completion_tokens}};
  if (usage.cached_tokens) out["prompt_tokens_details"] = Json{{"cached_tokens", *usage.cached_tokens}};
  return out;
}

}  // namespace

// One accepted connection. It is held by pointer, so its address stays valid for the serving
// thread while `connections_` grows.
struct FakeOpenAiServer::Connection {
  // Closed by the server's destructor and not by the serving thread: once closed, the number could
  // be reused by another socket, which the destructor's shutdown would then hit.
  int fd = -1;
  std::size_t index = 0;
  std::thread thread;
};

// The name is lower-cased to match the stored names, so "Content-Type" and "content-type" find the
// same field. When a field was sent twice, the first one is returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string key = lower(name);
  for (const auto& [k, v] : headers) {
    if (k == key) return v;
  }
  return std::nullopt;
}

Json RecordedRequest::json() const { return Json::parse(body); }

// The socket is listening before the constructor returns, so a client may connect at once. The
// thread starts in the body, when every member it uses has been initialised.
FakeOpenAiServer::FakeOpenAiServer(std::uint16_t port) {
  listen_fd_ = listen_on_loopback(port, port_, "fake OpenAI server");
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Teardown order matters: raise the flag, stop the acceptor, then end each connection. Joining the
// acceptor first means `connections_` can no longer grow, so the loop may walk it without the
// lock.
FakeOpenAiServer::~FakeOpenAiServer() {
  {
    // The lock is released again before the joins: the acceptor and the connection threads need it
    // to finish.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Ends delays in progress; `pause` then sees the flag and gives up its reply.
  wake_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  for (auto& conn : connections_) {
    ::shutdown(conn->fd, SHUT_RDWR);
    // The shutdown just before makes a blocked recv return, so the join does not wait for the
    // client to hang up. The descriptor is closed after the join, when its thread can no longer
    // use it.
    conn->thread.join();
    ::close(conn->fd);
  }
  ::close(listen_fd_);
}

std::string FakeOpenAiServer::base_url() const { return fmt::format("http://127.0.0.1:{}/v1", port_); }

// Runs on the acceptor thread until the listening socket is shut down, which makes accept4 fail
// with an error other than the two that are retried.
void FakeOpenAiServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // An interrupted call or a client that left before being accepted says nothing about the
      // listening socket, so accepting goes on.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Without TCP_NODELAY the kernel may hold back small writes and join them, and segments
    // scripted as separate would reach the client together.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Held from the check of `stopping_` to the push_back, so a connection accepted during
    // teardown is either closed here or in the list.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    auto conn = std::make_unique<Connection>();
    conn->fd = fd;
    // Taken before the push, so the first connection gets 0.
    conn->index = connections_.size();
    Connection* raw = conn.get();
    conn->thread = std::thread([this, raw] { serve(*raw); });
    connections_.push_back(std::move(conn));
  }
}

// Answers the requests of one connection in turn. `buffer` outlives each round because a read may
// bring the start of the next request along with the current one.
void FakeOpenAiServer::serve(Connection& conn) {
  std::string buffer;
  // Appends what one read brings; false means the client closed, the socket failed or the
  // destructor shut it down.
  auto fill = [&]() {
    char chunk[16384];
    for (;;) {
      const ssize_t n = ::recv(conn.fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  };
  for (;;) {
    std::size_t end;
    // The head may arrive in pieces, so the whole buffer is searched again after each read for the
    // blank line that ends it.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return;
    }
    // Parsed before the erase below, as the view points into `buffer`. The four bytes of the blank
    // line are not part of the view but are erased with the head.
    RequestHead parsed = parse_request_head(std::string_view(buffer.data(), end));
    RecordedRequest req = std::move(parsed.request);
    req.connection = conn.index;
    const std::size_t content_length = parsed.content_length;
    const bool keep_alive = parsed.keep_alive;
    const bool expect_continue = parsed.expect_continue;
    buffer.erase(0, end + 4);
    // A client that sent "Expect: 100-continue" may hold back its body until this interim answer,
    // so it must go out before the body is awaited.
    if (expect_continue && !write_all(conn.fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
    // Part or all of the body may already have come with the head; just the rest is read.
    while (buffer.size() < content_length) {
      if (!fill()) return;
    }
    req.body = buffer.substr(0, content_length);
    buffer.erase(0, content_length);
    bool file_upload = false;
    bool embedding = false;
    {
      std::lock_guard lock(mutex_);
      // The switches are read under the same lock that records the request, so turning a service
      // on or off takes effect from the next request recorded.
      file_upload = serve_files_ && req.method == "POST" && req.path.ends_with("/files");
      embedding = serve_embeddings_ && req.method == "POST" && req.path.ends_with("/embeddings");
      // Recorded before the reply is chosen: once a client has its answer, its request is already
      // in `requests()`. A copy is stored because `req` is still needed below.
      requests_.push_back(req);
    }
    wake_.notify_all();
    // Runs after the lock is released, because these functions take the non-recursive mutex
    // themselves.
    const Reply reply = file_upload ? store_file(req) : embedding ? embed_texts(req) : next_reply(req);
    const bool written = write_reply(conn.fd, reply);
    // Shutting down tells the client that the answer is over, while the descriptor stays open for
    // the destructor to close. A raw reply ends the connection because its bytes need not frame a
    // complete answer.
    if (!written || reply.raw || reply.close_after || !keep_alive) {
      ::shutdown(conn.fd, SHUT_RDWR);
      return;
    }
  }
}

void FakeOpenAiServer::serve_file_uploads(bool on) {
  std::lock_guard lock(mutex_);
  serve_files_ = on;
}

std::vector<FakeUploadedFile> FakeOpenAiServer::uploaded_files() const {
  std::lock_guard lock(mutex_);
  return uploaded_;
}

void FakeOpenAiServer::serve_embeddings(bool on) {
  std::lock_guard lock(mutex_);
  serve_embeddings_ = on;
}

// Counts words per bucket, then scales to unit length. If "Red red blue" falls into two buckets,
// they hold 2 and 1, the norm is the root of 5, and the result is about 0.894 and 0.447. std::hash
// promises equal values just within one program run, so compare with this function's result, not
// with stored numbers.
std::vector<float> FakeOpenAiServer::fake_embedding(std::string_view text) {
  std::vector<float> out(kFakeEmbeddingDims, 0.0f);
  std::string word;
  // Counts the collected word and starts a new one. Empty words are skipped, so runs of separators
  // add nothing.
  auto flush = [&] {
    if (word.empty()) return;
    out[std::hash<std::string>{}(word) % kFakeEmbeddingDims] += 1.0f;
    word.clear();
  };
  for (const char c : text) {
    // The cast is required: passing a negative char to isalnum or tolower is undefined behaviour.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else {
      flush();
    }
  }
  // Text that ends in a word has no separator after it, so the last word is counted here.
  flush();
  float norm = 0.0f;
  for (const float v : out) norm += v * v;
  // A text without words keeps its zeros instead of being divided by zero.
  if (norm > 0.0f) {
    const float scale = 1.0f / std::sqrt(norm);
    for (float& v : out) v *= scale;
  }
  return out;
}

FakeOpenAiServer::Reply FakeOpenAiServer::embed_texts(const RecordedRequest& request) {
  // Parsing without exceptions turns malformed JSON into a discarded value, which fails the object
  // check and ends in the 400. A throw here would leave the connection's thread and end the test
  // program.
  const Json body = Json::parse(request.body, nullptr, false);
  std::vector<std::string> texts;
  if (body.is_object() && body.contains("input")) {
    const Json& input = body["input"];
    if (input.is_string()) texts.push_back(input.get<std::string>());
    if (input.is_array()) {
      for (const Json& item : input) {
        // Items that are not strings are dropped, and `index` counts the texts kept: ["a", 1, "b"]
        // gives indexes 0 and 1.
        if (item.is_string()) texts.push_back(item.get<std::string>());
      }
    }
  }
  if (texts.empty()) return json_reply(400, error_body("expected \"input\" texts", "invalid_request_error"));
  Json data = Json::array();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", fake_embedding(texts[i])}});
  }
  return json_reply(200, {{"object", "list"}, {"data", std::move(data)}, {"model", body.value("model", "")}});
}

// Cuts the multipart body at its delimiters, keeps the "purpose" and "file" parts and ignores
// others. The lock is taken after parsing, for the id and the list.
FakeOpenAiServer::Reply FakeOpenAiServer::store_file(const RecordedRequest& request) {
  const std::string type = request.header("content-type").value_or("");
  const std::size_t at = type.find("boundary=");
  if (!type.starts_with("multipart/form-data") || at == std::string::npos) {
    return json_reply(400, error_body("expected a multipart form", "invalid_request_error"));
  }
  // In the body each boundary is preceded by two dashes: "boundary=abc" gives "--abc". The 9 is
  // the length of "boundary=".
  const std::string delimiter = "--" + type.substr(at + 9);
  FakeUploadedFile file;
  bool has_file = false;
  // No step expression: `pos` moves at the end of each part, before the `continue` that skips a
  // part without a header block.
  for (std::size_t pos = request.body.find(delimiter); pos != std::string::npos;) {
    const std::size_t start = pos + delimiter.size();
    // A delimiter followed by "--" closes the form.
    if (request.body.compare(start, 2, "--") == 0) break;
    // The line break before a delimiter belongs to the delimiter, so searching for both keeps it
    // out of the file's bytes.
    const std::size_t next = request.body.find("\r\n" + delimiter, start);
    if (next == std::string::npos) break;
    // `start + 2` skips the line break after the delimiter.
    const std::string part = request.body.substr(start + 2, next - start - 2);
    // Steps over the line break, so `pos` is again at a delimiter, as on entry to the loop.
    pos = next + 2;
    const std::size_t head_end = part.find("\r\n\r\n");
    if (head_end == std::string::npos) continue;
    const std::string head = part.substr(0, head_end);
    const std::string content = part.substr(head_end + 4);
    // Reads a quoted parameter from the part's headers: for `name="file"` the key "name" gives
    // "file". The 2 accounts for the equals sign and the opening quote.
    auto quoted = [&](std::string_view key) -> std::optional<std::string> {
      const std::size_t k = head.find(std::string(key) + "=\"");
      if (k == std::string::npos) return std::nullopt;
      const std::size_t begin = k + key.size() + 2;
      return head.substr(begin, head.find('"', begin) - begin);
    };
    const auto name = quoted("name");
    if (name == "purpose") file.purpose = content;
    if (name == "file") {
      has_file = true;
      file.file_name = quoted("filename").value_or("");
      file.bytes = content;
      // Searched in a lower-cased copy, but cut from `head` so the value keeps its case. The 13 is
      // the length of "content-type:".
      const std::size_t ct = lower(head).find("content-type:");
      if (ct != std::string::npos) {
        const std::size_t line_end = head.find("\r\n", ct);
        std::string_view value(head);
        value = value.substr(ct + 13, line_end == std::string::npos ? std::string_view::npos : line_end - ct - 13);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        file.content_type = std::string(value);
      }
    }
  }
  if (!has_file) return json_reply(400, error_body("missing the file part", "invalid_request_error"));
  std::lock_guard lock(mutex_);
  // The id is derived from the list's size under the lock that also covers the push, so two
  // uploads at once cannot get the same id.
  file.id = fmt::format("file-{}", uploaded_.size() + 1);
  // Built before `file` is moved into the list.
  Json body = {{"id", file.id},       {"object", "file"},         {"bytes", file.bytes.size()},
               {"created_at", kCreated}, {"filename", file.file_name}, {"purpose", file.purpose}};
  uploaded_.push_back(std::move(file));
  return json_reply(200, body);
}

// Picks the reply in a fixed order: the bearer key's own script, the common script, the unscripted
// responder, the 500. The choice is made under the lock; responders run after it is released, so
// they may call the server's own functions, such as `enqueue`.
FakeOpenAiServer::Reply FakeOpenAiServer::next_reply(const RecordedRequest& request) {
  ScriptEntry entry;
  Responder unscripted;
  {
    std::lock_guard lock(mutex_);
    const std::string authorization = request.header("authorization").value_or("");
    constexpr std::string_view kBearer = "Bearer ";
    if (authorization.starts_with(kBearer)) {
      const auto own = key_scripts_.find(std::string_view(authorization).substr(kBearer.size()));
      // A key whose queue is used up falls through to the common script.
      if (own != key_scripts_.end() && !own->second.empty()) {
        Reply reply = std::move(own->second.front());
        own->second.pop_front();
        return reply;
      }
    }
    if (script_.empty() && unscripted_) {
      // Copied, not moved, since the responder has to answer later requests too.
      unscripted = unscripted_;
    } else if (script_.empty()) {
      return json_reply(500, error_body("fake OpenAI server: no scripted reply left for this request",
                                        "fake_server_script_empty"));
    }
    if (!unscripted) {
      entry = std::move(script_.front());
      script_.pop_front();
    }
  }
  if (unscripted) return unscripted(request);
  // An entry with a responder ignores its fixed reply.
  return entry.respond ? entry.respond(request) : std::move(entry.reply);
}

void FakeOpenAiServer::enqueue_responder(Responder respond) {
  std::lock_guard lock(mutex_);
  // The empty reply is a placeholder; `next_reply` looks at the responder first.
  script_.push_back(ScriptEntry{Reply{}, std::move(respond)});
}

void FakeOpenAiServer::serve_unscripted(Responder respond) {
  std::lock_guard lock(mutex_);
  unscripted_ = std::move(respond);
}

void FakeOpenAiServer::enqueue_for_key(std::string key, Reply reply) {
  std::lock_guard lock(mutex_);
  key_scripts_[std::move(key)].push_back(std::move(reply));
}

// Sleeps for `delay` and answers false if the server stops meanwhile. Recorded requests notify the
// same condition variable, so the predicate is what keeps them from cutting a delay short.
bool FakeOpenAiServer::pause(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return true;
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, delay, [this] { return stopping_; });
}

// False means that the server stopped or a write failed, and `serve` then ends the connection.
bool FakeOpenAiServer::write_reply(int fd, const Reply& reply) {
  if (!pause(reply.delay_before_head)) return false;
  // The delay before the head applies to raw replies too; status, headers and body are ignored.
  if (reply.raw) return write_all(fd, *reply.raw);
  // A 204 or 304 answer has no body on the wire, whatever was scripted: a
  // client reusing the connection would read stray body bytes as the start
  // of the next answer.
  const bool bodiless = reply.status == 204 || reply.status == 304;
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason_phrase(reply.status));
  for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
  // Scripted segments are skipped here, and with them their delays and `hold` calls.
  if (bodiless) {
    if (reply.close_after) head += "Connection: close\r\n";
    return write_all(fd, head + "\r\n");
  }
  if (reply.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    // The length has to be known before the first segment is written, so all segments are summed
    // up front.
    std::size_t total = 0;
    for (const auto& segment : reply.body) total += segment.bytes.size();
    head += fmt::format("Content-Length: {}\r\n", total);
  }
  if (reply.close_after) head += "Connection: close\r\n";
  head += "\r\n";
  if (!write_all(fd, head)) return false;
  for (const auto& segment : reply.body) {
    if (!pause(segment.delay)) return false;
    // Called without the lock, so a test can use the server while it holds a reply back. It runs
    // for an empty segment too, which makes such a segment a pure stopping point.
    if (segment.hold) segment.hold();
    if (reply.chunked) {
      if (segment.bytes.empty()) continue;  // an empty chunk would end the body
      // Each chunk is its size in hexadecimal, a line break, the bytes and a line break: the 14
      // bytes of "data: [DONE]" with its two line feeds go out under "e".
      if (!write_all(fd, fmt::format("{:x}\r\n{}\r\n", segment.bytes.size(), segment.bytes))) return false;
    } else if (!write_all(fd, segment.bytes)) {
      return false;
    }
  }
  // The zero-size chunk tells the client that the body is complete; a Content-Length body needs no
  // end mark.
  return !reply.chunked || write_all(fd, "0\r\n\r\n");
}

void FakeOpenAiServer::enqueue(Reply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(ScriptEntry{std::move(reply), nullptr});
}

void FakeOpenAiServer::enqueue_chat(std::string content, std::vector<ToolCall> tool_calls,
                                    std::optional<Usage> usage) {
  enqueue_json(chat_completion(std::move(content), tool_calls, usage));
}

void FakeOpenAiServer::enqueue_json(const Json& body, int status) { enqueue(json_reply(status, body)); }

void FakeOpenAiServer::enqueue_stream(const std::vector<Json>& chunks, SseOptions options) {
  enqueue(sse(chunks, options));
}

void FakeOpenAiServer::enqueue_rate_limited(std::optional<std::string> retry_after, std::string message) {
  Reply reply = json_reply(429, error_body(std::move(message), "rate_limit_exceeded"));
  if (retry_after) reply.headers.emplace_back("Retry-After", std::move(*retry_after));
  enqueue(std::move(reply));
}

void FakeOpenAiServer::enqueue_rate_limited_run(std::size_t count, std::optional<std::string> retry_after,
                                                HeaderList headers) {
  for (std::size_t i = 0; i < count; ++i) {
    Reply reply = json_reply(429, error_body("Rate limit reached", "rate_limit_exceeded"));
    // Copied in each round, unlike the move in `enqueue_rate_limited`, because the next reply
    // needs the value again.
    if (retry_after) reply.headers.emplace_back("Retry-After", *retry_after);
    reply.headers.insert(reply.headers.end(), headers.begin(), headers.end());
    enqueue(std::move(reply));
  }
}

FakeOpenAiServer::HeaderList FakeOpenAiServer::rate_limit_headers(std::string_view bucket, std::uint64_t limit,
                                                                  std::uint64_t remaining, std::string reset) {
  return {{fmt::format("x-ratelimit-limit-{}", bucket), std::to_string(limit)},
          {fmt::format("x-ratelimit-remaining-{}", bucket), std::to_string(remaining)},
          {fmt::format("x-ratelimit-reset-{}", bucket), std::move(reset)}};
}

void FakeOpenAiServer::enqueue_provider_error(int status, std::string message, std::string type,
                                              std::optional<std::string> code) {
  enqueue(json_reply(status, error_body(std::move(message), std::move(type), std::move(code))));
}

void FakeOpenAiServer::enqueue_status(int status, std::string body) {
  enqueue(Reply{.status = status,
                .headers = {{"Content-Type", "text/plain"}},
                .body = {Segment{std::move(body)}}});
}

// An empty string still sets `raw`, so the client sees the connection close without an answer.
void FakeOpenAiServer::enqueue_raw(std::string bytes) { enqueue(Reply{.raw = std::move(bytes)}); }

std::vector<RecordedRequest> FakeOpenAiServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Filters a copy, so `requests()` still shows everything.
std::vector<RecordedRequest> FakeOpenAiServer::turn_requests() const {
  auto all = requests();
  std::erase_if(all, [](const RecordedRequest& r) {
    // Title requests are known by this sentence in their body; it must match the prompt the client
    // sends word for word. Embedding posts are dropped whether the server or the script answered
    // them.
    return r.body.find("You generate short, descriptive session titles.") != std::string::npos ||
           (r.method == "POST" && r.path.ends_with("/embeddings"));
  });
  return all;
}

bool FakeOpenAiServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Requests that arrived before the call count as well, so a test cannot miss one by waiting too
  // late.
  return wake_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::size_t FakeOpenAiServer::pending_replies() const {
  std::lock_guard lock(mutex_);
  // Counts the common script; replies queued for a key are not included.
  return script_.size();
}

FakeOpenAiServer::Reply FakeOpenAiServer::json_reply(int status, const Json& body) {
  return Reply{.status = status,
               .headers = {{"Content-Type", "application/json"}},
               .body = {Segment{body.dump()}}};
}

// Makes each event its own segment, and so its own chunk, which lets delays fall between events.
FakeOpenAiServer::Reply FakeOpenAiServer::sse(const std::vector<Json>& chunks, SseOptions options) {
  Reply reply{.status = 200,
              .headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}},
              .chunked = true};
  std::vector<std::string> events;
  for (const Json& chunk : chunks) events.push_back("data: " + chunk.dump() + "\n\n");
  if (options.send_done) events.emplace_back("data: [DONE]\n\n");
  for (std::size_t i = 0; i < events.size(); ++i) {
    // The delay belongs to the event it precedes: three events with 50 ms between them carry 0, 50
    // and 50. The closing "[DONE]" counts as an event.
    const auto delay = i == 0 ? std::chrono::milliseconds{0} : options.delay_between;
    std::string& event = events[i];
    // In UTF-8 a byte from 0xC0 up starts a multi-byte character, while continuation bytes lie
    // between 0x80 and 0xBF.
    const auto lead = std::ranges::find_if(event, [](unsigned char c) { return c >= 0xC0; });
    if (options.split_utf8 && lead != event.end()) {
      // Cuts right after the lead byte: "é" is C3 A9, so the first segment ends in C3 and the
      // second begins with A9. A client has to join the bytes before decoding them.
      const auto cut = static_cast<std::size_t>(lead - event.begin()) + 1;
      reply.body.push_back(Segment{event.substr(0, cut), delay});
      reply.body.push_back(Segment{event.substr(cut), kSplitPause});
    } else {
      reply.body.push_back(Segment{std::move(event), delay});
    }
  }
  return reply;
}

Json FakeOpenAiServer::chat_completion(std::string content, const std::vector<ToolCall>& tool_calls,
                                       std::optional<Usage> usage) {
  // Empty content becomes null, whether or not there are tool calls.
  Json message{{"role", "assistant"}, {"content", content.empty() ? Json(nullptr) : Json(content)}};
  if (!tool_calls.empty()) {
    Json calls = Json::array();
    for (const auto& call : tool_calls) {
      calls.push_back(Json{{"id", call.id},
                           {"type", "function"},
                           {"function", Json{{"name", call.name}, {"arguments", call.arguments}}}});
    }
    message["tool_calls"] = std::move(calls);
  }
  Json body{{"id", kCompletionId},
            {"object", "chat.completion"},
            {"created", kCreated},
            {"model", kModel},
            {"choices", Json::array({Json{{"index", 0},
                                          {"message", std::move(message)},
                                          {"finish_reason", tool_calls.empty() ? "stop" : "tool_calls"}}})}};
  if (usage) body["usage"] = usage_json(*usage);
  return body;
}

Json FakeOpenAiServer::error_body(std::string message, std::string type, std::optional<std::string> code) {
  Json error{{"message", std::move(message)}, {"type", std::move(type)}};
  if (code) error["code"] = std::move(*code);
  return Json{{"error", std::move(error)}};
}

Json FakeOpenAiServer::text_chunk(std::string text) { return chunk_with(Json{{"content", std::move(text)}}); }

Json FakeOpenAiServer::reasoning_chunk(std::string text) {
  return chunk_with(Json{{"reasoning_content", std::move(text)}});
}

// The index tells the client which call a fragment belongs to. A call may thus be spread over
// chunks: the first with id and name, later ones with the same index and more argument text.
Json FakeOpenAiServer::tool_call_chunk(int index, std::string id, std::string name, std::string arguments) {
  Json call{{"index", index}};
  if (!id.empty()) {
    call["id"] = std::move(id);
    call["type"] = "function";
  }
  Json function = Json::object();
  if (!name.empty()) function["name"] = std::move(name);
  if (!arguments.empty()) function["arguments"] = std::move(arguments);
  // With both name and arguments empty, the delta has no "function" key at all.
  if (!function.empty()) call["function"] = std::move(function);
  return chunk_with(Json{{"tool_calls", Json::array({std::move(call)})}});
}

Json FakeOpenAiServer::finish_chunk(std::string finish_reason) {
  return chunk_with(Json::object(), Json(std::move(finish_reason)));
}

// Reuses the common envelope, then replaces its one choice with an empty array, so a client must
// not read the first choice unchecked.
Json FakeOpenAiServer::usage_chunk(std::uint64_t prompt_tokens, std::uint64_t completion_tokens) {
  Json chunk = chunk_with(Json::object());
  chunk["choices"] = Json::array();
  chunk["usage"] = usage_json(Usage{prompt_tokens, completion_tokens, std::nullopt});
  return chunk;
}

}  // namespace corvexa::testing
