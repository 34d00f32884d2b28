#include "types/identity/capability.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <vector>

#include <fmt/core.h>

#include "core/serde/float_text.h"
#include "core/text.h"

namespace corvexa::types {
namespace {

using Kind = Capability::Kind;
using PayloadKind = Capability::PayloadKind;

struct KindInfo {
  std::string_view name;
  PayloadKind payload;
};

// Indexed by Kind.
constexpr std::array<KindInfo, 21> kKinds{{
    {"FileRead", PayloadKind::Text},     {"FileWrite", PayloadKind::Text},    {"NetConnect", PayloadKind::Text},
    {"NetListen", PayloadKind::Port},    {"ToolInvoke", PayloadKind::Text},   {"ToolAll", PayloadKind::None},
    {"LlmQuery", PayloadKind::Text},     {"LlmMaxTokens", PayloadKind::Count}, {"RadurSpawn", PayloadKind::None},
    {"RadurMessage", PayloadKind::Text}, {"RadurKill", PayloadKind::Text},    {"MemoryRead", PayloadKind::Text},
    {"MemoryWrite", PayloadKind::Text},  {"ShellExec", PayloadKind::Text},    {"EnvRead", PayloadKind::Text},
    {"KtwDiscover", PayloadKind::None},  {"KtwConnect", PayloadKind::Text},   {"KtwAdvertise", PayloadKind::None},
    {"EconSpend", PayloadKind::Amount},  {"EconEarn", PayloadKind::None},     {"EconTransfer", PayloadKind::Text},
}};

const KindInfo& info(Kind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

constexpr std::string_view kOwnMemoryScope = "proactive";

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

// The pieces of `text` between separators, empty ones kept.
template <class IsSeparator>
std::vector<std::string_view> split_keeping_empty(std::string_view text, IsSeparator is_separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i])) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

// True when a piece of `value` between slashes and backslashes is "." or "..":
// such a value could climb out of whatever the pattern confines it to.
bool has_traversal_piece(std::string_view value) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i == value.size() || is_path_separator(value[i])) {
      const std::string_view piece = value.substr(start, i - start);
      if (piece == "." || piece == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

// How a pattern is read: segment by segment between slashes and backslashes,
// by dotted segments (when the value has a "." too), or as one whole text.
enum class PatternMode : std::uint8_t { Whole, Dotted, Path };

PatternMode mode_of(std::string_view pattern) {
  if (pattern.find_first_of("/\\") != std::string_view::npos) return PatternMode::Path;
  if (pattern.find('.') != std::string_view::npos) return PatternMode::Dotted;
  return PatternMode::Whole;
}

bool is_dot(char c) { return c == '.'; }

bool is_any_run(std::string_view segment) { return segment == "**"; }

// Whether `pattern` accepts the sequence `items`: a "**" in the pattern takes
// any run of items, every other pattern segment exactly one item it
// `accepts`. Greedy, resuming only after the latest "**": consecutive "**"
// cost nothing extra and the work is at most |pattern| * |items| steps, never
// exponential, with no recursion.
template <class Accepts>
bool match_sequence(std::span<const std::string_view> pattern, std::span<const std::string_view> items,
                    Accepts accepts) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t p = 0;
  std::size_t i = 0;
  std::size_t run = kNone;  // the latest "**" seen
  std::size_t resume = 0;   // the first item it has not taken yet
  while (i < items.size()) {
    if (p < pattern.size() && is_any_run(pattern[p])) {
      run = p++;
      resume = i;
    } else if (p < pattern.size() && accepts(pattern[p], items[i])) {
      ++p;
      ++i;
    } else if (run != kNone) {
      p = run + 1;
      i = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && is_any_run(pattern[p])) ++p;
  return p == pattern.size();
}

// One value segment against one pattern segment other than "**".
bool segment_accepts(std::string_view pattern, std::string_view value) {
  if (pattern == "*" || pattern == value) return true;
  return value.find('/') == std::string_view::npos && glob_matches_simple(pattern, value);
}

bool segments_match(std::string_view pattern, std::string_view value, bool (*is_separator)(char)) {
  const auto p = split_keeping_empty(pattern, is_separator);
  const auto v = split_keeping_empty(value, is_separator);
  return glob_match_segments(p, v);
}

// Whether every value segment the child segment stands for is one the
// parent segment accepts (neither is "**"). "*" is covered only by "*": a
// narrower parent segment never takes a child's "*".
bool segment_covers(std::string_view parent, std::string_view child) {
  if (parent == "*") return !is_any_run(child);
  if (child == "*" || is_any_run(child)) return false;
  return parent == child || glob_matches_simple(parent, child);
}

// Rewrites each run of "*" and "**" segments that holds a "**" as its "*"s
// followed by one "**": the same values, one spelling, so "**/*" and "*/**"
// compare equal.
std::vector<std::string_view> with_runs_in_order(std::vector<std::string_view> segments) {
  std::vector<std::string_view> out;
  out.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size();) {
    if (segments[i] != "*" && !is_any_run(segments[i])) {
      out.push_back(segments[i++]);
      continue;
    }
    std::size_t stars = 0;
    bool any_run = false;
    for (; i < segments.size() && (segments[i] == "*" || is_any_run(segments[i])); ++i) {
      if (segments[i] == "*") {
        ++stars;
      } else {
        any_run = true;
      }
    }
    out.insert(out.end(), stars, "*");
    if (any_run) out.emplace_back("**");
  }
  return out;
}

bool segments_cover(std::string_view parent, std::string_view child, bool (*is_separator)(char)) {
  const auto p = with_runs_in_order(split_keeping_empty(parent, is_separator));
  const auto c = with_runs_in_order(split_keeping_empty(child, is_separator));
  return match_sequence(p, c, segment_covers);
}

}  // namespace

Capability Capability::of(Kind kind) {
  assert(payload_kind(kind) == PayloadKind::None);
  return Capability(kind, std::monostate{});
}

Capability Capability::with_text(Kind kind, std::string text) {
  assert(payload_kind(kind) == PayloadKind::Text);
  return Capability(kind, std::move(text));
}

std::string_view Capability::text() const {
  const auto* text = std::get_if<std::string>(&payload_);
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

std::uint64_t Capability::number() const {
  const auto* number = std::get_if<std::uint64_t>(&payload_);
  return number != nullptr ? *number : 0;
}

double Capability::amount() const {
  const auto* amount = std::get_if<double>(&payload_);
  return amount != nullptr ? *amount : 0.0;
}

std::string Capability::to_string() const {
  const std::string_view name = kind_name(kind_);
  switch (payload_kind(kind_)) {
    case PayloadKind::None: return std::string(name);
    case PayloadKind::Text: return fmt::format("{}({})", name, core::quote_escaped(text()));
    case PayloadKind::Port:
    case PayloadKind::Count: return fmt::format("{}({})", name, number());
    case PayloadKind::Amount: return fmt::format("{}({})", name, serde::format_double_plain(amount()));
  }
  return std::string(name);
}

std::string_view kind_name(Capability::Kind kind) { return info(kind).name; }

Capability::PayloadKind payload_kind(Capability::Kind kind) { return info(kind).payload; }

bool glob_matches(std::string_view pattern, std::string_view value) {
  if (pattern == "*" || pattern == value) return true;
  // A plain loop: find_first_of calls memchr once per character of the
  // pattern, which dominated a policy's scan.
  const bool paths = std::any_of(pattern.begin(), pattern.end(), is_path_separator);
  const bool dotted = !paths && pattern.find('.') != std::string_view::npos && value.find('.') != std::string_view::npos;
  // The plain form is tried first: most patterns a policy scans fail on
  // their fixed head or tail, which costs less than the traversal scan.
  if (!paths && !dotted) return glob_matches_simple(pattern, value) && !has_traversal_piece(value);
  if (has_traversal_piece(value)) return false;
  if (paths) return segments_match(pattern, value, is_path_separator);
  return segments_match(pattern, value, [](char c) { return c == '.'; });
}

bool glob_match_segments(std::span<const std::string_view> pattern, std::span<const std::string_view> value) {
  return match_sequence(pattern, value, segment_accepts);
}

bool glob_matches_simple(std::string_view pattern, std::string_view value) {
  const std::size_t first = pattern.find('*');
  if (first == std::string_view::npos) return false;
  const std::size_t last = pattern.rfind('*');
  const std::string_view head = pattern.substr(0, first);
  const std::string_view tail = pattern.substr(last + 1);
  if (value.size() < head.size() + tail.size() || !value.starts_with(head) || !value.ends_with(tail)) {
    return false;
  }
  // The texts between separate star runs must occur in order in what lies
  // between head and tail; the leftmost place for each leaves the most room
  // for the next, so it is the only one to try.
  const std::string_view middle = value.substr(head.size(), value.size() - head.size() - tail.size());
  std::size_t at = 0;
  std::size_t i = first;
  while (i < last) {
    while (i < last && pattern[i] == '*') ++i;
    const std::size_t end = pattern.find('*', i);
    const std::string_view piece = pattern.substr(i, end - i);
    if (!piece.empty()) {
      const std::size_t found = middle.find(piece, at);
      if (found == std::string_view::npos) return false;
      at = found + piece.size();
    }
    i = end;
  }
  return true;
}

namespace {

// The coverage table, with `text_covers` deciding the text kinds.
template <class TextCovers>
bool covers_by_kind(const Capability& granted, const Capability& other, TextCovers text_covers) {
  // ToolAll covers tool invocations only: a request for ToolAll itself is not
  // covered by anything, so a child never inherits "every tool" wholesale.
  if (granted.kind() == Kind::ToolAll) return other.kind() == Kind::ToolInvoke;
  if (granted.kind() != other.kind()) return false;
  switch (payload_kind(granted.kind())) {
    case PayloadKind::None: return true;
    case PayloadKind::Text: return text_covers(granted.text(), other.text());
    case PayloadKind::Port: return granted.number() == other.number();
    case PayloadKind::Count: return granted.number() >= other.number();
    case PayloadKind::Amount: return granted.amount() >= other.amount();  // false for NaN
  }
  return false;
}

}  // namespace

bool glob_covers(std::string_view parent, std::string_view child) {
  if (parent == "*" || parent == child) return true;
  // A lone "*" matches every value, climbing ones too: only "*" covers it.
  if (child == "*") return false;
  // Without a star, or with a "." or ".." piece, the child matches itself only.
  if (child.find('*') == std::string_view::npos || has_traversal_piece(child)) return glob_matches(parent, child);
  const PatternMode parent_mode = mode_of(parent);
  // A whole-text parent sees neither separators nor dots: each star of the
  // child, and each separator, lies inside what one of its stars takes.
  if (parent_mode == PatternMode::Whole) return glob_matches_simple(parent, child);
  // A path or dotted parent reads a value's segments the way a child of the
  // same mode does; across modes the segments differ, so nothing is claimed.
  if (mode_of(child) != parent_mode) return false;
  return parent_mode == PatternMode::Path ? segments_cover(parent, child, is_path_separator)
                                          : segments_cover(parent, child, is_dot);
}

bool capability_matches(const Capability& granted, const Capability& required) {
  return covers_by_kind(granted, required, glob_matches);
}

bool capability_covers(const Capability& parent, const Capability& child) {
  return covers_by_kind(parent, child, glob_covers);
}

std::expected<void, std::string> validate_capability_inheritance(std::span<const Capability> parent,
                                                                 std::span<const Capability> child) {
  for (const Capability& wanted : child) {
    const bool covered =
        std::ranges::any_of(parent, [&](const Capability& held) { return capability_covers(held, wanted); });
    if (!covered) {
      return std::unexpected(fmt::format(
          "Privilege escalation denied: child requests {} but parent does not have a matching grant",
          wanted.to_string()));
    }
  }
  return {};
}

bool scope_covers_own_memory(std::string_view scope) {
  return scope == "self.*" || scope == "*" || glob_matches(scope, kOwnMemoryScope);
}

}  // namespace corvexa::types
