#pragma once

// A hand's definition as its HAND.toml declares it: the hand's identity, the
// tools, skills, MCP servers and plug-ins it works with, the settings a user
// may choose, and one agent manifest per role (one role coordinates). The
// file holds the keys at its top level or under a `[hand]` table; the role
// sections come in the manifest layout (a `model` table) or the older flat
// layout. Plain values; the functions are pure and may run on any thread.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/serde/value.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::types {

// The longest hand id (and agent template name), in bytes.
inline constexpr std::size_t kMaxHandIdBytes = 128;
// The largest HAND.toml read, in bytes.
inline constexpr std::size_t kMaxHandTomlBytes = 1024 * 1024;

enum class HandCategory : std::uint8_t { Content, Security, Productivity, Development, Communication, Data, Finance, Other };

// "Content", "Security", ... as the diagnostic form names them.
std::string_view hand_category_name(HandCategory category);

// One setting a user may choose; only what activation needs of it.
struct HandSetting {
  std::string key;
  std::string default_value;

  friend bool operator==(const HandSetting&, const HandSetting&) = default;
};

// One role of a hand: its agent manifest and the three keys the role table
// adds to it.
struct HandRadurManifest {
  bool coordinator = false;
  std::optional<std::string> invoke_hint;
  std::optional<std::string> base;
  RadurManifest manifest;

  friend bool operator==(const HandRadurManifest&, const HandRadurManifest&) = default;
};

struct HandDefinition {
  std::string id;
  std::string version = "0.0.0";
  std::string name;
  std::string description;
  HandCategory category = HandCategory::Other;
  std::string icon;
  std::vector<std::string> tools;
  std::vector<std::string> skills;
  std::vector<std::string> mcp_servers;
  std::vector<std::string> allowed_plugins;
  std::vector<HandSetting> settings;
  // Role name to role, in byte order of the names; never empty.
  std::map<std::string, HandRadurManifest> agents;
  // The hand-wide SKILL.md text, when not empty.
  std::optional<std::string> skill_content;
  // Lower-cased role name to the text of its SKILL-<role>.md.
  std::map<std::string, std::string> radur_skill_content;
  // The HAND.toml text it was read from; activation copies it into the
  // hands workspace.
  std::string source_toml;

  // The first role marked coordinator, else the first role; none without
  // roles.
  const std::pair<const std::string, HandRadurManifest>* coordinator() const;

  friend bool operator==(const HandDefinition&, const HandDefinition&) = default;
};

// Nothing, or why `id` is not a hand id: 1 to 128 bytes of ASCII letters,
// digits, "_" and "-", starting with a letter or digit.
std::expected<void, std::string> validate_hand_id(std::string_view id);

// One agent section (a role table, or the older `[agent]` table) read as a
// manifest: the manifest layout first when it has a `model` table, else the
// older flat layout first; the error of the second reader when both fail.
std::expected<RadurManifest, std::string> parse_single_radur_section(const serde::Value& section);

// One flat reading of a HAND.toml text (the keys at the top level).
// `agents_dir` is the folder of agent templates a role's `base` names; none
// refuses every template reference.
std::expected<HandDefinition, std::string> parse_hand_definition(
    std::string_view text, const std::optional<std::filesystem::path>& agents_dir);

// The flat reading, then the `[hand]` table when the flat one fails; the
// error texts are the registry's ("Wrapped parse also failed: ...").
std::expected<HandDefinition, std::string> parse_hand_toml(std::string_view text,
                                                           const std::optional<std::filesystem::path>& agents_dir);

}  // namespace corvexa::types
