// Chat-completion request bodies from outside, as the OpenAI-compatible
// endpoint reads them: the bounded reader builds the value, the request
// reader and the message conversion take it, and the chunk writer writes
// what a turn could stream back. A request that reads holds at most the
// stated counts, every image block it kept is an allowed inline image, and
// every written chunk is JSON that reads back.

#include <cstdint>
#include <string>

#include "api/http/json_body.h"
#include "api/openai_compat/wire.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa::api;
  using corvexa::Json;
  HttpRequest request;
  request.method = "POST";
  request.headers.set("content-type", "application/json");
  request.body.assign(reinterpret_cast<const char*>(data), size);
  request.body_state = BodyState::Complete;
  const auto tree = read_json_tree(request);
  if (!tree) return 0;
  const auto read = openai_compat::read_chat_request(*tree);
  if (!read) return 0;
  FUZZ_CHECK(read->messages.size() <= openai_compat::kMaxRequestMessages);
  const openai_compat::CompletionIdentity identity{"chatcmpl-x", 1, read->model};
  for (const auto& message : read->messages) {
    const auto converted = openai_compat::oai_message_to_message(message);
    if (!converted) continue;
    const std::string text = converted->content.text_content();
    if (const auto* blocks = converted->content.blocks()) {
      FUZZ_CHECK(!blocks->empty() && blocks->size() <= openai_compat::kMaxContentParts);
      for (const auto& block : *blocks) {
        if (const auto* image = block.get_if<corvexa::types::ContentBlock::Image>()) {
          FUZZ_CHECK(corvexa::types::validate_image(image->media_type, image->data).has_value());
        }
      }
    }
    const std::string chunk = openai_compat::make_chunk(identity, {.content = text}, std::nullopt);
    if (!chunk.empty()) FUZZ_CHECK(!Json::parse(chunk, nullptr, false).is_discarded());
  }
  return 0;
}
