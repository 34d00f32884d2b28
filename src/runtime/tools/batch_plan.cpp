/*
 * Splits a batch of tool calls into ordered groups whose members may run together. Each call first
 * gets a parallel safety from its schema, the settings or its tool class. The planner then walks
 * the calls in order and fills one open group, closing it when the next call must stand alone or
 * touches a path already recorded there. Groups hold indexes into the call list; each call lands
 * in exactly one group, and the indexes stay in ascending order across the plan.
 */
#include "runtime/tools/batch_plan.h"

#include <algorithm>
#include <array>
#include <utility>

#include "runtime/tools/workspace/path_overlap.h"

namespace corvexa::runtime::tools {
namespace {

using types::ToolApprovalClass;

struct NamedClass {
  std::string_view name;
  ToolApprovalClass approval_class;
};

// The size must be raised with each added row. Too small a size does not compile, while too large
// a one adds rows with an empty name.
constexpr std::array<NamedClass, 20> kKnownTools = {{
    {"ls", ToolApprovalClass::ReadonlyScoped},
    {"cat", ToolApprovalClass::ReadonlyScoped},
    {"glob", ToolApprovalClass::ReadonlyScoped},
    {"grep", ToolApprovalClass::ReadonlyScoped},
    {"file_read", ToolApprovalClass::ReadonlyScoped},
    {"web_fetch", ToolApprovalClass::ReadonlySearch},
    {"web_search", ToolApprovalClass::ReadonlySearch},
    {"file_edit", ToolApprovalClass::Mutating},
    {"file_write", ToolApprovalClass::Mutating},
    {"apply_patch", ToolApprovalClass::Mutating},
    {"deliver_file", ToolApprovalClass::Mutating},
    {"exec", ToolApprovalClass::ExecCapable},
    {"shell_exec", ToolApprovalClass::ExecCapable},
    {"python_exec", ToolApprovalClass::ExecCapable},
    {"config_set", ToolApprovalClass::ControlPlane},
    {"radur_kill", ToolApprovalClass::ControlPlane},
    {"radur_spawn", ToolApprovalClass::ControlPlane},
    {"kernel_reload", ToolApprovalClass::ControlPlane},
    {"totp_request", ToolApprovalClass::Interactive},
    {"approval_request", ToolApprovalClass::Interactive},
}};

// Indexed by ToolApprovalClass.
constexpr std::array<ParallelSafety, 7> kSafetyOfClass = {
    ParallelSafety::ReadOnly,    ParallelSafety::ReadOnly,  ParallelSafety::WriteScoped, ParallelSafety::WriteShared,
    ParallelSafety::Exclusive,   ParallelSafety::Exclusive, ParallelSafety::WriteShared,
};

constexpr std::array<std::pair<ParallelSafety, std::string_view>, 4> kSafetyNames = {{
    {ParallelSafety::ReadOnly, "read_only"},
    {ParallelSafety::WriteScoped, "write_scoped"},
    {ParallelSafety::WriteShared, "write_shared"},
    {ParallelSafety::Exclusive, "exclusive"},
}};

constexpr std::string_view kSkillEvolvePrefix = "skill_evolve_";
constexpr std::string_view kMcpPrefix = "mcp__";
constexpr std::string_view kSkillKeyPrefix = "skill::";

// The string member `key` of `object`, when it is an object holding one.
std::optional<std::string> string_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  if (const auto it = object.find(key); it != object.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> declared_in_metadata(const Json& schema, std::string_view inner) {
  if (!schema.is_object()) return std::nullopt;
  const auto meta = schema.find("metadata");
  return meta == schema.end() ? std::nullopt : string_member(*meta, inner);
}

// The schema's own word for a tool: the direct member when it parses, else
// the metadata member when that parses.
template <class T, class Parse>
std::optional<T> schema_declares(const Json& schema, std::string_view direct, std::string_view inner, Parse parse) {
  // A direct member that does not parse is not an error: the search goes on to the metadata, and
  // if that fails too the caller applies its own defaults.
  if (auto text = string_member(schema, direct)) {
    if (auto parsed = parse(*text)) return parsed;
  }
  if (auto text = declared_in_metadata(schema, inner)) return parse(*text);
  return std::nullopt;
}

// Returns the first tool of that name, or null. The pointer leads into the caller's vector and is
// valid only while that vector is unchanged.
const types::ToolDefinition* find_tool(const std::vector<types::ToolDefinition>& tools, std::string_view name) {
  const auto it = std::find_if(tools.begin(), tools.end(), [&](const auto& t) { return t.name == name; });
  return it == tools.end() ? nullptr : &*it;
}

// An empty path counts as no path, so a write carrying one has no target and is planned alone.
std::optional<std::string> non_empty_string(const Json& input, std::string_view key) {
  auto text = string_member(input, key);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Names what a scoped write touches, so that it can be compared with the rest of the group.
// Without a result the planner can't rule out a clash and isolates the call.
std::optional<workspace::NormalizedPath> write_target(const types::ToolCall& call) {
  if (call.name == "file_edit" || call.name == "file_write" || call.name == "apply_patch") {
    if (auto path = non_empty_string(call.input, "path")) return workspace::normalize_path(*path);
    return std::nullopt;
  }
  if (call.name.starts_with(kSkillEvolvePrefix)) {
    // Skill changes have no file path, so the skill's name becomes the key: "notes" gives
    // "skill::notes", and such calls are compared by skill.
    if (auto name = string_member(call.input, "name")) return workspace::NormalizedPath::key(std::string(kSkillKeyPrefix) + *name);
  }
  return std::nullopt;
}

std::optional<workspace::NormalizedPath> read_target(const types::ToolCall& call) {
  std::string_view key;
  if (call.name == "ls" || call.name == "cat" || call.name == "grep" || call.name == "file_read") {
    key = "path";
  } else if (call.name == "glob") {
    key = "pattern";
  } else {
    return std::nullopt;
  }
  if (auto path = non_empty_string(call.input, key)) return workspace::normalize_path(*path);
  return std::nullopt;
}

bool overlaps_any(const workspace::NormalizedPath& key, const std::vector<workspace::NormalizedPath>& keys) {
  return std::any_of(keys.begin(), keys.end(), [&](const workspace::NormalizedPath& k) { return workspace::paths_overlap(key, k); });
}

// The group being filled while the planner walks the calls.
struct OpenGroup {
  std::vector<std::size_t> members;
  std::vector<workspace::NormalizedPath> writes;
  std::vector<workspace::NormalizedPath> reads;

  void flush(BatchPlan& plan) {
    // An empty group is never added, so flushing twice in a row does no harm.
    if (!members.empty()) plan.push_back(std::move(members));
    // A moved-from vector has no guaranteed content, so it is cleared before it is filled again.
    // The paths go with it, since they only describe the group just closed.
    members.clear();
    writes.clear();
    reads.clear();
  }
};

}  // namespace

// The match is exact, so "Read_Only" is refused with nullopt.
std::optional<ParallelSafety> parallel_safety_from_snake_case(std::string_view text) {
  for (const auto& [safety, name] : kSafetyNames) {
    if (name == text) return safety;
  }
  return std::nullopt;
}

// A class declared in the schema wins even over the table of known names. The definition may be
// null; then the table decides, then the skill prefix, and any other name is Unknown.
types::ToolApprovalClass classify_tool(std::string_view name, const types::ToolDefinition* definition) {
  if (definition) {
    if (auto declared_class = schema_declares<ToolApprovalClass>(definition->input_schema, "x-tool-class",
                                                                 "tool_class", types::tool_approval_class_from_snake_case)) {
      return *declared_class;
    }
  }
  for (const NamedClass& known : kKnownTools) {
    if (known.name == name) return known.approval_class;
  }
  return name.starts_with(kSkillEvolvePrefix) ? ToolApprovalClass::Mutating : ToolApprovalClass::Unknown;
}

// The first source that answers wins: the tool's schema, the allowlist, the default for the MCP
// prefix, and last the tool's class. A schema can therefore override the allowlist in either
// direction.
ParallelSafety call_parallel_safety(const types::ToolCall& call, const std::vector<types::ToolDefinition>& tools,
                                    const turn::ParallelToolsSettings& settings) {
  const types::ToolDefinition* definition = find_tool(tools, call.name);
  if (definition) {
    if (auto safety = schema_declares<ParallelSafety>(definition->input_schema, "x-parallel-safety",
                                                      "parallel_safety", parallel_safety_from_snake_case)) {
      return *safety;
    }
  }
  const auto& allow = settings.mcp_readonly_allowlist;
  // The full name is compared and the prefix is not required, so the list applies to any tool
  // named in it.
  if (std::find(allow.begin(), allow.end(), call.name) != allow.end()) return ParallelSafety::ReadOnly;
  if (call.name.starts_with(kMcpPrefix)) {
    // A default that does not parse is ignored and the call is judged by its class like any other.
    if (auto safety = parallel_safety_from_snake_case(settings.mcp_default_safety)) return *safety;
  }
  return kSafetyOfClass[static_cast<std::size_t>(classify_tool(call.name, definition))];
}

BatchPlan plan_batch_with_mcp(const std::vector<types::ToolCall>& calls,
                              const std::vector<types::ToolDefinition>& tools,
                              const turn::ParallelToolsSettings& settings) {
  std::vector<ParallelSafety> safety;
  safety.reserve(calls.size());
  for (const auto& call : calls) safety.push_back(call_parallel_safety(call, tools, settings));
  BatchPlan plan;
  // One exclusive call anywhere puts the whole batch in single file: with three calls and only the
  // second exclusive, the plan is {0}, {1}, {2}.
  if (std::find(safety.begin(), safety.end(), ParallelSafety::Exclusive) != safety.end()) {
    for (std::size_t i = 0; i < calls.size(); ++i) plan.push_back({i});
    return plan;
  }
  OpenGroup group;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    switch (safety[i]) {
      case ParallelSafety::Exclusive:
      case ParallelSafety::WriteShared:
        // The open group must be closed first, or the earlier calls would come after this one in
        // the plan.
        group.flush(plan);
        plan.push_back({i});
        break;
      case ParallelSafety::WriteScoped: {
        auto target = write_target(calls[i]);
        if (!target) {
          group.flush(plan);
          plan.push_back({i});
        } else {
          // A write may not share a group with an overlapping read or write. Take a read of a, a
          // scoped write to b and a scoped write to a: the first two share a group, the third
          // overlaps the recorded read, and the plan is {0, 1}, {2}.
          if (overlaps_any(*target, group.writes) || overlaps_any(*target, group.reads)) group.flush(plan);
          group.members.push_back(i);
          group.writes.push_back(std::move(*target));
        }
        break;
      }
      case ParallelSafety::ReadOnly: {
        auto target = read_target(calls[i]);
        // Reads are compared with writes only, so any number of reads of one path can share a
        // group.
        if (target && overlaps_any(*target, group.writes)) group.flush(plan);
        group.members.push_back(i);
        if (target) group.reads.push_back(std::move(*target));
        break;
      }
    }
  }
  // The last group is still open when the loop ends; without this its calls would be missing from
  // the plan. An empty batch gives an empty plan.
  group.flush(plan);
  return plan;
}

}  // namespace corvexa::runtime::tools
