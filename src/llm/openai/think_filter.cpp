#include "llm/openai/think_filter.h"

#include <algorithm>

#include "core/text.h"

namespace corvexa::llm::openai {
namespace {

constexpr std::string_view kOpen = detail::kThinkOpen;
constexpr std::string_view kClose = detail::kThinkClose;

}  // namespace

namespace detail {

std::size_t partial_tag_suffix(std::string_view buffer, std::string_view tag) {
  for (std::size_t n = std::min(tag.size() - 1, buffer.size()); n > 0; --n)
    if (buffer.substr(buffer.size() - n) == tag.substr(0, n)) return n;
  return 0;
}

}  // namespace detail

std::vector<FilterAction> ThinkFilter::push(std::string_view fragment) {
  std::vector<FilterAction> out;
  push(fragment, [&](FilterAction::Kind kind, std::string_view text) { out.push_back({kind, std::string(text)}); });
  return out;
}

std::optional<FilterAction> ThinkFilter::flush() {
  if (buffer_.empty()) return std::nullopt;
  FilterAction action{inside_ ? FilterAction::Kind::Thinking : FilterAction::Kind::Text, std::move(buffer_)};
  buffer_.clear();
  return action;
}

namespace {

// The first `tag` in the working text, which is `kept` followed by the rest
// of the input from `pos`, as a position in that joined text; npos when none.
// `kept` never holds a whole tag, so only a match that starts in its last
// bytes (one that crosses the seam) or one in the rest can be the first.
std::size_t find_joined(const std::string& kept, std::string_view text, std::size_t pos, std::string_view tag) {
  const std::size_t tail = std::min(kept.size(), tag.size() - 1);
  std::string seam = kept.substr(kept.size() - tail);
  seam.append(text.substr(pos, tag.size() - 1));
  if (const auto at = seam.find(tag); at != std::string::npos && at < tail) return kept.size() - tail + at;
  const auto at = text.find(tag, pos);
  return at == std::string_view::npos ? std::string::npos : kept.size() + (at - pos);
}

}  // namespace

// Works as if the blocks were cut out of a working copy one at a time (a tag
// formed across a cut counts), but in one pass: the part before the last cut
// is kept apart and the rest is read from the input where the cut ended.
ThinkSplit extract_think_tags(std::string_view text) {
  std::string kept;
  std::size_t pos = 0;
  std::vector<std::string_view> blocks;
  auto add_block = [&](std::string_view inner) {
    inner = core::trim_white_space(inner);
    if (!inner.empty()) blocks.push_back(inner);
  };
  std::string unclosed;  // the trimmed tail of an unterminated block, when one ends the text
  for (;;) {
    const auto open = find_joined(kept, text, pos, kOpen);
    if (open == std::string::npos) break;
    const auto close = find_joined(kept, text, pos, kClose);
    if (close != std::string::npos && close < open + kOpen.size()) break;  // a stray closing tag ends it
    // The opening tag ends past `kept`, so what follows it lies in the rest.
    const std::size_t inner_start = pos + (open + kOpen.size() - kept.size());
    if (open <= kept.size()) {
      kept.resize(open);
    } else {
      kept.append(text.substr(pos, open - kept.size()));
    }
    if (close == std::string::npos) {
      unclosed = std::string(core::trim_white_space(text.substr(inner_start)));
      pos = text.size();
      break;
    }
    const std::size_t inner_len = close - (open + kOpen.size());
    add_block(text.substr(inner_start, inner_len));
    pos = inner_start + inner_len + kClose.size();
  }
  if (pos < text.size()) kept.append(text.substr(pos));
  ThinkSplit split{std::string(core::trim_white_space(kept)), std::nullopt};
  if (!unclosed.empty()) blocks.push_back(unclosed);
  if (!blocks.empty()) {
    std::string joined(blocks.front());
    for (std::size_t i = 1; i < blocks.size(); ++i) joined.append("\n\n").append(blocks[i]);
    split.reasoning = std::move(joined);
  }
  return split;
}

}  // namespace corvexa::llm::openai
