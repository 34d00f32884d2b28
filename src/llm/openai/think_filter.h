#pragma once
// Splitting reasoning written inside "<think>" ... "</think>" tags from the
// visible text of a reply: live while a reply streams (ThinkFilter), and once
// on a finished reply's text (extract_think_tags).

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

}  // namespace corvexa::llm::openai
