#include "api/stream/stream_dedup.h"

#include <algorithm>

#include "core/text.h"
#include "core/text_cut.h"

namespace corvexa::api {

std::string StreamDedup::normalize(std::string_view text) {
  std::string out;
  for (const auto token : core::split_white_space(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(token);
  }
  return out;
}

bool StreamDedup::is_duplicate(std::string_view text) const {
  const std::string normal = normalize(text);
  if (core::char_count(normal) < kStreamDedupMinChars) return false;
  return std::find(raw_.begin(), raw_.end(), text) != raw_.end() ||
         std::find(normalized_.begin(), normalized_.end(), normal) != normalized_.end();
}

void StreamDedup::record_sent(std::string_view text) {
  std::string normal = normalize(text);
  if (core::char_count(normal) < kStreamDedupMinChars) return;
  while (raw_.size() >= kStreamDedupWindow) {
    raw_.pop_front();
    normalized_.pop_front();
  }
  raw_.emplace_back(text);
  normalized_.push_back(std::move(normal));
}

}  // namespace corvexa::api
