#pragma once

// One tool-use response staged while its calls run: the assistant message
// carrying the calls and one result per call, committed to the session and
// the working message list as exactly two messages (the assistant message
// alone when there is no result). Commit enforces the per-turn result budget
// and adds short guidance for the model. Owned by one turn; not shared.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llm/completion.h"
#include "memory/session/session.h"
#include "runtime/turn/loop_types.h"
#include "types/message/content_block.h"
#include "types/message/message.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::tools::text_calls {

inline constexpr std::string_view kInterruptedCallText = "[tool interrupted: turn aborted before this call could execute]";
inline constexpr std::string_view kHardErrorSkipReason = "previous tool call in the same batch failed with a hard error";
// Pinned messages a session may hold before a radur_send result stops pinning.
inline constexpr std::size_t kMaxPinnedForRadurSend = 10;
// Links harvested from one turn at most.
inline constexpr std::size_t kMaxHarvestedArtifacts = 5;

// Counts over the results of a committed batch.
struct ToolBatchOutcome {
  std::uint32_t hard_errors = 0;
  std::uint32_t successes = 0;
  std::uint32_t soft_errors = 0;

  ToolBatchOutcome& operator+=(const ToolBatchOutcome& other) {
    hard_errors += other.hard_errors;
    successes += other.successes;
    soft_errors += other.soft_errors;
    return *this;
  }
  friend bool operator==(const ToolBatchOutcome&, const ToolBatchOutcome&) = default;
};

// A result block with whether its content is an artifact stub.
struct StagedResult {
  types::ContentBlock::ToolResult block;
  bool spilled = false;
};

// Tool-error texts that mean "fix the call", not "the tool is broken".
bool is_parameter_error_content(std::string_view text);
bool is_soft_error_content(std::string_view text);
// Denied, modify_and_retry and skipped.
bool is_soft_failure_status(types::ToolExecutionStatus status);
// A result marked as an error that is not soft.
bool is_hard_error(const types::ContentBlock::ToolResult& result);

class StagedToolUseTurn {
 public:
  // Nothing is written anywhere until commit().
  StagedToolUseTurn(const llm::CompletionResponse& response, const memory::Session& session,
                    const std::vector<types::ToolDefinition>& tools, const turn::ToolResultLimits& limits,
                    std::filesystem::path artifact_dir);

  void append_result(StagedResult result) { results_.push_back(std::move(result)); }
  // Gives every pending call without a result the interruption result.
  void pad_missing_results();
  bool has_result_for(std::string_view tool_use_id) const;
  // Writes the assistant message and the result message to the session and
  // to `working`; only the first call has any effect (later ones return zeros).
  ToolBatchOutcome commit(memory::Session& session, std::vector<types::Message>& working);

  const std::vector<std::pair<std::string, std::string>>& pending_calls() const { return pending_; }
  const std::vector<StagedResult>& results() const { return results_; }
  std::vector<StagedResult>& results() { return results_; }
  bool committed() const { return committed_; }

 private:
  types::Message assistant_;
  std::vector<std::pair<std::string, std::string>> pending_;  // (tool-use id, tool name)
  std::vector<StagedResult> results_;
  std::vector<std::string> available_tool_names_;
  std::string caller_radur_id_;
  std::optional<std::string> response_text_;
  turn::ToolResultLimits limits_;
  std::filesystem::path artifact_dir_;
  bool committed_ = false;
};

// One skipped result per call: "Skipped: " + reason, status skipped.
void append_skipped_tool_results(std::vector<StagedResult>& results,
                                 const std::vector<std::pair<std::string, std::string>>& calls,
                                 std::string_view reason);

// Links of artifacts the turn's messages produced (at most five, in order).
std::vector<std::string> harvest_turn_artifacts(std::span<const types::Message> messages);

}  // namespace corvexa::runtime::tools::text_calls
