#pragma once

// Digests of sessions about to be wiped by a reset, kept in the agent's
// key-value memory (key "session_<id>") and, when the agent's workspace has
// a "memory" folder, as "memory/session-<id>.md" there, so the agent can
// recall a conversation that no longer exists. A summary never delays or
// fails the reset: the work runs detached on copies and only logs.
//
// Threading: every function may be called from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/memory_substrate.h"
#include "memory/session/session.h"
#include "types/identity/ids.h"
#include "types/message/message.h"

namespace corvexa::kernel {

class CorvexaKernel;

// Limits of a stored digest and of a goal line of the fallback digest.
inline constexpr std::size_t kSessionSummaryMaxBytes = 16'384;
inline constexpr std::size_t kSummaryGoalMaxBytes = 240;

// The summary model's call: its fixed instruction, reply limit, temperature
// and time limit, and the most of a transcript it is shown.
inline constexpr std::string_view kSummarySystemPrompt =
    "You summarise agent sessions. Output plain markdown only \u2014 no preamble, no meta-commentary, no code "
    "fences. Aim for 5\u201310 bullets covering the user's goal, the work actually performed (including tool "
    "calls), entities or files written, decisions taken, and the final state of the session.";
inline constexpr std::uint32_t kSummaryMaxTokens = 1024;
inline constexpr float kSummaryTemperature = 0.2F;
inline constexpr std::chrono::milliseconds kSummaryCallTimeout{30'000};
inline constexpr std::size_t kSummaryTranscriptMaxBytes = 48'000;

// Starts the detached summary of `session` (copied) for `radur`, named
// `radur_name`, whose workspace is `workspace`, and returns at once. The
// digest is written by the `[llm.auxiliary] session_summary` chain; without
// one (the agent's own model is never asked), or when the call fails, times
// out or answers nothing, it is the trivial digest.
void save_session_summary(CorvexaKernel& kernel, const types::RadurId& radur, std::string radur_name,
                          std::optional<std::filesystem::path> workspace, const memory::Session& session);

// The digest made from counts alone, for when no summary model serves:
// "Session on <UTC date> (auto-summary, aux LLM unavailable)", a blank line,
// the turn and tool counts, and the first and last user requests (each cut
// to kSummaryGoalMaxBytes at a character boundary).
std::string build_trivial_session_summary(const std::vector<types::Message>& messages);

// What the summary model is shown: one "role: content" entry per message
// whose content is not blank (blocks as text, "[image]", "[tool_use: name(input)]"
// or "[tool_result: text]"), separated by blank lines; of a longer one only
// the last kSummaryTranscriptMaxBytes bytes, cut at a character boundary.
std::string render_summary_transcript(const std::vector<types::Message>& messages);

// Stores `digest` (cut to kSessionSummaryMaxBytes plus a marker) under
// "session_<id>" and in the workspace's "memory" folder when that exists. An
// empty digest is skipped. Never fails; problems are logged.
void persist_session_summary(const memory::MemorySubstrate& memory, const types::RadurId& radur,
                             const types::SessionId& session, const std::optional<std::filesystem::path>& workspace,
                             std::string digest);

}  // namespace corvexa::kernel
