#pragma once

// The system prompt of an agent turn, built from one PromptContext that the
// caller fills with everything the prompt may mention (the agent, its
// granted tools, recalled memories, skills, workspace files, the channel and
// sender, peers, goals, hook-supplied sections). The builder is a pure
// function of that record: an ordered list of Markdown sections joined by a
// blank line; absent or empty inputs only remove sections. Safe from any
// thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "runtime/prompt/prompt_sections.h"
#include "runtime/turn/loop_services.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::prompt {

// Characters kept of the values the prompt quotes.
inline constexpr std::size_t kMaxNotesChars = 2'000;
inline constexpr std::size_t kMaxIdentityChars = 500;
inline constexpr std::size_t kMaxPersonaChars = 1'000;
inline constexpr std::size_t kMaxHeartbeatChars = 1'000;
inline constexpr std::size_t kMaxBootstrapChars = 1'500;
inline constexpr std::size_t kMaxWorkspaceSummaryChars = 1'000;
inline constexpr std::size_t kMaxLiveContextChars = 8'000;
inline constexpr std::size_t kMaxSkillPromptChars = 81'723;
inline constexpr std::size_t kMaxCanonicalContextChars = 2'000;
inline constexpr std::size_t kMaxIdentityNameChars = 80;
inline constexpr std::size_t kMaxSectionTitleChars = 80;
// Skills listed in full up to this count; names shown in the compact list.
inline constexpr std::size_t kFullSkillListingMax = 10;
inline constexpr std::size_t kMaxCompactSkillNames = 200;

struct PeerAgent {
  std::string name;
  std::string state;
  std::string model;
};

struct ActiveGoal {
  std::string goal_id;
  std::string title;
  std::string status;
  std::uint8_t progress = 0;  // percent
};

// Everything one system prompt may mention. Built by the caller, read only
// by the builder.
struct PromptContext {
  std::string radur_name;
  std::string radur_description;
  std::string base_system_prompt;  // empty: the agent has none
  std::vector<std::string> granted_tools;  // "*" means all tools
  std::map<std::string, std::string> tool_descriptions;
  std::vector<MemoryItem> recalled_memories;
  std::string skill_summary;  // one "- name: description" line per skill
  std::size_t skill_count = 0;
  std::string skill_prompt_context;
  std::string skill_config_section;  // carries its own heading
  std::string mcp_summary;
  std::vector<PeerAgent> peer_agents;
  std::vector<ActiveGoal> active_goals;
  std::vector<turn::DynamicSection> dynamic_sections;
  std::optional<std::string> workspace_path;
  std::optional<std::string> identity_md, soul_md, user_md, memory_md, heartbeat_md, bootstrap_md, agents_md,
      tools_md;
  std::optional<std::string> workspace_context;  // carries its own heading
  std::optional<std::string> context_md;
  std::optional<std::string> canonical_context;
  std::optional<std::string> current_date;
  std::optional<std::string> user_name;
  std::optional<std::string> channel_type;
  std::optional<std::string> sender_display_name, sender_id;
  bool is_group = false;
  bool was_mentioned = false;
  // Sub-agents and disposable workers get no persona, user, channel or
  // safety sections.
  bool is_subagent = false;
  bool include_heartbeat = false;
};

// The whole system prompt.
std::string build_system_prompt(const PromptContext& context);

// Whether `name` is one of the key-value memory tools ("memory_store",
// "memory_recall", "memory_list") that the memory guide tells a model to
// call: the guide is given only to an agent offered one of them.
bool is_memory_guide_tool(std::string_view name);

// "[Previous conversation context]\n" and the capped summary of earlier
// conversations, sent as a message of its own; none for a sub-agent or
// without a summary.
std::optional<std::string> build_canonical_context_message(const PromptContext& context);

// The granted tool names (in order, duplicates kept) and name → description
// for the tools that have one (a later definition replaces an earlier one).
std::pair<std::vector<std::string>, std::map<std::string, std::string>> collect_granted_tool_names_and_hints(
    std::span<const types::ToolDefinition> tools);

// A user-supplied name safe to quote: tab, line feed and carriage return
// become spaces, double quotes apostrophes, other control characters are
// dropped; at most 80 characters; trimmed.
std::string sanitize_identity(std::string_view text);

}  // namespace corvexa::runtime::prompt
