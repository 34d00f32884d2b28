#include "llm/openai/think_filter.h"

#include <algorithm>

#include "core/text.h"

namespace corvexa::llm {
namespace {

constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

// Length of the longest end of `buffer` that is a proper beginning of `tag`.
std::size_t partial_tag_suffix(std::string_view buffer, std::string_view tag) {
  for (std::size_t n = std::min(tag.size() - 1, buffer.size()); n > 0; --n)
    if (buffer.substr(buffer.size() - n) == tag.substr(0, n)) return n;
  return 0;
}

}  // namespace

std::vector<FilterAction> ThinkFilter::push(std::string_view fragment) {
  std::vector<FilterAction> out;
  buffer_.append(fragment);
  auto emit = [&](std::string_view text) {
    if (!text.empty())
      out.push_back({inside_ ? FilterAction::Kind::Thinking : FilterAction::Kind::Text, std::string(text)});
  };
  for (;;) {
    const std::string_view tag = inside_ ? kClose : kOpen;
    const auto pos = buffer_.find(tag);
    if (pos != std::string::npos) {
      emit(std::string_view(buffer_).substr(0, pos));
      buffer_.erase(0, pos + tag.size());
      inside_ = !inside_;
      continue;
    }
    const std::size_t held = partial_tag_suffix(buffer_, tag);
    emit(std::string_view(buffer_).substr(0, buffer_.size() - held));
    buffer_.erase(0, buffer_.size() - held);
    return out;
  }
}

std::optional<FilterAction> ThinkFilter::flush() {
  if (buffer_.empty()) return std::nullopt;
  FilterAction action{inside_ ? FilterAction::Kind::Thinking : FilterAction::Kind::Text, std::move(buffer_)};
  buffer_.clear();
  return action;
}

ThinkSplit extract_think_tags(std::string_view text) {
  std::string work(text);
  std::vector<std::string> blocks;
  for (;;) {
    const auto open = work.find(kOpen);
    if (open == std::string::npos) break;
    const auto close = work.find(kClose);
    if (close == std::string::npos) {
      auto inner = core::trim_white_space(std::string_view(work).substr(open + kOpen.size()));
      if (!inner.empty()) blocks.emplace_back(inner);
      work.resize(open);
      break;
    }
    if (close < open + kOpen.size()) break;  // a stray closing tag ends the extraction
    auto inner = core::trim_white_space(std::string_view(work).substr(open + kOpen.size(), close - open - kOpen.size()));
    if (!inner.empty()) blocks.emplace_back(inner);
    work = work.substr(0, open) + work.substr(close + kClose.size());
  }
  ThinkSplit split{std::string(core::trim_white_space(work)), std::nullopt};
  if (!blocks.empty()) {
    std::string joined = blocks.front();
    for (std::size_t i = 1; i < blocks.size(); ++i) joined.append("\n\n").append(blocks[i]);
    split.reasoning = std::move(joined);
  }
  return split;
}

}  // namespace corvexa::llm
