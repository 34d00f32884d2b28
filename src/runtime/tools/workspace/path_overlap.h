#pragma once

// The resource keys that keep interfering tool calls of one response out of
// the same parallel group: a lexically normalised file path, or an opaque key
// such as "skill::<name>". Plain values; any thread may use them.

#include <string>
#include <string_view>

namespace corvexa::runtime::tools::workspace {

// One call's target. A file path compares component by component; a key
// compares as a whole text and never meets a file path.
struct NormalizedPath {
  enum class Kind : unsigned char { FilePath, Key };
  Kind kind = Kind::FilePath;
  std::string text;

  static NormalizedPath key(std::string text) { return {Kind::Key, std::move(text)}; }
  friend bool operator==(const NormalizedPath&, const NormalizedPath&) = default;
};

// `path` as the model wrote it, made absolute against the current working
// directory (left relative when that cannot be read) and resolved lexically:
// trailing slashes, "." and ".." removed, ".." above the root staying at the
// root. No link is resolved. Never fails; an empty result is ".".
NormalizedPath normalize_path(std::string_view path);

// Two file paths overlap when one is a component-wise prefix of the other;
// two keys when they are equal; a path and a key never.
bool paths_overlap(const NormalizedPath& a, const NormalizedPath& b);

}  // namespace corvexa::runtime::tools::workspace
