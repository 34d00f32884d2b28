#include "runtime/tools/builtin/meta_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "runtime/prompt/prompt_sections.h"
#include "runtime/tools/builtin/builtin_catalog.h"

namespace corvexa::runtime::tools::builtin {
namespace {

std::string string_or_empty(const Json& input, std::string_view key) {
  if (!input.is_object()) return {};
  const auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::vector<types::ToolDefinition> tool_list(const std::optional<std::vector<types::ToolDefinition>>& tools) {
  return tools ? *tools : builtin_tool_definitions();
}

// 0 counts as 1, above the maximum as the maximum, anything but a
// non-negative integer as the default.
std::size_t search_limit(const Json& input) {
  if (!input.is_object()) return kToolSearchDefaultLimit;
  const auto it = input.find("limit");
  if (it == input.end() || !it->is_number_integer()) return kToolSearchDefaultLimit;
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return kToolSearchDefaultLimit;
  return std::clamp<std::uint64_t>(it->get<std::uint64_t>(), 1, kToolSearchMaxLimit);
}

std::string summary_of(const types::ToolDefinition& tool) {
  const std::string_view hint = prompt::tool_hint(tool.name);
  if (!hint.empty()) return std::string(hint);
  std::string_view line = tool.description;
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Trimmed, without C0 and C1 controls and DEL, cut to kOwnerNoticeMaxChars.
std::string sanitised(std::string_view text) {
  text = core::trim_white_space(text);
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < kOwnerNoticeMaxChars;) {
    std::size_t length = core::utf8_sequence_length(text.data() + i, text.data() + text.size());
    if (length == 0) length = 1;
    const auto lead = static_cast<unsigned char>(text[i]);
    const bool control = lead < 32 || lead == 127 ||
                         (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F);
    if (!control) {
      out.append(text.substr(i, length));
      ++chars;
    }
    i += length;
  }
  return out;
}

}  // namespace

types::ToolResult tool_meta_load(const Json& input, const std::optional<std::vector<types::ToolDefinition>>& tools) {
  const std::string wanted(core::trim_white_space(string_or_empty(input, "name")));
  if (wanted.empty()) return types::ToolResult::error({}, "tool_load requires a 'name' string");
  for (const types::ToolDefinition& tool : tool_list(tools)) {
    if (!core::ascii_iequals(core::trim_white_space(tool.name), wanted)) continue;
    Json schema = Json::object();
    schema["name"] = tool.name;
    schema["description"] = tool.description;
    schema["input_schema"] = tool.input_schema;
    types::ToolResult result = types::ToolResult::ok(
        {}, fmt::format("Loaded tool '{}'. Schema:\n{}\n\nYou can call this tool on your next turn.", tool.name,
                        dump_json(schema, 2)));
    result.loaded_tool = tool;
    return result;
  }
  return types::ToolResult::error(
      {}, fmt::format("Unknown tool '{}'. Call tool_search(query) to find available tools.", wanted));
}

types::ToolResult tool_meta_search(const Json& input, const std::optional<std::vector<types::ToolDefinition>>& tools) {
  const std::string query = core::to_lower(core::trim_white_space(string_or_empty(input, "query")));
  if (query.empty()) return types::ToolResult::error({}, "tool_search requires a non-empty 'query' string");
  const std::size_t limit = search_limit(input);
  const auto words = core::split_white_space(query);
  struct Candidate {
    std::uint64_t score = 0;
    std::string name;
    std::string summary;
  };
  std::vector<Candidate> candidates;
  for (const types::ToolDefinition& tool : tool_list(tools)) {
    const std::string name(core::trim_white_space(tool.name));
    const std::string lowered_name = core::to_lower(name);
    const std::string lowered_description = core::to_lower(tool.description);
    std::string summary = summary_of(tool);
    const std::string lowered_summary = core::to_lower(summary);
    std::uint64_t score = 0;
    for (std::string_view word : words) {
      score += (contains(lowered_name, word) ? 3 : 0) + (contains(lowered_summary, word) ? 2 : 0) +
               (contains(lowered_description, word) ? 1 : 0);
    }
    if (score > 0) candidates.push_back({score, name, std::move(summary)});
  }
  if (candidates.empty()) {
    return types::ToolResult::ok(
        {}, fmt::format("No tools matched '{}'. Browse the tool catalog in the system prompt.", query));
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.score != b.score ? a.score > b.score : a.name < b.name;
  });
  if (candidates.size() > limit) candidates.resize(limit);
  std::string text = fmt::format("Matches for '{}' (call tool_load(name) to get a tool's schema):", query);
  for (const Candidate& candidate : candidates) {
    text += '\n';
    text += candidate.summary.empty() ? candidate.name : fmt::format("{}: {}", candidate.name, candidate.summary);
  }
  return types::ToolResult::ok({}, std::move(text));
}

types::ToolResult tool_notify_owner(const std::string& tool_use_id, const Json& input) {
  const std::string reason = sanitised(string_or_empty(input, "reason"));
  const std::string summary = sanitised(string_or_empty(input, "summary"));
  if (reason.empty() || summary.empty()) {
    types::ToolResult refused = types::ToolResult::ok(
        tool_use_id, "Error: notify_owner requires non-empty 'reason' and 'summary' string fields.");
    refused.is_error = true;
    return refused;
  }
  core::log::event(core::log::Level::Info, "notify_owner tool invoked",
                   {{"event", "owner_notify"}, {"reason_len", reason.size()}, {"summary_len", summary.size()}});
  types::ToolResult result =
      types::ToolResult::ok(tool_use_id, "Notice queued for the owner. Do not repeat the summary in your public reply.");
  result.owner_notice = fmt::format("[NOTIFY] {}: {}", reason, summary);
  return result;
}

}  // namespace corvexa::runtime::tools::builtin
