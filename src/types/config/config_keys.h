#pragma once

// Reports of keys in config.toml that the configuration does not read:
// misspelt top-level or section keys, per-agent override keys written in
// config.toml, and legacy per-adapter channel blocks. The readers ignore
// such keys; these detectors only report, the loader decides.

#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/serde/value.h"

namespace corvexa::types {

// Keys of an agent's own manifest that have no effect in config.toml.
inline constexpr std::array<std::string_view, 11> kPerRadurOverrideKeys{
    "assignee_wake", "compaction",  "context_engine", "exec_policy",    "max_history_messages", "proactive_memory",
    "rl_export",     "skill_workshop", "thinking",    "tool_exec",      "tool_exec_backend"};

// The keys config.toml may hold, derived once per process from the field
// declarations of KernelConfig and its section records (aliases included).
// A section gets an entry only when its record declares every key it takes:
// maps with free keys, lists, unions and sections still kept partly or wholly
// as read have none, and their keys are not checked. Immutable once built.
struct ConfigKeyAllowlists {
  std::set<std::string, std::less<>> top_level;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> sections;  // dotted path to keys
};
const ConfigKeyAllowlists& config_key_allowlists();

// Top-level keys the root record does not know, ascending. Each detector
// takes the parsed document and returns an empty list when its root is not
// a table.
std::vector<std::string> detect_unknown_fields(const serde::Value& document);
// "section.path.key" for keys a known section does not allow, ascending.
std::vector<std::string> detect_unknown_nested_fields(const serde::Value& document);
// (agent, key) for per-agent override keys under `[agents.<name>]`,
// ascending by agent then key.
std::vector<std::pair<std::string, std::string>> detect_misplaced_per_radur_overrides(const serde::Value& document);
// Names in `[channels]` holding a table or an array that the channels
// section does not declare, ascending.
std::vector<std::string> detect_legacy_channel_blocks(const serde::Value& document);

// The unknown top-level and nested keys together, ascending: what strict
// mode refuses and the loader otherwise warns about one by one.
std::vector<std::string> detect_all_unknown_fields(const serde::Value& document);

// The loader's refusal in strict mode: "strict_config is enabled and config
// contains unknown fields (path={path}): {keys joined by ", "}".
std::string strict_config_refusal(std::string_view path, const std::vector<std::string>& unknown);
// True when the document's top-level `strict_config` is the boolean true.
bool strict_config_requested(const serde::Value& document);

}  // namespace corvexa::types
