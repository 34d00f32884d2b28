#include "runtime/tools/text_calls/json_object_end.h"

namespace corvexa::runtime::tools::text_calls {

std::optional<std::size_t> find_json_object_end(std::string_view text) {
  if (text.empty() || text.front() != '{') return std::nullopt;
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 0) return std::nullopt;
      if (--depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

}  // namespace corvexa::runtime::tools::text_calls
