/*
 * Translates tool names a model may write into the system's own names. Two constant tables hold
 * the data: the names known here and the aliases that lead to them. normalize_tool_name tries the
 * first table, then the second, and otherwise hands the name back unchanged, so its result is not
 * proof that the tool exists. Matching is exact and case-sensitive throughout.
 */
#include "types/tool/tool_compat.h"

#include <algorithm>
#include <array>

namespace corvexa::types {
namespace {

// Keep the array size equal to the number of names. A larger size would add empty entries, and
// is_known_corvexa_tool would then accept an empty name.
constexpr std::array<std::string_view, 32> kKnownTools = {
    "file_read",
    "file_list",
    "file_write",
    "shell_exec",
    "web_fetch",
    "web_search",
    "browser_navigate",
    "image_analyze",
    "location_get",
    "event_publish",
    "radur_send",
    "radur_spawn",
    "radur_list",
    "radur_kill",
    "radur_find",
    "task_post",
    "task_claim",
    "task_complete",
    "task_list",
    "schedule_create",
    "schedule_list",
    "schedule_delete",
    "schedule_resume",
    "memory_store",
    "memory_recall",
    "memory_list",
    "memory_semantic_add",
    "memory_semantic_search",
    "memory_semantic_forget",
    "memory_semantic_consolidate",
    "memory_semantic_duplicates",
    "memory_semantic_stats",
};

struct Alias {
  std::string_view foreign;
  std::string_view system;
};

// Each target is also in kKnownTools, so one lookup is enough and normalizing a result again
// changes nothing. Keep that true when adding a row. Spellings need rows of their own: "Bash" and
// "bash" both match, while "BASH" does not.
constexpr std::array<Alias, 70> kAliases = {{
    {"Read", "file_read"},
    {"read", "file_read"},
    {"read_file", "file_read"},
    {"readFile", "file_read"},
    {"fs_read", "file_read"},
    {"fs-read", "file_read"},
    {"fsRead", "file_read"},

    {"Write", "file_write"},
    {"write", "file_write"},
    {"Edit", "file_write"},
    {"edit", "file_write"},
    {"write_file", "file_write"},
    {"writeFile", "file_write"},
    {"fs_write", "file_write"},
    {"fs-write", "file_write"},
    {"fsWrite", "file_write"},

    // There is no search tool: searching maps onto listing.
    {"Glob", "file_list"},
    {"glob", "file_list"},
    {"Grep", "file_list"},
    {"grep", "file_list"},
    {"ls", "file_list"},
    {"list_dir", "file_list"},
    {"list_files", "file_list"},
    {"listFiles", "file_list"},
    {"fs_list", "file_list"},
    {"fs-list", "file_list"},
    {"fsList", "file_list"},

    {"Bash", "shell_exec"},
    {"bash", "shell_exec"},
    {"shell", "shell_exec"},
    {"exec", "shell_exec"},
    {"execute", "shell_exec"},
    {"run", "shell_exec"},
    {"run_command", "shell_exec"},
    {"runCommand", "shell_exec"},
    {"execute_command", "shell_exec"},
    {"fs-exec", "shell_exec"},

    {"web_fetch", "web_fetch"},
    {"WebFetch", "web_fetch"},
    {"fetch_url", "web_fetch"},

    {"web_search", "web_search"},
    {"WebSearch", "web_search"},

    {"browser_navigate", "browser_navigate"},

    // Spawning a session is sending to an agent, not spawning one.
    {"radur_message", "radur_send"},
    {"sessions_send", "radur_send"},
    {"sessions_spawn", "radur_send"},

    {"radur_list", "radur_list"},
    {"agents_list", "radur_list"},
    {"sessions_list", "radur_list"},

    {"memory_store", "memory_store"},
    {"memory_save", "memory_store"},

    {"memory_list", "memory_list"},
    {"memory_all", "memory_list"},

    {"memory_recall", "memory_recall"},

    {"memory_semantic_add", "memory_semantic_add"},
    {"memory_add", "memory_semantic_add"},
    {"memory_remember", "memory_semantic_add"},

    {"memory_semantic_search", "memory_semantic_search"},
    {"memory_search", "memory_semantic_search"},
    {"memory_query", "memory_semantic_search"},
    {"recall_search", "memory_semantic_search"},

    {"memory_semantic_forget", "memory_semantic_forget"},
    {"memory_forget", "memory_semantic_forget"},
    {"memory_delete", "memory_semantic_forget"},

    {"memory_semantic_consolidate", "memory_semantic_consolidate"},
    {"memory_consolidate", "memory_semantic_consolidate"},
    {"memory_merge_duplicates", "memory_semantic_consolidate"},

    {"memory_semantic_duplicates", "memory_semantic_duplicates"},
    {"memory_duplicates", "memory_semantic_duplicates"},
    {"memory_find_duplicates", "memory_semantic_duplicates"},
}};

}  // namespace

// Answers for aliases only. "file_read" has no row and gives nothing though it is a known tool,
// while "web_fetch" has a row that maps to itself. The returned view points at a string literal
// and stays valid for the whole run.
std::optional<std::string_view> map_tool_name(std::string_view name) {
  // The first matching row wins, so a second row for the same foreign name would have no effect.
  const auto it = std::find_if(kAliases.begin(), kAliases.end(), [&](const Alias& a) { return a.foreign == name; });
  if (it == kAliases.end()) return std::nullopt;
  return it->system;
}

bool is_known_corvexa_tool(std::string_view name) {
  return std::find(kKnownTools.begin(), kKnownTools.end(), name) != kKnownTools.end();
}

// The lifetime of the result depends on the path taken: "read_file" gives a view of the literal
// "file_read", but a known or unmatched name comes back as a view of the caller's own text, which
// must outlive it.
std::string_view normalize_tool_name(std::string_view name) {
  // Checking known names first means that no alias row can redirect a real tool.
  if (is_known_corvexa_tool(name)) return name;
  return map_tool_name(name).value_or(name);
}

}  // namespace corvexa::types
