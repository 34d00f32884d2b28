#include "runtime/tools/text_calls/staged_tool_use_turn.h"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/core.h>

#include "core/text.h"
#include "core/time.h"
#include "runtime/tools/gate/tool_budget.h"

namespace corvexa::runtime::tools::text_calls {
namespace {

using types::ContentBlock;
using types::ToolExecutionStatus;

constexpr std::array<std::string_view, 6> kParameterErrorMarkers = {
    "missing '", "missing parameter", "required parameter", "invalid parameter", "parameter is required",
    "argument is required"};
constexpr std::array<std::string_view, 4> kSoftErrorMarkers = {"Path traversal denied", "resolves outside workspace",
                                                                "Symlink leaf denied", "arguments were truncated"};
constexpr std::string_view kRadurSendTool = "radur_send";
constexpr std::array<std::string_view, 3> kArtifactTools = {"file_write", "apply_patch", "deliver_file"};
constexpr std::array<std::string_view, 5> kShellArtifactMarkers = {"+create", "+upload", "+import", " +deliver",
                                                                    "deliver_file"};
constexpr std::size_t kMinLinkBytes = 9;

bool contains_any(std::string_view text, std::span<const std::string_view> markers) {
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view m) { return text.find(m) != std::string_view::npos; });
}

ContentBlock::ToolResult result_block(std::string id, std::string name, std::string content,
                                      ToolExecutionStatus status) {
  ContentBlock::ToolResult block;
  block.tool_use_id = std::move(id);
  block.tool_name = std::move(name);
  block.content = std::move(content);
  block.is_error = true;
  block.status = status;
  return block;
}

// Guidance for the model after a batch, each only when its count is above 0.
void append_guidance(std::vector<ContentBlock>& blocks, const std::vector<StagedResult>& results) {
  std::uint32_t denied = 0, modify = 0, parameter = 0, errors = 0;
  for (const auto& r : results) {
    if (r.block.status == ToolExecutionStatus::Denied) ++denied;
    if (r.block.status == ToolExecutionStatus::ModifyAndRetry) ++modify;
    if (r.block.is_error) {
      ++errors;
      if (is_parameter_error_content(r.block.content)) ++parameter;
    }
  }
  const std::uint32_t plain = errors > denied ? errors - denied : 0;
  const std::uint32_t generic = plain > parameter ? plain - parameter : 0;
  const auto add = [&](std::uint32_t n, std::string_view body) {
    if (n > 0) blocks.push_back(ContentBlock::Text{fmt::format("[System: {} {}]", n, body), std::nullopt});
  };
  add(denied,
      "tool call(s) were denied by approval policy. Do NOT retry denied tools. Explain to the user what you wanted to "
      "do and that it requires their approval.");
  add(modify,
      "tool call(s) received human feedback requesting modification. Read the feedback carefully, revise your "
      "approach, and retry with a different strategy. Do NOT repeat the exact same tool call.");
  add(parameter,
      "tool call(s) failed due to missing or invalid parameters. Read the error message, correct your tool call "
      "arguments, and retry immediately. Do NOT ask the user for help — fix the parameters yourself.");
  add(generic,
      "tool(s) returned errors. Report the error honestly to the user. Do NOT fabricate results or pretend the tool "
      "succeeded. If a search or fetch failed, tell the user it failed and suggest alternatives instead of making up "
      "data.");
}

std::size_t pinned_count(const memory::Session& session) {
  return static_cast<std::size_t>(
      std::count_if(session.messages.begin(), session.messages.end(), [](const auto& m) { return m.pinned; }));
}

bool ends_link(char c) {
  return std::string_view(" \t\r\n\f\v\"'),<>]}").find(c) != std::string_view::npos;
}

std::optional<std::string> first_link(std::string_view content) {
  std::size_t at = content.find("https://");
  if (at == std::string_view::npos) at = content.find("http://");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t end = at;
  while (end < content.size() && !ends_link(content[end])) {
    if (content.substr(end).starts_with("\xC2\xA0")) break;  // no-break space
    ++end;
  }
  std::string_view link = content.substr(at, end - at);
  while (!link.empty() && std::string_view(".;:,").find(link.back()) != std::string_view::npos) link.remove_suffix(1);
  return std::string(link);
}

}  // namespace

bool is_parameter_error_content(std::string_view text) {
  return contains_any(core::ascii_lower(text), kParameterErrorMarkers);
}

bool is_soft_error_content(std::string_view text) {
  return contains_any(text, kSoftErrorMarkers) || is_parameter_error_content(text);
}

bool is_soft_failure_status(ToolExecutionStatus status) {
  return status == ToolExecutionStatus::Denied || status == ToolExecutionStatus::ModifyAndRetry ||
         status == ToolExecutionStatus::Skipped;
}

bool is_hard_error(const ContentBlock::ToolResult& result) {
  return result.is_error && !is_soft_failure_status(result.status) && !is_soft_error_content(result.content);
}

StagedToolUseTurn::StagedToolUseTurn(const llm::CompletionResponse& response, const memory::Session& session,
                                     const std::vector<types::ToolDefinition>& tools, const turn::ToolResultLimits& limits,
                                     std::filesystem::path artifact_dir)
    : limits_(limits), artifact_dir_(std::move(artifact_dir)) {
  std::string text = response.text();
  if (!core::is_blank(text)) response_text_ = std::move(text);
  assistant_.role = types::Role::Assistant;
  assistant_.content = types::MessageContent(response.content);
  assistant_.timestamp = core::now_utc();
  for (const auto& call : response.tool_calls) pending_.emplace_back(call.id, call.name);
  for (const auto& tool : tools) available_tool_names_.push_back(tool.name);
  caller_radur_id_ = session.radur_id.to_string();
}

bool StagedToolUseTurn::has_result_for(std::string_view tool_use_id) const {
  return std::any_of(results_.begin(), results_.end(),
                     [&](const StagedResult& r) { return r.block.tool_use_id == tool_use_id; });
}

void StagedToolUseTurn::pad_missing_results() {
  for (const auto& [id, name] : pending_) {
    if (has_result_for(id)) continue;
    results_.push_back({result_block(id, name, std::string(kInterruptedCallText), ToolExecutionStatus::Error)});
  }
}

ToolBatchOutcome StagedToolUseTurn::commit(memory::Session& session, std::vector<types::Message>& working) {
  if (committed_) return {};
  committed_ = true;
  session.push_message(assistant_);
  working.push_back(std::move(assistant_));
  if (results_.empty()) return {};

  ToolBatchOutcome counts;
  for (const auto& r : results_) {
    if (!r.block.is_error) {
      ++counts.successes;
    } else if (is_hard_error(r.block)) {
      ++counts.hard_errors;
    } else {
      ++counts.soft_errors;
    }
  }

  std::vector<gate::ToolResultEntry> entries;
  entries.reserve(results_.size());
  for (const auto& r : results_) entries.push_back({r.block.tool_use_id, r.block.tool_name, r.block.content, r.spilled});
  gate::ToolBudgetEnforcer(artifact_dir_, limits_).enforce_turn_budget(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    results_[i].block.content = std::move(entries[i].content);
    results_[i].spilled = entries[i].spilled;
  }

  std::vector<ContentBlock> blocks;
  blocks.reserve(results_.size() + 4);
  bool has_radur_send = false;
  for (const auto& r : results_) {
    has_radur_send = has_radur_send || r.block.tool_name == kRadurSendTool;
    blocks.emplace_back(r.block);
  }
  append_guidance(blocks, results_);

  types::Message message = types::Message::user_with_blocks(std::move(blocks));
  message.pinned = has_radur_send && pinned_count(session) < kMaxPinnedForRadurSend;
  session.push_message(message);
  working.push_back(std::move(message));
  return counts;
}

void append_skipped_tool_results(std::vector<StagedResult>& results,
                                 const std::vector<std::pair<std::string, std::string>>& calls,
                                 std::string_view reason) {
  for (const auto& [id, name] : calls) {
    results.push_back({result_block(id, name, fmt::format("Skipped: {}", reason), ToolExecutionStatus::Skipped)});
  }
}

std::vector<std::string> harvest_turn_artifacts(std::span<const types::Message> messages) {
  std::set<std::string> ids;
  for (const auto& message : messages) {
    const auto* blocks = message.content.blocks();
    if (!blocks) continue;
    for (const auto& block : *blocks) {
      const auto* use = block.get_if<ContentBlock::ToolUse>();
      if (!use) continue;
      const bool artifact_tool =
          std::find(kArtifactTools.begin(), kArtifactTools.end(), use->name) != kArtifactTools.end();
      if (artifact_tool || (use->name == "shell_exec" && contains_any(use->input.dump(), kShellArtifactMarkers))) {
        ids.insert(use->id);
      }
    }
  }
  std::vector<std::string> links;
  for (const auto& message : messages) {
    const auto* blocks = message.content.blocks();
    if (!blocks) continue;
    for (const auto& block : *blocks) {
      const auto* result = block.get_if<ContentBlock::ToolResult>();
      if (!result || result->is_error) continue;
      if (!ids.contains(result->tool_use_id) && result->tool_name != "deliver_file") continue;
      auto link = first_link(result->content);
      if (!link || link->size() < kMinLinkBytes) continue;
      if (std::find(links.begin(), links.end(), *link) != links.end()) continue;
      links.push_back(std::move(*link));
      if (links.size() == kMaxHarvestedArtifacts) return links;
    }
  }
  return links;
}

}  // namespace corvexa::runtime::tools::text_calls
