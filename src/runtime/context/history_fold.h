#pragma once

// Folding stale tool results: in a long session the raw output of tools that
// ran many turns ago is replaced, in place, by a short summary that one model
// call writes for the whole batch, marked "[history-fold]". The tool-result
// blocks stay (ids, names, error flags and statuses untouched), so every
// earlier call keeps its result. A plain function over a message list the
// caller owns; it never fails (a failed or unusable reply leaves a stub or a
// 500-character preview in place).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "llm/llm_driver.h"
#include "types/message/message.h"
#include "types/model/reasoning_echo_policy.h"

namespace corvexa::runtime::context {

inline constexpr std::string_view kHistoryFoldMarker = "[history-fold]";
inline constexpr std::uint32_t kMaxFoldOutputTokens = 8'192;
inline constexpr std::uint32_t kFoldTokensPerBlock = 128;
inline constexpr std::uint32_t kFoldMinOutputTokens = 512;
inline constexpr std::size_t kFoldPreviewChars = 500;

struct FoldOutcome {
  std::vector<types::Message> messages;
  std::size_t groups = 0;    // 1 when any block changed
  std::size_t replaced = 0;  // stale messages found (0 when the pass stopped before the model call)
  std::size_t groups_used_fallback = 0;
  std::map<std::string, std::string> replacements;  // tool_use_id -> new content
};

// Folds the tool results of user messages older than the last
// `fold_after_turns` assistant messages (0: none) when at least
// `min_batch_size` (0 taken as 1) such messages are newly stale. Blocking:
// one call of `driver` at most.
FoldOutcome fold_stale_tool_results(std::vector<types::Message> messages, std::string_view model,
                                    const std::shared_ptr<llm::LlmDriver>& driver, std::uint32_t fold_after_turns,
                                    std::uint32_t min_batch_size, types::ReasoningEchoPolicy policy);

}  // namespace corvexa::runtime::context
