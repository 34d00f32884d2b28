#pragma once

// Folding a compaction made in the middle of a turn back into the turn's two
// lists: the session's stored history and the working list sent to the model
// (which also carries this turn's injected messages and may differ at its
// tail). Serves the compaction a context engine asks for at an iteration
// head and the one tried once per turn when the working list overflows.
// Called on the turn's thread; the session and lists belong to the turn.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/llm_driver.h"
#include "memory/memory_substrate.h"
#include "memory/session/session.h"
#include "runtime/context/context_compressor.h"
#include "runtime/context/context_engine.h"
#include "runtime/turn/llm_messages.h"
#include "types/message/message.h"
#include "types/model/reasoning_echo_policy.h"

namespace corvexa::runtime::context {

// Tokens of the summary message a compaction adds, with its overhead.
std::uint32_t estimate_compaction_summary_tokens(std::string_view summary);

// Rebuilds the working list from the summary and the kept messages, keeping
// the current turn (session messages from `user_message_index` on) whole and
// after the compacted messages, every tool call with its result, the injected
// messages in their places and the working list's own tail. Non-destructive
// mode only moves the session's compaction cursor; destructive mode replaces
// the session's messages and moves `user_message_index` to the turn's new
// start. Never fails; what cannot be serialised is logged and handled as a
// turn that was not found.
void apply_context_compaction(memory::Session& session, std::vector<types::Message>& working,
                              std::size_t& user_message_index, std::string summary,
                              std::vector<types::Message> kept_messages, const turn::TurnInjections& injections,
                              bool non_destructive);

// Stores the summary and the session's cursor of a non-destructive
// compaction that compacted anything; a failure is logged and the turn goes
// on.
void persist_compaction_shadow_state(const memory::MemorySubstrate& memory, const memory::Session& session,
                                     std::string_view summary, std::uint64_t compacted_count,
                                     std::uint32_t summary_tokens, bool non_destructive);

// The inputs of one overflow compaction.
struct OverflowCompaction {
  ContextEngine* engine = nullptr;  // none: nothing to do
  std::shared_ptr<llm::LlmDriver> driver;
  std::string model;
  std::uint64_t context_window = 0;
  std::optional<CompactionConfig> config;
  types::ReasoningEchoPolicy echo_policy{};
};

// One non-destructive compaction when the working list overflows, at most
// once per turn (`already_compacted` records it). Does nothing with no
// engine or when the settings ask for destructive compaction; an engine
// failure or a result that compacted nothing is logged and leaves the lists
// as they were for the caller's trim.
void try_overflow_compaction(const OverflowCompaction& how, memory::Session& session,
                             std::vector<types::Message>& working, std::size_t& user_message_index,
                             const turn::TurnInjections& injections, const memory::MemorySubstrate& memory,
                             bool& already_compacted);

// The share of the window a working list may fill before overflow handling.
inline constexpr double kOverflowThresholdRatio = 0.7;

// What the context step at the head of each iteration works with.
struct ContextStep {
  OverflowCompaction compaction;  // its engine is the turn's context engine
  std::uint64_t last_context_tokens = 0;
  std::uint32_t iteration = 0;
  bool streaming = false;
};

// Keeps the working list inside the window before a model call: the
// compaction the engine asks for, then, past kOverflowThresholdRatio of the
// window, one overflow compaction, and the engine's assembly. Answers the
// recovery stage the assembly reached (kRecoveryNone without an engine);
// an assembly failure is the turn's error, every other failure is logged.
std::expected<RecoveryStage, types::CorvexaError> keep_context_in_window(
    const ContextStep& step, memory::Session& session, std::vector<types::Message>& working,
    std::size_t& user_message_index, const turn::TurnInjections& injections, const memory::MemorySubstrate& memory,
    bool& overflow_compacted, std::string_view system_prompt, const std::vector<types::ToolDefinition>& tools);

// The summarising compression of a turn without a context engine: the
// compressor and the model that writes its summaries. Borrowed for one call.
struct ContextCompression {
  const ContextCompressor& compressor;
  llm::LlmDriver& driver;
  std::string_view model;
};

// The same for a turn without a context engine: with `compression`, the
// compressor's passes (a compressed history is repaired); past
// kOverflowThresholdRatio of the window, overflow recovery (a history it cut
// is repaired and made to start with the user again); then the context guard
// on the tool results. Answers the recovery stage reached.
RecoveryStage fit_context_without_engine(std::vector<types::Message>& working, std::string_view system_prompt,
                                         const std::vector<types::ToolDefinition>& tools,
                                         std::uint64_t context_window,
                                         const ContextCompression* compression = nullptr);

// `messages` without this turn's injected messages (compared by their JSON).
std::vector<types::Message> without_turn_injections(std::span<const types::Message> messages,
                                                    const turn::TurnInjections& injections);

}  // namespace corvexa::runtime::context
