#pragma once

// The redaction every text of an agent's trajectory passes before it leaves
// the conversation it came from (a recorded turn step, an exported bundle):
// credentials, JSON Web Tokens and long base64 blobs become fixed markers,
// and the agent's workspace directory becomes a placeholder.
//
// Threading: the patterns are compiled once per process and shared read
// only; every function may run on many threads at once.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace re2 {
class RE2;
}

namespace corvexa::kernel {

// What is redacted. The default (no extra patterns, no workspace root,
// credentials on) is where every caller starts.
struct RedactionPolicy {
  // Every match of each becomes "<REDACTED>", after the built-in patterns.
  std::vector<std::shared_ptr<const re2::RE2>> extra_patterns;
  // Occurrences of this directory become "<WORKSPACE>".
  std::optional<std::filesystem::path> workspace_root;
  bool redact_credentials = true;
};

// Containers nested deeper than this in a tool input are replaced whole.
inline constexpr std::size_t kRedactionMaxJsonDepth = 127;

// `text` with the workspace root, then the credentials (JSON Web Tokens,
// key-like assignments, long base64 runs that are not all hexadecimal), then
// the extra patterns replaced. Text that nothing matched comes back as it
// was. Never fails.
std::string redact_text(const RedactionPolicy& policy, std::string_view text);

// `root` without its trailing "/" and "\"; a root made only of separators
// (such as "/") comes back unchanged.
std::string trim_workspace_root(std::string_view root);

// `text` with each occurrence of `root` that stands as a whole path (not
// inside a longer name or path) replaced by "<WORKSPACE>"; a root of "/" or
// "\" keeps the separator after the marker and leaves the "//" of a URL
// scheme alone.
std::string replace_workspace_root(std::string_view text, std::string_view root);

// A copy of `value` whose string values (never its keys) passed redact_text;
// an array or object deeper than kRedactionMaxJsonDepth becomes the string
// "<REDACTED:TOO_DEEP>". Iterative: no nesting can exhaust the stack.
Json redact_json(const RedactionPolicy& policy, const Json& value);

}  // namespace corvexa::kernel
