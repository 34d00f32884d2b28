#include "llm/openai/dsml_filter.h"

#include <algorithm>
#include <utility>

namespace corvexa::llm {
namespace {

const std::string kTagStart = std::string("<").append(kDsmlMarker);

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string StreamingDsmlFilter::process(std::string_view piece) {
  if (suppressing_) return {};
  buffer_.append(piece);
  if (const auto pos = buffer_.find(kTagStart); pos != std::string::npos) {
    std::string shown = buffer_.substr(0, pos);
    buffer_.clear();
    suppressing_ = true;
    return shown;
  }
  // The longest tail (starting on a character boundary) that is a proper
  // beginning of the tag start.
  const std::size_t longest = std::min(buffer_.size(), kTagStart.size() - 1);
  for (std::size_t n = longest; n > 0; --n) {
    const std::size_t start = buffer_.size() - n;
    if (is_continuation(buffer_[start])) continue;
    if (std::string_view(buffer_).substr(start) == std::string_view(kTagStart).substr(0, n)) {
      std::string shown = buffer_.substr(0, start);
      buffer_.erase(0, start);
      return shown;
    }
  }
  return std::exchange(buffer_, std::string());
}

std::string StreamingDsmlFilter::flush() {
  if (suppressing_) return {};
  return std::exchange(buffer_, std::string());
}

}  // namespace corvexa::llm
