#pragma once

#include "core/json.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corvexa::testing {

using FakeHeaderList = std::vector<std::pair<std::string, std::string>>;

// One write to the socket, made after `delay` and, when `hold` is set, once
// `hold` returns (called on the connection's thread): a test that must see
// the bytes before it lets the provider go on.
struct ScriptedSegment {
  std::string bytes{};
  std::chrono::milliseconds delay{0};
  std::function<void()> hold{};
};

// A reply as it goes on the wire. With `raw` set, those bytes are written as
// they are and the connection is closed (an empty `raw` closes without a
// reply). Otherwise a status line, `headers`, and the body written segment
// by segment: as chunks of a chunked body when `chunked`, else under a
// Content-Length of their total size.
struct ScriptedReply {
  int status = 200;
  FakeHeaderList headers{};
  std::vector<ScriptedSegment> body{};
  bool chunked = false;
  std::chrono::milliseconds delay_before_head{0};
  bool close_after = false;
  std::optional<std::string> raw{};
};

// What one request carried. Header names are lower-cased.
struct RecordedRequest {
  std::string method{};
  std::string target{};  // path with query, as sent
  std::string path{};    // target without the query
  FakeHeaderList headers{};
  std::string body{};
  std::size_t connection = 0;  // which accepted connection carried it, from 0

  std::optional<std::string> header(std::string_view name) const;
  Json json() const;  // the body parsed; throws when it is not JSON
};

// One tool call of a blocking completion.
struct FakeToolCall {
  std::string id{};
  std::string name{};
  std::string arguments{};  // JSON text, as providers send it
};

struct FakeUsage {
  std::uint64_t prompt_tokens = 10;
  std::uint64_t completion_tokens = 5;
  std::optional<std::uint64_t> cached_tokens{};  // "prompt_tokens_details"."cached_tokens"
};

struct FakeSseOptions {
  // Pause before every event but the first.
  std::chrono::milliseconds delay_between{0};
  // Splits every event that holds a multi-byte character inside its first
  // such character, written as two chunks a moment apart.
  bool split_utf8 = false;
  // Ends with "data: [DONE]".
  bool send_done = true;
};

// One file received by the file-store upload ("/files").
struct FakeUploadedFile {
  std::string id{};  // "file-1", "file-2", ... in arrival order
  std::string purpose{};
  std::string file_name{};
  std::string content_type{};
  std::string bytes{};
};

// A scripted OpenAI-compatible HTTP/1.1 server on a loopback port, for tests
// of the HTTP client, the drivers, the agent loop and the API. Every request
// it receives is recorded; each is answered with the next scripted reply, in
// the order they were enqueued, or with a 500 whose body says the script ran
// out. Connections are kept alive, one thread each. All member functions may
// be called from any thread.
class FakeOpenAiServer {
 public:
  using HeaderList = FakeHeaderList;
  using Segment = ScriptedSegment;
  using Reply = ScriptedReply;
  using ToolCall = FakeToolCall;
  using Usage = FakeUsage;
  using SseOptions = FakeSseOptions;

  // Listens on 127.0.0.1:`port`; 0 picks a free port. Throws when it cannot.
  explicit FakeOpenAiServer(std::uint16_t port = 0);
  // Stops at once: pending delays end, connections close.
  ~FakeOpenAiServer();
  FakeOpenAiServer(const FakeOpenAiServer&) = delete;
  FakeOpenAiServer& operator=(const FakeOpenAiServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>/v1", the base URL a driver is given.
  std::string base_url() const;

  // Scripting: each adds one reply at the end of the script.
  void enqueue(Reply reply);
  // 200 with a chat-completion body (see chat_completion).
  void enqueue_chat(std::string content, std::vector<ToolCall> tool_calls = {},
                    std::optional<Usage> usage = Usage{});
  // 200 with any JSON body.
  void enqueue_json(const Json& body, int status = 200);
  // 200 event stream of `chunks` (see sse).
  void enqueue_stream(const std::vector<Json>& chunks, SseOptions options = {});
  // 429 with an OpenAI error body and, when given, a Retry-After field.
  void enqueue_rate_limited(std::optional<std::string> retry_after,
                            std::string message = "Rate limit reached");
  // `count` such 429s in a row, each also carrying `headers` (rate-limit
  // headers, say).
  void enqueue_rate_limited_run(std::size_t count, std::optional<std::string> retry_after,
                                HeaderList headers = {});
  // `status` with {"error":{"message":…,"type":…[,"code":…]}}.
  void enqueue_provider_error(int status, std::string message, std::string type,
                              std::optional<std::string> code = std::nullopt);
  // `status` with a plain-text body, for 5xx and other bare failures.
  void enqueue_status(int status, std::string body = {});
  // Bytes written as they are, then the connection closes.
  void enqueue_raw(std::string bytes);
  // A reply made from the request it answers when that request arrives
  // (called on the connection's thread, without the server's lock): a model
  // that reads what the last tool answered before it calls the next.
  using Responder = std::function<Reply(const RecordedRequest&)>;
  void enqueue_responder(Responder respond);
  // A reply kept for the next request sent with "Authorization: Bearer
  // `key`": such a request takes from its key's own script first and from
  // the common script only when that one is used up. A provider with
  // several keys, each scripted on its own.
  void enqueue_for_key(std::string key, Reply reply);
  // A responder that answers every request the script has no reply for
  // (instead of the 500): a service that answers by path for as long as the
  // test runs.
  void serve_unscripted(Responder respond);

  // With `on`, every POST to a path ending in "/files" is answered by the
  // server itself, as a provider's file store would (200, {"id": "file-N",
  // "object": "file", ...}), without using the script; a body that is not a
  // multipart form with a "file" part gets a 400. Off by default.
  void serve_file_uploads(bool on = true);
  // Files taken by the file store so far, in arrival order.
  std::vector<FakeUploadedFile> uploaded_files() const;

  // With `on` (the default), every POST to a path ending in "/embeddings" is
  // answered by the server itself, without using the script: {"data":
  // [{"embedding": fake_embedding(text), "index": i}, ...]} for the texts of
  // "input" (a string or an array of strings); a body without them gets a
  // 400. These requests are recorded but not among turn_requests().
  void serve_embeddings(bool on = true);
  // The fixed vector the server gives `text`: its lower-cased words hashed
  // into kFakeEmbeddingDims buckets, scaled to unit length (all zero for a
  // text without words). Texts sharing words are near in cosine.
  static std::vector<float> fake_embedding(std::string_view text);
  static constexpr std::size_t kFakeEmbeddingDims = 16;

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // The recorded requests less the session-title requests the kernel sends
  // on its own after a session's first exchange.
  std::vector<RecordedRequest> turn_requests() const;
  // Waits until at least `count` requests were received (answers true) or
  // `timeout` passed (false). For tests whose client runs on another thread.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Scripted replies not yet used.
  std::size_t pending_replies() const;

  // Reply builders, for tests that adjust a reply before enqueueing it.
  static Reply json_reply(int status, const Json& body);
  static Reply sse(const std::vector<Json>& chunks, SseOptions options = {});

  // The OpenAI-style header triple of one quota: "x-ratelimit-limit-<bucket>",
  // "x-ratelimit-remaining-<bucket>" and "x-ratelimit-reset-<bucket>", where
  // bucket is "requests", "tokens", "requests-1h" or "tokens-1h".
  static HeaderList rate_limit_headers(std::string_view bucket, std::uint64_t limit, std::uint64_t remaining,
                                       std::string reset);

  // Body builders in the OpenAI chat-completions shapes. chat_completion gives
  // one choice whose "content" is null when empty, "tool_calls" when there are
  // any, "finish_reason" "tool_calls" or "stop", and "usage" when given.
  static Json chat_completion(std::string content, const std::vector<ToolCall>& tool_calls = {},
                              std::optional<Usage> usage = Usage{});
  static Json error_body(std::string message, std::string type,
                         std::optional<std::string> code = std::nullopt);
  // Stream chunks ("chat.completion.chunk") with one delta each.
  static Json text_chunk(std::string text);
  static Json reasoning_chunk(std::string text);
  // A tool-call delta; empty id, name or arguments are left out of it.
  static Json tool_call_chunk(int index, std::string id, std::string name, std::string arguments);
  static Json finish_chunk(std::string finish_reason);
  // A chunk with empty "choices" and a "usage" object.
  static Json usage_chunk(std::uint64_t prompt_tokens, std::uint64_t completion_tokens);

 private:
  struct Connection;

  void accept_loop();
  void serve(Connection& conn);
  bool write_reply(int fd, const Reply& reply);
  bool pause(std::chrono::milliseconds delay);
  Reply next_reply(const RecordedRequest& request);
  Reply store_file(const RecordedRequest& request);
  Reply embed_texts(const RecordedRequest& request);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  bool stopping_ = false;
  // One scripted answer: a fixed reply, or one made from the request.
  struct ScriptEntry {
    Reply reply;
    Responder respond;
  };
  std::deque<ScriptEntry> script_;
  std::map<std::string, std::deque<Reply>, std::less<>> key_scripts_;  // by bearer key
  std::vector<RecordedRequest> requests_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::thread acceptor_;
  bool serve_files_ = false;
  bool serve_embeddings_ = true;
  Responder unscripted_;
  std::vector<FakeUploadedFile> uploaded_;
};

}  // namespace corvexa::testing
