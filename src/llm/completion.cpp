#include "llm/completion.h"

namespace corvexa::llm {

std::string CompletionResponse::text() const {
  std::string out;
  for (const auto& block : content) {
    if (const auto* text = block.get_if<types::ContentBlock::Text>()) out += text->text;
  }
  return out;
}

}  // namespace corvexa::llm
