#pragma once
// What one streamed chat-completions reply accumulates while its
// Server-Sent Events body is read, and the reading itself: bytes to lines to
// data payloads, each payload's usage, error frame, text, reasoning and tool
// calls. One state per attempt; not for concurrent use.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/serde/json_tape.h"
#include "llm/completion.h"
#include "llm/llm_error.h"
#include "llm/openai/compat_policy.h"
#include "llm/openai/dsml_filter.h"
#include "llm/openai/think_filter.h"
#include "llm/openai/utf8_stream_decoder.h"
#include "llm/stream_event.h"

namespace corvexa::llm::openai {

// Where stream events go. send() answers false when the consumer is gone.
class StreamEventSink {
 public:
  virtual ~StreamEventSink() = default;
  virtual bool send(StreamEvent event) = 0;
};

// One tool call being assembled, addressed by the provider's tool-call index.
struct StreamedToolCall {
  std::string id;
  std::string name;
  std::string arguments;        // fragments concatenated in arrival order
  std::size_t emitted_len = 0;  // bytes of `arguments` already sent as input deltas
  bool started = false;         // ToolUseStart was sent
};

// Highest tool-call index a stream may use.
inline constexpr std::uint64_t kMaxToolCallIndex = 255;

// The longest Server-Sent Events line a stream may send; a longer one ends
// the call with an error rather than growing the buffer without bound.
inline constexpr std::size_t kMaxSseLineBytes = std::size_t{8} << 20;

struct StreamState {
  std::string line_buffer;        // the start of a line cut by the end of a read
  std::size_t line_scanned = 0;  // bytes of line_buffer known to hold no line feed
  Utf8StreamDecoder decoder;
  std::string decoded;  // a read's text when it could not be used in place; kept for its storage
  core::serde::JsonTape payload;  // the data payload being handled; kept for its storage
  std::string text_content;       // every accepted content fragment, raw
  std::string reasoning_content;  // every reasoning fragment
  ThinkFilter think_filter;
  StreamingDsmlFilter dsml_filter;
  std::vector<StreamedToolCall> tool_calls;
  std::optional<std::string> finish_reason;
  TokenUsage usage;
  std::uint64_t cached_prompt_tokens = 0;
  std::uint32_t chunks = 0;
  std::uint32_t sse_lines = 0;
  bool receiver_dropped = false;

  // True when no text, reasoning, complete tool call or token count arrived.
  bool is_empty() const;
};

// Handles one parsed data payload: usage, a mid-stream error frame (the
// returned error ends the call) and the choices' deltas, sending events as
// they become known. A failed send sets `receiver_dropped`.
std::expected<void, LlmError> handle_stream_payload(const Json& payload, StreamState& state,
                                                    const CompatPolicy& policy, StreamEventSink& sink);

// Decodes one body chunk, cuts the text into lines and handles every complete
// "data:" line ("[DONE]" and payloads that are not JSON are skipped; comments
// and blank lines are not counted). A last line without a line feed waits in
// `line_buffer` and is not scanned again. A line longer than kMaxSseLineBytes
// fails with an Http error.
std::expected<void, LlmError> feed_sse_chunk(std::string_view bytes, StreamState& state, const CompatPolicy& policy,
                                             StreamEventSink& sink);

}  // namespace corvexa::llm::openai
