/*
 * Replaces workspace paths, credentials and caller-chosen patterns in text, and applies the same
 * to the strings of a JSON tree. redact_text runs the passes one after another, each on the
 * previous one's result, so their order decides which marker wins. The workspace pass searches for
 * the root literally and judges the characters on both sides; the other passes share a scan over
 * RE2 matches. redact_json walks the tree with its own stacks and calls redact_text for each
 * string value it visits. The only state shared between calls is the set of built-in patterns,
 * built on first use.
 */
#include "kernel/trajectory/trajectory_redaction.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <variant>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

namespace corvexa::kernel {

namespace {

constexpr std::string_view kWorkspaceMarker = "<WORKSPACE>";
constexpr std::string_view kJwtMarker = "<REDACTED:JWT>";
constexpr std::string_view kCredentialMarker = "<REDACTED:CREDENTIAL>";
constexpr std::string_view kBlobMarker = "<REDACTED:BLOB>";
constexpr std::string_view kExtraMarker = "<REDACTED>";
constexpr std::string_view kTooDeepMarker = "<REDACTED:TOO_DEEP>";

// The built-in patterns, compiled once. They are fixed texts: one that does
// not compile is a broken build, so the process stops with its name.
struct CompiledPatterns {
  // Needs a keyword, at least one separator and then 16 or more key characters: "token = "
  // followed by 16 letters matches, by 15 does not. The keyword is part of the match and vanishes
  // with the value.
  re2::RE2 api_key{R"((?i)\b(?:sk|api[_-]?key|key|token|secret|bearer)[_\-=:\s]+[A-Za-z0-9_\-]{16,}\b)"};
  re2::RE2 jwt{R"(\beyJ[A-Za-z0-9_\-]{10,}\.[A-Za-z0-9_\-]{10,}\.[A-Za-z0-9_\-]{10,}\b)"};
  // The class contains "/", so a long path made of letters, digits and slashes can match too, not
  // just encoded data.
  re2::RE2 long_b64{R"(\b[A-Za-z0-9+/]{40,}={0,2})"};

  CompiledPatterns() {
    require(api_key, "api_key regex must compile");
    require(jwt, "jwt regex must compile");
    require(long_b64, "long_b64 regex must compile");
  }
  static void require(const re2::RE2& pattern, std::string_view failure) {
    if (pattern.ok()) return;
    core::log::event(core::log::Level::Error, std::string(failure), {{"error", pattern.error()}});
    std::abort();
  }
};

// The language makes the first call build the static exactly once, even when threads race. The
// first call comes from a redaction with credentials on, so that is when a pattern that fails to
// compile stops the process.
const CompiledPatterns& patterns() {
  static const CompiledPatterns compiled;
  return compiled;
}

// True for empty text as well; the caller passes matches of at least 40 characters. Padding counts
// as non-hex, so a run ending in "=" is not kept.
bool all_hex(std::string_view text) {
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Every match of `pattern` in `text`, left to right and not overlapping,
// replaced by what `replacement` gives for it (inserted literally).
template <class Replacement>
std::string replace_all(std::string_view text, const re2::RE2& pattern, Replacement replacement) {
  std::string out;
  std::size_t pos = 0;
  const re2::StringPiece subject(text.data(), text.size());
  re2::StringPiece found;
  while (pos <= text.size() && pattern.Match(subject, pos, text.size(), re2::RE2::UNANCHORED, &found, 1)) {
    const std::string_view match(found.data(), found.size());
    // The match points into the text itself, so subtracting the two pointers gives its offset.
    const auto start = static_cast<std::size_t>(match.data() - text.data());
    out.append(text.substr(pos, start - pos));
    out.append(replacement(match));
    pos = start + match.size();
    if (match.empty()) {
      // An empty match moves on by one character so the scan ends.
      if (pos >= text.size()) break;
      // Steps over a whole character so a marker never lands inside one. For "x*" on "ab" the
      // result is "<REDACTED>a<REDACTED>b<REDACTED>". A step past the end is harmless: substr
      // clamps, and the loop condition then stops the scan.
      const std::size_t step = std::max<std::size_t>(1, core::utf8_expected_length(static_cast<unsigned char>(text[pos])));
      out.append(text.substr(pos, step));
      pos += step;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// The code point that starts at `pos`, or the one that ends just before it;
// U+FFFD for a byte that is no character, none at the ends of the text.
std::optional<char32_t> decode_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const char* p = text.data() + pos;
  const std::size_t n = core::utf8_sequence_length(p, text.data() + text.size());
  if (n == 0) return U'\uFFFD';
  const auto b0 = static_cast<unsigned char>(p[0]);
  if (n == 1) return b0;
  // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four.
  char32_t c = b0 & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
  return c;
}

std::optional<char32_t> decode_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return std::nullopt;
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  // The sequence found by walking back must end exactly at pos. After "a" and a stray continuation
  // byte the walk stops at "a", whose length 1 falls short of pos, so the stray byte reads as
  // U+FFFD.
  if (start + core::utf8_sequence_length(text.data() + start, text.data() + pos) != pos) return U'\uFFFD';
  return decode_at(text, start);
}

// Judges the character before a root. The start of the text is no path character, so a root there
// counts as a whole path.
bool is_path_char(std::optional<char32_t> c) {
  if (!c) return false;
  return core::is_alphanumeric(*c) || *c == U'-' || *c == U'.' || *c == U'/' || *c == U'\\' || *c == U'_';
}

// Judges the character after a root. Unlike is_path_char it leaves out both slashes, because a
// slash there leads to something inside the workspace.
bool continues_name(std::optional<char32_t> c) {
  if (!c) return false;
  return core::is_alphanumeric(*c) || *c == U'-' || *c == U'.' || *c == U'_';
}

// The root's text with undecodable bytes as U+FFFD.
std::string lossy_text(const std::filesystem::path& root) {
  const std::string raw = root.string();
  if (core::is_valid_utf8(raw)) return raw;
  std::string out;
  for (std::size_t pos = 0; pos < raw.size();) {
    const std::size_t n = core::utf8_sequence_length(raw.data() + pos, raw.data() + raw.size());
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      ++pos;
    } else {
      out.append(raw, pos, n);
      pos += n;
    }
  }
  return out;
}

// Looks for the root in two spellings, first with forward slashes, then as given: "C:\ws\" is
// searched as "C:/ws" and as "C:\ws".
std::string redact_workspace(std::string text, const std::filesystem::path& root) {
  const std::string root_text = lossy_text(root);
  if (root_text.empty()) return text;
  std::string slash_form = root_text;
  for (char& c : slash_form) {
    if (c == '\\') c = '/';
  }
  const std::string trimmed_slash = trim_workspace_root(slash_form);
  text = replace_workspace_root(text, trimmed_slash);
  const std::string trimmed = trim_workspace_root(root_text);
  // Skipping an equal spelling matters for the root "/": its separator stays after the marker, and
  // a second pass would match it again and add another marker.
  if (trimmed != trimmed_slash) text = replace_workspace_root(text, trimmed);
  return text;
}

}  // namespace

std::string trim_workspace_root(std::string_view root) {
  std::size_t end = root.size();
  while (end > 0 && (root[end - 1] == '/' || root[end - 1] == '\\')) --end;
  if (end == 0) return std::string(root);
  return std::string(root.substr(0, end));
}

std::string replace_workspace_root(std::string_view text, std::string_view root) {
  // An empty root would be found at every position without moving the search on, and the loop
  // below would never end.
  if (root.empty()) return std::string(text);
  const bool separator_root = root == "/" || root == "\\";
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(root); at != std::string_view::npos; at = text.find(root, at + root.size())) {
    const auto before = decode_before(text, at);
    const auto after = decode_at(text, at + root.size());
    bool replace = false;
    if (separator_root) {
      const bool url_scheme = root == "/" && before == U':' && after == U'/';
      replace = !is_path_char(before) && !url_scheme;
    } else {
      // With root "/home/a/ws", "/home/a/ws/src" becomes "<WORKSPACE>/src", while "/home/a/ws2"
      // and "x/home/a/ws" stay as they are.
      replace = !is_path_char(before) && !continues_name(after);
    }
    // A rejected occurrence leaves copied where it is, so its text goes out with the next piece or
    // the tail.
    if (!replace) continue;
    out.append(text.substr(copied, at - copied));
    out.append(kWorkspaceMarker);
    if (separator_root) out.append(root);
    copied = at + root.size();
  }
  out.append(text.substr(copied));
  return out;
}

std::string redact_text(const RedactionPolicy& policy, std::string_view text) {
  std::string out(text);
  // Runs before the base64 pass, which could otherwise swallow a long path together with the root
  // in it.
  if (policy.workspace_root) out = redact_workspace(std::move(out), *policy.workspace_root);
  if (policy.redact_credentials) {
    const CompiledPatterns& p = patterns();
    // Must precede the key pattern, which knows no dots: on "token: " before a JSON Web Token it
    // would take the first segment and leave the rest readable.
    out = replace_all(out, p.jwt, [](std::string_view) { return std::string(kJwtMarker); });
    out = replace_all(out, p.api_key, [](std::string_view) { return std::string(kCredentialMarker); });
    out = replace_all(out, p.long_b64, [](std::string_view match) {
      // Hex digests and commit ids say nothing secret and are kept.
      return all_hex(match) ? std::string(match) : std::string(kBlobMarker);
    });
  }
  for (const auto& pattern : policy.extra_patterns) {
    if (pattern && pattern->ok()) {
      out = replace_all(out, *pattern, [](std::string_view) { return std::string(kExtraMarker); });
    }
  }
  return out;
}

// Works with two stacks: work holds nodes to visit and containers to assemble, done holds finished
// values. For {"a":[1,"x"]}, 1 and "x" land on done, the pending array folds them into one value,
// and the pending object then wraps that under "a".
Json redact_json(const RedactionPolicy& policy, const Json& value) {
  struct Visit {
    const Json* value;
    std::size_t depth;
  };
  struct PendingArray {
    std::size_t count;
  };
  struct PendingObject {
    std::vector<std::string> keys;
  };
  using Work = std::variant<Visit, PendingArray, PendingObject>;
  std::vector<Work> work;
  std::vector<Json> done;
  work.push_back(Visit{&value, 0});
  while (!work.empty()) {
    // Moved out before the pop, because the pushes below may reallocate the stack.
    Work item = std::move(work.back());
    work.pop_back();
    if (auto* visit = std::get_if<Visit>(&item)) {
      const Json& v = *visit->value;
      if (v.is_string()) {
        done.emplace_back(redact_text(policy, v.get_ref<const std::string&>()));
      } else if (!v.is_array() && !v.is_object()) {
        // The depth limit below applies to containers alone. The top value has depth 0, so a
        // container at depth 127 is still copied and one at 128 is replaced.
        done.push_back(v);
      } else if (visit->depth > kRedactionMaxJsonDepth) {
        done.emplace_back(std::string(kTooDeepMarker));
      } else if (v.is_array()) {
        work.push_back(PendingArray{v.size()});
        // The pending entry goes below its children and the children go on in reverse, so they
        // finish in document order before it is popped.
        for (auto it = v.rbegin(); it != v.rend(); ++it) work.push_back(Visit{&*it, visit->depth + 1});
      } else {
        PendingObject pending;
        pending.keys.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) pending.keys.push_back(it.key());
        std::vector<const Json*> members;
        members.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) members.push_back(&it.value());
        work.push_back(std::move(pending));
        for (auto it = members.rbegin(); it != members.rend(); ++it) work.push_back(Visit{*it, visit->depth + 1});
      }
    } else if (auto* array = std::get_if<PendingArray>(&item)) {
      Json out = Json::array();
      // By now the children's results are the last count entries of done; anything below belongs
      // to containers still open.
      const std::size_t first = done.size() - array->count;
      for (std::size_t i = first; i < done.size(); ++i) out.push_back(std::move(done[i]));
      done.resize(first);
      done.push_back(std::move(out));
    } else {
      auto& object = std::get<PendingObject>(item);
      Json out = Json::object();
      const std::size_t first = done.size() - object.keys.size();
      // The keys are those of one object, so each is new: appended in
      // order without the per-key search of an insert.
      auto& members = out.get_ref<Json::object_t&>();
      members.reserve(object.keys.size());
      for (std::size_t i = 0; i < object.keys.size(); ++i) {
        members.emplace_back(std::move(object.keys[i]), std::move(done[first + i]));
      }
      done.resize(first);
      done.push_back(std::move(out));
    }
  }
  if (done.size() != 1) {
    core::log::event(core::log::Level::Error, "redaction always produces one value", {});
    std::abort();
  }
  return std::move(done.front());
}

}  // namespace corvexa::kernel
