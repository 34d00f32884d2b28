/*
 * Path texts are split at their slashes, folded as a list of components and joined again, so that
 * different spellings of one file end as the same text. The overlap test splits with the same
 * helper and compares whole components, so "/a/b" meets "/a/b/c" but not "/a/bc". It does not fold
 * dots itself, so both file paths should come from normalize_path first.
 */
#include "runtime/tools/workspace/path_overlap.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace corvexa::runtime::tools::workspace {
namespace {

// The components of `path` between its slashes, empty ones dropped.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  // The pieces are views into the caller's text, which must outlive them; normalize_path keeps
  // `joined` alive for that reason.
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > at) out.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace

NormalizedPath normalize_path(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string joined;
  if (!path.empty() && path.front() == '/') {
    joined = path;
  } else {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    joined = ec ? std::string(path) : (cwd / std::string(path)).string();
  }
  const bool rooted = !joined.empty() && joined.front() == '/';
  std::vector<std::string_view> kept;
  // The kept list works as a stack: "/w/a/./../b" keeps w and a, drops a at "..", then adds b,
  // giving "/w/b".
  for (std::string_view part : components(joined)) {
    if (part == ".") continue;
    if (part == "..") {
      // A kept ".." stands for an unknown parent, so another ".." cannot cancel it: a relative
      // "../../x" keeps both.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(part);
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string result = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) result += '/';
    result += kept[i];
  }
  if (result.empty()) result.push_back('.');
  return {NormalizedPath::Kind::FilePath, std::move(result)};
}

bool paths_overlap(const NormalizedPath& a, const NormalizedPath& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == NormalizedPath::Kind::Key) return a.text == b.text;
  const auto left = components(a.text);
  const auto right = components(b.text);
  const bool a_rooted = a.text.starts_with('/');
  if (a_rooted != b.text.starts_with('/')) return false;
  // Comparing just the shared length makes a folder overlap what lies beneath it; "/" has no
  // components and so overlaps every rooted path.
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (left[i] != right[i]) return false;
  }
  return true;
}

}  // namespace corvexa::runtime::tools::workspace
