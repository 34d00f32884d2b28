/*
 * Gives a reply that has only reasoning a visible text block. The checks come first and change
 * nothing, then last_paragraph works on views into the first thinking block and copies its pick,
 * and the new block is appended last.
 */
#include "llm/openai/reasoning_text.h"

#include <algorithm>
#include <string>

#include "core/log.h"
#include "core/text.h"

namespace corvexa::llm::openai {

using types::ContentBlock;

namespace {

std::string last_paragraph(std::string_view thinking) {
  std::string_view last;
  std::size_t start = 0;
  // Runs once even for an empty string. A separator at the very end leaves an empty paragraph,
  // which does not replace the last non-blank one.
  while (start <= thinking.size()) {
    const auto sep = thinking.find("\n\n", start);
    const auto paragraph = core::trim_white_space(
        thinking.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    if (!paragraph.empty()) last = paragraph;
    if (sep == std::string_view::npos) break;
    start = sep + 2;
  }
  if (last.empty()) return std::string(kThinkingOnlyNotice);
  if (last.size() > kMaxSynthesizedTextBytes) {
    // For 2500 bytes the cut starts at 500 and moves forward past UTF-8 continuation bytes, so the
    // result can fall slightly below the limit but not above it.
    std::size_t cut = last.size() - kMaxSynthesizedTextBytes;
    while (cut < last.size() && (static_cast<unsigned char>(last[cut]) & 0xC0) == 0x80) ++cut;
    last.remove_prefix(cut);
  }
  return std::string(last);
}

}  // namespace

bool synthesize_thinking_only_text(std::vector<ContentBlock>& content, bool has_tool_calls) {
  if (has_tool_calls) return false;
  if (std::ranges::any_of(content, [](const ContentBlock& b) { return b.get_if<ContentBlock::Text>() != nullptr; }))
    return false;
  const auto first = std::ranges::find_if(
      content, [](const ContentBlock& b) { return b.get_if<ContentBlock::Thinking>() != nullptr; });
  if (first == content.end()) return false;
  // Copied before push_back, which may reallocate the vector and invalidate `first`.
  std::string text = last_paragraph(first->get_if<ContentBlock::Thinking>()->thinking);
  core::log::event(core::log::Level::Debug, "Synthesizing text from thinking-only response",
                   {{"summary_len", text.size()}});
  content.push_back(ContentBlock::Text{std::move(text), std::nullopt});
  return true;
}

}  // namespace corvexa::llm::openai
