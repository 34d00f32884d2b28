/*
 * Matches a memory namespace against one glob pattern and looks for ".." in a text. The two tests
 * are independent of each other, keep no state and work on borrowed views.
 */
#include "types/policy/user_policy.h"

namespace corvexa::types {
namespace {

bool crosses_segment(std::string_view run) { return run.find_first_of(":/") != std::string_view::npos; }

}  // namespace

bool has_path_traversal(std::string_view text) { return text.find("..") != std::string_view::npos; }

bool namespace_glob_matches(std::string_view pattern, std::string_view name_space) {
  if (pattern == "*" || pattern == name_space) return true;
  if (pattern.starts_with('*')) {
    const std::string_view rest = pattern.substr(1);
    if (!name_space.ends_with(rest)) return false;
    // The star may not span a separator: "*kv" matches "mykv" but not "team:kv", where the run is
    // "team:".
    return !crosses_segment(name_space.substr(0, name_space.size() - rest.size()));
  }
  if (pattern.ends_with('*')) {
    const std::string_view head = pattern.substr(0, pattern.size() - 1);
    if (!name_space.starts_with(head)) return false;
    return !crosses_segment(name_space.substr(head.size()));
  }
  const std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return false;
  const std::string_view head = pattern.substr(0, star);
  const std::string_view tail = pattern.substr(star + 1);
  // Head and tail must not overlap: "ab*ba" would otherwise accept "aba", and the subtraction
  // below would wrap around.
  if (name_space.size() < head.size() + tail.size()) return false;
  if (!name_space.starts_with(head) || !name_space.ends_with(tail)) return false;
  return !crosses_segment(name_space.substr(head.size(), name_space.size() - head.size() - tail.size()));
}

}  // namespace corvexa::types
