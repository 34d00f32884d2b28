// What an OpenAI-compatible provider sends back: a Server-Sent Events body cut
// into chunks at places the input picks, read by the stream state and finished
// into a response, and the same bytes taken as a blocking reply's body. Every
// text a reader hands on (events, response text, error displays) is valid
// UTF-8 and the line buffer stays within its bound.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "fuzz_check.h"
#include "llm/openai/compat_policy.h"
#include "llm/openai/reply.h"
#include "llm/openai/stream_state.h"

namespace {

using namespace corvexa::llm;
using namespace corvexa::llm::openai;

// Takes events until `budget` is spent, then reports the consumer gone.
struct CountingSink final : StreamEventSink {
  std::size_t budget;
  explicit CountingSink(std::size_t budget) : budget(budget) {}
  bool send(StreamEvent event) override {
    if (const auto* text = event.get_if<StreamEvent::TextDelta>()) {
      FUZZ_CHECK(corvexa::core::utf8_valid(text->text));
    }
    if (budget == 0) return false;
    --budget;
    return true;
  }
};

void check_response(const std::expected<CompletionResponse, LlmError>& response) {
  if (response) {
    FUZZ_CHECK(corvexa::core::utf8_valid(response->text()));
  } else {
    FUZZ_CHECK(corvexa::core::utf8_valid(response.error().display()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // First byte: chunk length (1 to 64 bytes); second: events the consumer takes.
  const std::size_t step = data[0] % 64 + 1;
  CountingSink sink(data[1] % 32 == 31 ? std::size_t{1} << 20 : data[1] % 32);
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

  check_response(convert_reply(body));

  DefaultCompatPolicy policy;
  StreamState state;
  for (std::size_t at = 0; at < body.size(); at += step) {
    auto fed = feed_sse_chunk(body.substr(at, step), state, policy, sink);
    FUZZ_CHECK(state.line_buffer.size() <= kMaxSseLineBytes);
    if (!fed) {
      FUZZ_CHECK(corvexa::core::utf8_valid(fed.error().display()));
      return 0;
    }
  }
  if (!state.is_empty()) check_response(finish_stream(state, policy, sink));
  return 0;
}
