/*
 * Decides whether message content says anything: a text goes straight to the blank test, a block
 * list is scanned until the first block that counts as content.
 */
#include "types/message/message_content_checks.h"

#include "core/text.h"

#include <string_view>

namespace corvexa::types {

bool is_empty_blocks_content(std::span<const ContentBlock> blocks) {
  for (const auto& block : blocks) {
    // An unknown block alone never makes a list non-empty.
    if (block.get_if<ContentBlock::Unknown>() != nullptr) continue;
    const auto* text = block.get_if<ContentBlock::Text>();
    if (text == nullptr || !core::is_blank(text->text)) return false;
  }
  return true;
}

bool is_empty_or_blank_content(const MessageContent& content) {
  if (const auto* blocks = content.blocks()) return is_empty_blocks_content(*blocks);
  return core::is_blank(*content.text());
}

}  // namespace corvexa::types
