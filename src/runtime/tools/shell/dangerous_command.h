#pragma once

// Whether a shell command line a model asked to run has one of the known
// destructive or self-harming shapes (deleting from the root, world-writable
// permissions, formatting disks, data-dropping SQL, overwriting system
// configuration, stopping services or this daemon, fork bombs, piping
// downloads into a shell, force-pushing, entering containers). A pure text
// classifier over a normalised form of the text (lower case, quoting removed,
// $IFS tricks and simple brace lists undone). Callers refuse a command it
// reports. `check` only reads the checker, so a shared one needs only a read
// lock; the pattern table is compiled once per process on first use.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace corvexa::runtime::tools::shell {

class DangerousCommandChecker {
 public:
  // Enabled, with nothing allowed.
  DangerousCommandChecker() = default;

  // The description of the first table entry that matches the normalised
  // command and is not allowed; none when the checker is off or nothing
  // matches.
  std::optional<std::string_view> check(std::string_view command) const;

  // Pattern descriptions never reported.
  std::set<std::string, std::less<>> allowed_patterns;
  bool enabled = true;
};

// The text the patterns are matched against (exposed for tests): NULs
// removed, full Unicode lower case, shell quoting removed, "${IFS...}" and
// "$IFS" turned into a space, and "{a,b}" (no blanks or braces inside)
// turned into "a b".
std::string normalize_dangerous_command(std::string_view command);

}  // namespace corvexa::runtime::tools::shell
