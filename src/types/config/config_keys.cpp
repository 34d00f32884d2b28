/*
 * Derives the keys config.toml may hold from the compile-time field descriptions of the
 * configuration records, and compares parsed documents with them. The allowlists come from a
 * recursive walk that starts at the root record: collect_keys gathers one record's keys, and
 * walk_section opens an entry for a nested closed record and calls collect_keys again. They are
 * built on first use and shared by the detectors of unknown keys. The detectors leave the document
 * unchanged and return sorted lists.
 */
#include "types/config/config_keys.h"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/serde/codec.h"
#include "types/config/kernel_config.h"

namespace corvexa::types {

namespace {

using serde::Value;

// Strips one optional layer, so that an optional section is walked like the record it holds.
template <class T>
struct Unwrapped {
  using type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
};

// A record that declares every key it takes: no catch-all, and flattened or
// embedded members that themselves declare every key.
template <class T>
constexpr bool closed_record();

template <class T, std::size_t... I>
constexpr bool closed_fields(std::index_sequence<I...>) {
  constexpr const auto& fields = serde::description<T>.fields;
  using Fields = std::remove_cvref_t<decltype(fields)>;
  // One catch-all field makes the whole record open, and so does a flattened or embedded member
  // that is open. An ordinary nested record has no influence, because it is judged under its own
  // path. A record without fields counts as closed, since an empty && fold is true.
  return ((!std::get<I>(fields).has(serde::kFieldCatchAll) &&
           (!(std::get<I>(fields).has(serde::kFieldFlatten) || std::get<I>(fields).has(serde::kFieldEmbed)) ||
            closed_record<typename std::tuple_element_t<I, Fields>::Member>())) &&
          ...);
}

template <class T>
constexpr bool closed_record() {
  if constexpr (!serde::DescribedRecord<T>) {
    return false;
  } else {
    constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(serde::description<T>.fields)>>;
    return closed_fields<T>(std::make_index_sequence<n>{});
  }
}

// Adds the keys of record T (and its aliases, and a flattened or embedded
// member's keys)
// to `keys`, and walks every field holding a closed record under its path.
template <class T>
void collect_keys(const std::string& path, std::set<std::string, std::less<>>& keys, ConfigKeyAllowlists& out);

template <class T>
void walk_section(const std::string& path, ConfigKeyAllowlists& out) {
  if constexpr (closed_record<T>()) {
    // This reference stays valid while nested sections are inserted, because std::map does not
    // move existing nodes. An entry that ends up without keys is removed again, which leaves that
    // section unchecked.
    auto& keys = out.sections[path];
    collect_keys<T>(path, keys, out);
    if (keys.empty()) out.sections.erase(path);
  }
}

template <class T>
void collect_keys(const std::string& path, std::set<std::string, std::less<>>& keys, ConfigKeyAllowlists& out) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using M = typename Unwrapped<typename std::remove_cvref_t<decltype(f)>::Member>::type;
              // The keys of a flattened or embedded member stand in the parent's own table, so
              // they go into the same set under the same path. The member's own key is not listed.
              if (f.has(serde::kFieldFlatten) || f.has(serde::kFieldEmbed)) {
                if constexpr (serde::DescribedRecord<M>) collect_keys<M>(path, keys, out);
                return;
              }
              keys.emplace(f.key);
              if (!f.legacy_key.empty()) keys.emplace(f.legacy_key);
              // At the root the path is empty and the key stands alone; a field "b" below "a" is
              // walked as "a.b". table_at() splits the same form again.
              walk_section<M>(path.empty() ? std::string(f.key) : path + "." + std::string(f.key), out);
            }(),
            ...);
      },
      serde::description<T>.fields);
}

ConfigKeyAllowlists build_allowlists() {
  ConfigKeyAllowlists out;
  collect_keys<KernelConfig>("", out.top_level, out);
  // This key is allowed in addition to those the record declares. It is only added to an existing
  // entry: creating one would make an unchecked section checked, with its other keys reported as
  // unknown.
  if (auto terminal = out.sections.find("terminal"); terminal != out.sections.end()) {
    terminal->second.emplace("trust_proxy_headers");
  }
  return out;
}

// Follows the path one segment at a time: "a.b" finds "a" at the root, then "b" inside it. The
// result is null when a segment is missing or when any value on the way, the last included, is not
// a table.
const Value* table_at(const Value& document, std::string_view dotted) {
  const Value* at = &document;
  std::size_t start = 0;
  while (true) {
    if (!at->is_map()) return nullptr;
    const std::size_t dot = dotted.find('.', start);
    const std::string_view segment = dotted.substr(start, dot == std::string_view::npos ? dotted.npos : dot - start);
    at = serde::find(at->as_map(), segment);
    if (!at) return nullptr;
    if (dot == std::string_view::npos) return at->is_map() ? at : nullptr;
    start = dot + 1;
  }
}

// The string keys of a table, as views.
template <class F>
void for_each_key(const Value& table, F&& f) {
  for (const auto& [key, value] : table.as_map()) {
    if (key.is_string()) f(std::string_view(key.as_string()), value);
  }
}

}  // namespace

const ConfigKeyAllowlists& config_key_allowlists() {
  // A function-local static is initialised once even when several threads arrive together.
  static const ConfigKeyAllowlists lists = build_allowlists();
  return lists;
}

std::vector<std::string> detect_unknown_fields(const Value& document) {
  std::vector<std::string> out;
  if (!document.is_map()) return out;
  const auto& top = config_key_allowlists().top_level;
  for_each_key(document, [&](std::string_view key, const Value&) {
    if (!top.contains(key)) out.emplace_back(key);
  });
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> detect_unknown_nested_fields(const Value& document) {
  std::vector<std::string> out;
  if (!document.is_map()) return out;
  // The loop follows the allowlists, not the document, so a table without an entry is never
  // visited and its keys are not reported.
  for (const auto& [path, allowed] : config_key_allowlists().sections) {
    const Value* table = table_at(document, path);
    if (!table) continue;
    for_each_key(*table, [&](std::string_view key, const Value&) {
      if (!allowed.contains(key)) out.push_back(path + "." + std::string(key));
    });
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::pair<std::string, std::string>> detect_misplaced_per_radur_overrides(const Value& document) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!document.is_map()) return out;
  const Value* agents = serde::find(document.as_map(), "agents");
  if (!agents || !agents->is_map()) return out;
  for_each_key(*agents, [&](std::string_view radur, const Value& block) {
    if (!block.is_map()) return;
    for (std::string_view key : kPerRadurOverrideKeys) {
      // Presence is enough: the value is not examined, so `thinking = false` is reported too.
      if (serde::find(block.as_map(), key)) out.emplace_back(std::string(radur), std::string(key));
    }
  });
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> detect_legacy_channel_blocks(const Value& document) {
  std::vector<std::string> out;
  if (!document.is_map()) return out;
  const Value* channels = serde::find(document.as_map(), "channels");
  const auto& sections = config_key_allowlists().sections;
  const auto allowed = sections.find("channels");
  if (!channels || !channels->is_map() || allowed == sections.end()) return out;
  for_each_key(*channels, [&](std::string_view key, const Value& value) {
    // Only tables and arrays count as legacy blocks. An undeclared scalar is left to
    // detect_unknown_nested_fields, which reports undeclared keys whatever they hold.
    if ((value.is_map() || value.is_array()) && !allowed->second.contains(key)) out.emplace_back(key);
  });
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> detect_all_unknown_fields(const Value& document) {
  std::vector<std::string> out = detect_unknown_fields(document);
  std::vector<std::string> nested = detect_unknown_nested_fields(document);
  out.insert(out.end(), std::make_move_iterator(nested.begin()), std::make_move_iterator(nested.end()));
  // Both parts are sorted already, but appending breaks the order: a nested "a.b" would follow a
  // top-level "z".
  std::sort(out.begin(), out.end());
  return out;
}

std::string strict_config_refusal(std::string_view path, const std::vector<std::string>& unknown) {
  return fmt::format("strict_config is enabled and config contains unknown fields (path={}): {}", path,
                     fmt::join(unknown, ", "));
}

bool strict_config_requested(const Value& document) {
  if (!document.is_map()) return false;
  const Value* strict = serde::find(document.as_map(), "strict_config");
  // The kind is tested before as_bool(), so a missing key or a string "true" counts as not
  // requested.
  return strict && strict->kind() == serde::Kind::Bool && strict->as_bool();
}

}  // namespace corvexa::types
