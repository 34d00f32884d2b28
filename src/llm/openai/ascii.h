#pragma once
// ASCII-only case folding: provider names, model names and URLs are compared
// this way, so other letters keep their case.

#include <string>
#include <string_view>

namespace corvexa::llm {

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace corvexa::llm
