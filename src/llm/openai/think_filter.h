#pragma once
// Splitting reasoning written inside "<think>" ... "</think>" tags from the
// visible text of a reply: live while a reply streams (ThinkFilter), and once
// on a finished reply's text (extract_think_tags).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvexa::llm::openai {

// One span of the filter's output; its text is never empty.
struct FilterAction {
  enum class Kind : std::uint8_t { Text = 0, Thinking = 1 };
  Kind kind = Kind::Text;
  std::string text;
  friend bool operator==(const FilterAction&, const FilterAction&) = default;
};

// Splits streamed content fragments into visible text and thinking as they
// arrive. A tag cut between two fragments is held back until the next one
// decides it. Belongs to one stream; not for concurrent use.
class ThinkFilter {
 public:
  // Appends `fragment` and returns the actions that can be decided now, in
  // input order.
  std::vector<FilterAction> push(std::string_view fragment);
  // The same, each action handed to `each(FilterAction::Kind, std::string_view)`
  // as a view that is valid only during that call, so a streamed fragment
  // costs no allocation of its own: a fragment that cannot hold a tag (no '<')
  // while nothing is held passes straight through.
  template <class Each>
  void push(std::string_view fragment, Each&& each);

  // Everything still held, as one action (thinking inside an unclosed block,
  // text otherwise); none when nothing is held. Empties the filter.
  std::optional<FilterAction> flush();

 private:
  std::string buffer_;
  bool inside_ = false;
};

// The visible text (trimmed) and the reasoning found in think tags (blocks
// joined by a blank line; none when no non-empty block was found).
struct ThinkSplit {
  std::string visible;
  std::optional<std::string> reasoning;
};
ThinkSplit extract_think_tags(std::string_view text);

namespace detail {
inline constexpr std::string_view kThinkOpen = "<think>";
inline constexpr std::string_view kThinkClose = "</think>";
// Length of the longest end of `buffer` that is a proper beginning of `tag`.
std::size_t partial_tag_suffix(std::string_view buffer, std::string_view tag);
}  // namespace detail

template <class Each>
void ThinkFilter::push(std::string_view fragment, Each&& each) {
  const auto kind = [this] { return inside_ ? FilterAction::Kind::Thinking : FilterAction::Kind::Text; };
  if (buffer_.empty() && fragment.find('<') == std::string_view::npos) {
    if (!fragment.empty()) each(kind(), fragment);
    return;
  }
  buffer_.append(fragment);
  for (;;) {
    const std::string_view tag = inside_ ? detail::kThinkClose : detail::kThinkOpen;
    const std::string_view held_text(buffer_);
    const auto pos = held_text.find(tag);
    if (pos != std::string_view::npos) {
      if (pos != 0) each(kind(), held_text.substr(0, pos));
      buffer_.erase(0, pos + tag.size());
      inside_ = !inside_;
      continue;
    }
    const std::size_t decided = buffer_.size() - detail::partial_tag_suffix(held_text, tag);
    if (decided != 0) each(kind(), held_text.substr(0, decided));
    buffer_.erase(0, decided);
    return;
  }
}

}  // namespace corvexa::llm::openai
