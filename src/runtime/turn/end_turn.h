#pragma once

// What a text answer that ends a turn is, before it becomes the reply: a
// leak of prompt scaffolding or of a progress line (dropped as silent), an
// empty answer (one cheap nudge), a claim of actions no tool performed or a
// prose answer to a request for action (one nudge each per turn), or an
// answer to accept. Also the rescue of a reasoning-only answer and the last
// guard on an empty final text, and the fixed texts of these outcomes.
//
// Every function is pure apart from log lines and safe from any thread; the
// tests read their texts once (lower-casing copies the answer and the user
// message once per classification).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "llm/completion.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::turn {

// The texts of the end-of-turn outcomes.
inline constexpr std::string_view kNoReplyMarker = "[no reply needed]";
inline constexpr std::string_view kNoReplyApology =
    "I wasn't able to produce a reply to that. The turn ended without any output — usually a tool call failed and "
    "the model returned nothing. Please try again.";
inline constexpr std::string_view kReasoningOnlyFallback =
    "[The model produced reasoning but no final answer. Try rephrasing your question.]";
inline constexpr std::string_view kContinueNudge = "Continue and finish your answer.";
inline constexpr std::string_view kHonestStopText =
    "[The model returned no content for this turn, so no answer was produced. Please try again, or rephrase your "
    "request.]";
inline constexpr std::string_view kHallucinatedActionNudge =
    "[System: You described performing an action but did not actually call any tools. Please use the provided "
    "tools to carry out the action rather than just describing it.]";
inline constexpr std::string_view kActionIntentNudge =
    "[System: You described actions but didn't execute them. Please use the available tools to complete the "
    "requested actions.]";
inline constexpr std::string_view kMarkupOnlyProseRetry =
    "[System: Do not emit XML/JSON tool-call markup. Tools are unavailable for this turn. Answer the user's request "
    "in plain prose.]";
inline constexpr std::string_view kMarkupOnlyFailureReply =
    "I couldn't produce an answer: after a tool loop the model kept emitting tool-call markup instead of text, and "
    "that call could not be parsed, so no action was performed. Please rephrase the request, or start a fresh "
    "session with /reset.";
inline constexpr std::string_view kToolsExecutedGuardText =
    "[Task completed — the agent executed tools but did not produce a text summary.]";
inline constexpr std::string_view kNoToolGuardText =
    "[The model returned an empty response. This usually means the model is overloaded, the context is too large, "
    "or the API key lacks credits. Try again or check /status.]";

// Longest reasoning tail kept as a synthesised answer, in bytes.
inline constexpr std::size_t kSynthesizedThinkingMaxBytes = 2000;
// Longest reply, in characters, that counts as a progress line.
inline constexpr std::size_t kProgressLeakMaxChars = 120;

// How to go on after a text answer, in the turn's dispatch order.
enum class EndTurnRetry : std::uint8_t {
  EmptyReply,
  EmptySilentFailure,
  EmptySilentAllowed,
  HallucinatedAction,
  ActionIntent,
  Accept,
};

// What classify_end_turn_retry reads; everything is borrowed.
struct EndTurnRetryInput {
  std::string_view text;  // the answer without its reply directives
  std::span<const types::ToolDefinition> tools;
  std::string_view user_message;
  const llm::CompletionResponse* response = nullptr;  // never null
  bool tool_executed_this_turn = false;
  bool hallucination_nudged = false;
  bool action_nudged = false;
  bool silent_allowed = false;
};

// The first rule that applies: a synthesised answer is accepted; an empty
// answer without tool calls is one of the three empty classes; an answer
// with tool calls, or with no tools offered, is accepted; a claimed action
// (before any tool ran or nudge was sent) and a requested action (before any
// tool ran or either nudge was sent) earn their nudge; else accept.
EndTurnRetry classify_end_turn_retry(const EndTurnRetryInput& input);

// True when the text carries scaffolding of another turn or of the prompt:
// a turn marker on a line of its own after a silent marker, two primary
// structural markers, or one primary marker with a secondary heading.
bool is_cascade_leak(std::string_view text);

// True for a trimmed text of 3 bytes to kProgressLeakMaxChars characters
// that ends in "..." or "…".
bool is_progress_text_leak(std::string_view text);

// For an answer with no text and no tool calls: the last paragraph of its
// first reasoning block (at most its last kSynthesizedThinkingMaxBytes), or
// kReasoningOnlyFallback when the reasoning is blank. Nothing otherwise.
std::optional<std::string> synthesize_thinking_text(const llm::CompletionResponse& response);

// The final reply: the answer when not blank; else the accumulated text of
// earlier tool-use iterations when not blank (whole, untrimmed); else one of
// the two guard texts, logged under `guard_message`.
std::string finalize_end_turn_text(std::string answer, bool tool_executed_this_turn, std::string_view radur_name,
                                   std::uint32_t iteration, const llm::TokenUsage& usage, std::size_t messages_count,
                                   std::string_view guard_message, std::string_view accumulated_text);

}  // namespace corvexa::runtime::turn
