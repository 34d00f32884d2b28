#pragma once

// Drops repeated text deltas of one streamed reply: a delta of at least 64
// characters that equals one of the last 50 recorded deltas, byte for byte or
// once white space is collapsed, is a duplicate. Shorter deltas are never
// checked nor recorded. Owned by one stream; not shared between threads.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace corvexa::api {

inline constexpr std::size_t kStreamDedupWindow = 50;
inline constexpr std::size_t kStreamDedupMinChars = 64;

class StreamDedup {
 public:
  // Whether `text` repeats a recorded delta; changes nothing.
  bool is_duplicate(std::string_view text) const;
  // Remembers a delta that was sent (the oldest leaves a full window).
  void record_sent(std::string_view text);

  // Every run of white space replaced by one space, ends trimmed.
  static std::string normalize(std::string_view text);

 private:
  std::deque<std::string> raw_;
  std::deque<std::string> normalized_;  // entry i belongs to raw_[i]
};

}  // namespace corvexa::api
