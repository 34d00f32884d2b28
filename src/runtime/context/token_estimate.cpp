/*
 * Reads text as UTF-8 one code point at a time and adds up a fractional weight for each. Every
 * larger estimate is a sum of these per-string counts: a block adds its strings, a message adds
 * its blocks, and a whole call adds the system prompt, messages and tools. Because rounding
 * happens per string, splitting one text into several can raise the total.
 */
#include "runtime/context/token_estimate.h"

#include <cmath>
#include <limits>

#include "core/json.h"

namespace corvexa::runtime::context {
namespace {

// All three weights are exact binary fractions, so the running sum has no rounding drift: eight
// Latin letters give exactly 2 tokens, and two wide characters exactly 3.
constexpr double kPlainWeight = 0.25;
constexpr double kWideWeight = 1.5;
constexpr double kJsonPunctuationWeight = 0.5;

// CJK and Hangul ranges, each weighing kWideWeight per character.
struct Range {
  char32_t first, last;
};
constexpr Range kWideRanges[] = {
    {0x3000, 0x303F}, {0x3040, 0x309F}, {0x30A0, 0x30FF}, {0x2E80, 0x2EFF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0xAC00, 0xD7AF}, {0x20000, 0x2A6DF},
};

double char_token_weight(char32_t c) {
  for (const Range& r : kWideRanges) {
    if (c >= r.first && c <= r.last) return kWideWeight;
  }
  return kPlainWeight;
}

bool is_json_punctuation(char32_t c) {
  return c == '"' || c == ',' || c == ':' || c == '[' || c == '\\' || c == ']' || c == '{' || c == '}';
}

// The code point starting at text[i], advancing i past it. A byte that does
// not start a well-formed sequence counts as one character of its own.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // The leading bits give the sequence length. 0 marks a byte that cannot start one, such as a
  // stray continuation byte.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps only the payload bits of the lead byte. For E4 BD A0 it leaves 4, and the loop
  // then builds 0x13D and finally 0x4F60.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      // Skips just the lead byte, so the byte that broke the sequence is read again as a possible
      // start.
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (next & 0x3F);
  }
  i += length;
  return c;
}

std::uint64_t to_count(double sum) {
  const double up = std::ceil(sum);
  // Written as a negation so that a NaN would also give 0.
  if (!(up > 0)) return 0;
  // The limit rounds up to 2^64 as a double, so >= keeps out every value whose cast would be
  // undefined.
  if (up >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(up);
}

std::uint64_t estimate(std::string_view text, bool json) {
  double sum = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    // As JSON, {"a":1} weighs 5 * 0.5 + 2 * 0.25 = 3; as plain text it weighs 1.75, which becomes
    // 2.
    sum += json && is_json_punctuation(c) ? kJsonPunctuationWeight : char_token_weight(c);
  }
  return to_count(sum);
}

std::uint64_t block_tokens(const types::ContentBlock& block) {
  using B = types::ContentBlock;
  if (const auto* text = block.get_if<B::Text>()) return estimate_text_tokens(text->text);
  if (const auto* thinking = block.get_if<B::Thinking>()) return estimate_text_tokens(thinking->thinking);
  if (const auto* image = block.get_if<B::Image>()) return image->data.size() / 4 + kImageBaseTokens;
  if (block.get_if<B::ImageFile>()) return kImageBaseTokens;
  if (const auto* use = block.get_if<B::ToolUse>()) {
    return estimate_text_tokens(use->name) + estimate_text_tokens(use->id) + estimate_json_tokens(dump_json(use->input));
  }
  if (const auto* result = block.get_if<B::ToolResult>()) return estimate_json_tokens(result->content);
  // Other block kinds add nothing to the estimate.
  return 0;
}

}  // namespace

std::uint64_t estimate_text_tokens(std::string_view text) { return estimate(text, false); }

std::uint64_t estimate_json_tokens(std::string_view text) { return estimate(text, true); }

std::uint64_t estimate_message_tokens(const types::Message& message) {
  if (const std::string* text = message.content.text()) return estimate_text_tokens(*text);
  std::uint64_t total = 0;
  for (const auto& block : *message.content.blocks()) total += block_tokens(block);
  return total;
}

std::uint64_t estimate_token_count(std::span<const types::Message> messages, std::optional<std::string_view> system,
                                   std::span<const types::ToolDefinition> tools) {
  std::uint64_t total = system ? estimate_text_tokens(*system) : 0;
  // The overhead is added even for an empty message: "hello" costs 2 + 4 = 6.
  for (const auto& message : messages) total += estimate_message_tokens(message) + kPerMessageOverheadTokens;
  for (const auto& tool : tools) {
    total += estimate_text_tokens(tool.name) + estimate_text_tokens(tool.description) +
             estimate_json_tokens(dump_json(tool.input_schema));
  }
  return total;
}

}  // namespace corvexa::runtime::context
