#pragma once

// The nesting of a JSON value that nlohmann's own parser built: such a tree
// is as deep as its text, so the targets that hand it to the program's
// readers measure it without recursion.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace corvexa::fuzzing {

// How many containers nest in `value`: 0 for a scalar, 1 for "[]" or "{}".
inline std::size_t container_depth(const Json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> open{{&value, 0}};
  while (!open.empty()) {
    const auto [at, depth] = open.back();
    open.pop_back();
    if (!at->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const Json& child : *at) open.emplace_back(&child, depth + 1);
  }
  return deepest;
}

// The tree nlohmann's parser builds of `text`, or a discarded value when the
// text is not one JSON document (a NUL byte included, which its parser takes
// for the end of the input).
inline Json unbounded_tree(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace corvexa::fuzzing
