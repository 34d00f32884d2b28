#pragma once
// Keeps tool-call markup that some models write into their visible text (tags
// that begin with "<" and the marker "｜｜DSML｜｜") from being shown while a
// reply streams: text passes until the first tag starts; everything from there
// on is suppressed. Belongs to one stream; not for concurrent use.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "types/message/content_block.h"
#include "types/tool/tool.h"

namespace corvexa::llm::openai {

// Two U+FF5C FULLWIDTH VERTICAL LINE, "DSML", two more U+FF5C.
inline constexpr std::string_view kDsmlMarker = "\xEF\xBD\x9C\xEF\xBD\x9C" "DSML" "\xEF\xBD\x9C\xEF\xBD\x9C";

class StreamingDsmlFilter {
 public:
  // The part of `fragment` (with what was held back before) that may be shown
  // now; holds back at most a tail that could still grow into a tag start.
  std::string process(std::string_view fragment);
  // The held-back text at the end of a stream; empty while suppressing.
  std::string flush();
  bool suppressing() const { return suppressing_; }

 private:
  std::string buffer_;
  bool suppressing_ = false;
};

// The value of attribute `name` in a tag's text (the first `name="` anywhere
// in it, up to the next double quote); none when absent or unclosed.
std::optional<std::string> dsml_attr(std::string_view tag, std::string_view name);

// The most parameters one invoke element may hold.
inline constexpr std::size_t kMaxDsmlParameters = 1024;

// The calls written as invoke elements in `text`, in order: tool name and an
// arguments object. Calls without a name are skipped; an unfinished element,
// and an element holding more than kMaxDsmlParameters parameters (logged as
// a warning), end the parse. Linear in the text.
std::vector<std::pair<std::string, Json>> parse_invokes(std::string_view text);

// Turns calls written as markup into the finished reply's text blocks into
// tool-use blocks and tool calls (ids "dsml_recovered_" + the tool-call
// list's length), removing the markup and then empty text blocks. True when a
// call was found; text may be trimmed even when none was.
bool recover_dsml_in_content(std::vector<types::ContentBlock>& content, std::vector<types::ToolCall>& tool_calls);

}  // namespace corvexa::llm::openai
