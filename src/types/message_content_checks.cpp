/*
 * Tests message content for emptiness with a blank test that decodes UTF-8 through ICU. Block
 * lists and plain texts both end in that test, and the scan stops at the first visible character
 * or meaningful block.
 */
#include "types/message_content_checks.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string_view>

namespace corvexa::types {
namespace {

bool is_blank(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT yields a negative value for ill-formed UTF-8, so broken bytes count as content. An
    // empty text never gets here and is blank.
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

}  // namespace

bool is_empty_blocks_content(std::span<const ContentBlock> blocks) {
  for (const auto& block : blocks) {
    if (block.get_if<ContentBlock::Unknown>() != nullptr) continue;
    const auto* text = block.get_if<ContentBlock::Text>();
    if (text == nullptr || !is_blank(text->text)) return false;
  }
  return true;
}

bool is_empty_or_blank_content(const MessageContent& content) {
  if (const auto* blocks = content.blocks()) return is_empty_blocks_content(*blocks);
  return is_blank(*content.text());
}

}  // namespace corvexa::types
