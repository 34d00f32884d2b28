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

bool segments_match(std::string_view pattern, std::string_view value, bool (*is_separator)(char)) {
  const auto p = split_keeping_empty(pattern, is_separator);
  const auto v = split_keeping_empty(value, is_separator);
  return glob_match_segments(p, v);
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
  if (has_traversal_piece(value)) return false;
  if (pattern.find_first_of("/\\") != std::string_view::npos) {
    return segments_match(pattern, value, is_path_separator);
  }
  if (pattern.find('.') != std::string_view::npos && value.find('.') != std::string_view::npos) {
    return segments_match(pattern, value, [](char c) { return c == '.'; });
  }
  return glob_matches_simple(pattern, value);
}

bool glob_match_segments(std::span<const std::string_view> pattern, std::span<const std::string_view> value) {
  if (pattern.empty()) return value.empty();
  std::size_t v = 0;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    if (v == value.size()) {
      return std::ranges::all_of(pattern.subspan(p), [](std::string_view s) { return s == "**"; });
    }
    const std::string_view segment = pattern[p];
    if (segment == "**") {
      const auto rest = pattern.subspan(p + 1);
      for (std::size_t skip = v; skip <= value.size(); ++skip) {
        if (glob_match_segments(rest, value.subspan(skip))) return true;
      }
      return false;
    }
    if (segment != "*" && segment != value[v]) {
      if (value[v].find('/') != std::string_view::npos) return false;
      if (!glob_matches_simple(segment, value[v])) return false;
    }
    ++v;
  }
  return v == value.size();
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

bool capability_matches(const Capability& granted, const Capability& required) {
  // ToolAll covers tool invocations only: a request for ToolAll itself is not
  // covered by anything, so a child never inherits "every tool" wholesale.
  if (granted.kind() == Kind::ToolAll) return required.kind() == Kind::ToolInvoke;
  if (granted.kind() != required.kind()) return false;
  switch (payload_kind(granted.kind())) {
    case PayloadKind::None: return true;
    case PayloadKind::Text: return glob_matches(granted.text(), required.text());
    case PayloadKind::Port: return granted.number() == required.number();
    case PayloadKind::Count: return granted.number() >= required.number();
    case PayloadKind::Amount: return granted.amount() >= required.amount();  // false for NaN
  }
  return false;
}

std::expected<void, std::string> validate_capability_inheritance(std::span<const Capability> parent,
                                                                 std::span<const Capability> child) {
  for (const Capability& wanted : child) {
    const bool covered =
        std::ranges::any_of(parent, [&](const Capability& held) { return capability_matches(held, wanted); });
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
