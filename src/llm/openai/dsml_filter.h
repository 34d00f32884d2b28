#pragma once
// Keeps tool-call markup that some models write into their visible text (tags
// that begin with "<" and the marker "｜｜DSML｜｜") from being shown while a
// reply streams: text passes until the first tag starts; everything from there
// on is suppressed. Belongs to one stream; not for concurrent use.

#include <string>
#include <string_view>

namespace corvexa::llm {

// Two U+FF5C FULLWIDTH VERTICAL LINE, "DSML", two more U+FF5C.
inline constexpr std::string_view kDsmlMarker = "\xEF\xBD\x9C\xEF\xBD\x9C" "DSML" "\xEF\xBD\x9C\xEF\xBD\x9C";

class StreamingDsmlFilter {
 public:
  // The part of `piece` (with what was held back before) that may be shown
  // now; holds back at most a tail that could still grow into a tag start.
  std::string process(std::string_view piece);
  // The held-back text at the end of a stream; empty while suppressing.
  std::string flush();
  bool suppressing() const { return suppressing_; }

 private:
  std::string buffer_;
  bool suppressing_ = false;
};

}  // namespace corvexa::llm
