// What the native providers send back: the same bytes read as a blocking
// reply of each format (Anthropic, Gemini, Ollama, Bedrock) and, cut into
// chunks at places the input picks, as each streamed format. No reader
// throws or crashes; every text handed on (events, response text, error
// displays) is valid UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/sync.h"
#include "core/utf8.h"
#include "fuzz_check.h"
#include "llm/anthropic/anthropic_driver.h"
#include "llm/bedrock/bedrock_wire.h"
#include "llm/gemini/gemini_wire.h"
#include "llm/ollama/ollama_driver.h"

namespace {

using namespace corvexa::llm;

void check(const CompletionResult& result) {
  if (result) {
    FUZZ_CHECK(corvexa::core::utf8_valid(result->text()));
  } else {
    FUZZ_CHECK(corvexa::core::utf8_valid(result.error().display()));
  }
}

template <class Reader>
void stream(Reader reader, corvexa::core::ChannelReceiver<StreamEvent>& rx, std::string_view body, std::size_t step) {
  for (std::size_t at = 0; at < body.size(); at += step) {
    if (!reader.feed(body.substr(at, step))) break;
    while (auto event = rx.try_receive()) {
      if (const auto* text = event->template get_if<StreamEvent::TextDelta>()) {
        FUZZ_CHECK(corvexa::core::utf8_valid(text->text));
      }
    }
  }
  check(reader.finish());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t step = data[0] % 64 + 1;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  check(anthropic::convert_anthropic_reply(body, "claude-sonnet-4-5"));
  check(gemini::convert_reply_text(body));
  check(bedrock::read_converse_reply(body));
  FUZZ_CHECK(corvexa::core::utf8_valid(gemini::parse_gemini_error(body)));
  FUZZ_CHECK(corvexa::core::utf8_valid(anthropic::anthropic_rejection(400, std::string(body)).display()));
  FUZZ_CHECK(corvexa::core::utf8_valid(ollama::map_http_error(500, body).display()));
  {
    auto [tx, rx] = corvexa::core::bounded_channel<StreamEvent>(1 << 16);
    stream(anthropic::AnthropicStream(tx, {}, "claude-sonnet-4-5"), rx, body, step);
  }
  {
    auto [tx, rx] = corvexa::core::bounded_channel<StreamEvent>(1 << 16);
    stream(gemini::GeminiStream(tx, {}), rx, body, step);
  }
  {
    auto [tx, rx] = corvexa::core::bounded_channel<StreamEvent>(1 << 16);
    stream(ollama::OllamaStream(tx, {}), rx, body, step);
  }
  return 0;
}
