#pragma once

// Web search augmentation for models that cannot call tools: before the
// first model call of a turn, the agent's own model is asked for up to three
// search queries about the user's message, the web search service runs them,
// and the results come back as one bounded text that the turn puts at the
// head of its message list. Never fails: every problem is logged and gives
// nothing or a smaller text. Runs on the turn's thread; keeps no state.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "llm/llm_driver.h"
#include "runtime/inputs/web_search.h"
#include "types/manifest/radur_manifest.h"
#include "types/message/message.h"
#include "types/model/reasoning_echo_policy.h"

namespace corvexa::runtime::inputs {

inline constexpr std::size_t kQueryHistoryMessages = 6;
inline constexpr std::chrono::seconds kQueryGenerationTimeout{15};
inline constexpr std::uint32_t kQueryMaxTokens = 200;
inline constexpr std::size_t kMaxQueryCandidates = 20;
inline constexpr std::size_t kMaxSearchQueries = 3;
inline constexpr std::uint32_t kResultsPerQuery = 3;
inline constexpr std::size_t kMaxCharsPerQuery = 4000;
inline constexpr std::size_t kMaxAugmentChars = 10000;
inline constexpr std::string_view kSearchTruncatedNotice = "\n[Search results truncated]\n";
// The user message the turn builds from the returned text.
inline constexpr std::string_view kWebResultsHeading = "[Web search results — use these to inform your response]\n";

struct WebAugmentInputs {
  std::string_view user_message;
  llm::LlmDriver* driver = nullptr;
  const std::vector<types::Message>* history = nullptr;  // null: no history
  WebSearchEngine* search = nullptr;                     // null: no service
  const types::RadurManifest* manifest = nullptr;
  types::ReasoningEchoPolicy reasoning_echo = types::ReasoningEchoPolicy::None;
  std::stop_token stop;
  // The deadline of the query call (also sent as the request's timeout).
  std::chrono::milliseconds query_timeout = kQueryGenerationTimeout;
};

// The search results to show the model, or nothing (mode off, "auto" for a
// model that can call tools, no service, no query, or no result).
std::optional<std::string> web_search_augment(const WebAugmentInputs& inputs);

// Up to three queries from the model: an empty list when it judged that no
// search is needed, nothing when it gave no usable answer.
std::optional<std::vector<std::string>> generate_search_queries(const WebAugmentInputs& inputs);

// `result` cut to `limit` characters: its head, kSearchTruncatedNotice and,
// when the result ends with the closing line of an external-content wrapper,
// that line, so a wrapped result stays closed.
std::string cut_search_result(std::string_view result, std::size_t limit);

}  // namespace corvexa::runtime::inputs
