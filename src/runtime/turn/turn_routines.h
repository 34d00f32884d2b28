#pragma once

// Small routines shared by both forms of an agent turn: per-agent settings
// (prompt mode, context and history windows), the model id a provider
// expects, best-effort hooks, the automation marker, images hidden from
// text-only models, step spans, the text of a token-limited reply, the
// completion signal on the stream and the last repair before a save. None of
// them fails; all may be called from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "llm/completion.h"
#include "llm/llm_driver.h"
#include "memory/session/session.h"
#include "runtime/turn/loop_services.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::runtime::turn {

// Largest context window a turn plans for, and the one assumed when neither
// the manifest nor the caller knows it.
inline constexpr std::uint64_t kMaxContextWindow = 131'072;
inline constexpr std::uint64_t kFallbackContextWindow = 8'192;
// History window in messages: default, floor and ceiling.
inline constexpr std::uint64_t kDefaultMaxHistory = 60;
inline constexpr std::uint64_t kMinMaxHistory = 4;
inline constexpr std::uint64_t kMaxMaxHistory = 500;
inline constexpr std::string_view kPartialResponseText = "[Partial response — token limit reached with no text output.]";
inline constexpr std::string_view kResponseCompletePhase = "response_complete";

// The manifest metadata "stable_prefix_mode" as a JSON boolean; false otherwise.
bool stable_prefix_mode_enabled(const types::RadurManifest& manifest);

// The manifest's window when set and not 0, else the known window, else
// kFallbackContextWindow (with a warning); at most kMaxContextWindow.
std::uint64_t resolve_effective_context_window(std::optional<std::uint64_t> manifest_window,
                                               std::optional<std::uint64_t> known_window);

// The model id to send: a leading "<provider>/" or "<provider>:" removed, and
// for providers that need organisation-qualified ids a bare id given the
// organisation its family belongs to.
std::string strip_provider_prefix(std::string_view model, std::string_view provider);

// The manifest's history window, else the override, else 60; clamped to
// [4, 500] with a warning.
std::uint64_t resolve_max_history(const types::RadurManifest& manifest, std::optional<std::uint64_t> override_value);

// Fires the hook when there is a registry; a failure is logged and dropped.
void fire_hook_best_effort(HookRegistry* hooks, const HookContext& context);

// "[Scheduled trigger]\n" for "cron", "[Autonomous trigger]\n" for
// "autonomous", nothing otherwise.
std::optional<std::string_view> build_automation_marker_prefix(const std::optional<std::string>& sender_channel);

// Every image and image-file block replaced by a placeholder naming `model`.
std::vector<types::Message> redact_images_for_text_only(std::vector<types::Message> messages, std::string_view model);

// Step spans for an optional listener.
struct StepEmit {
  // A model-call span ("llm", labelled with the model) when tokens are given,
  // else a "thinking" span.
  static void emit_span(StepListener* listener, std::string_view session_id, std::string_view label,
                        std::chrono::sys_time<std::chrono::nanoseconds> started_at,
                        std::optional<std::uint64_t> input_tokens, std::optional<std::uint64_t> output_tokens,
                        std::optional<std::string> payload = std::nullopt,
                        std::optional<std::string> child_session_id = std::nullopt);
};

// The response's text, or kPartialResponseText when it is blank.
std::string max_tokens_response_text(const llm::CompletionResponse& response);

// Sends the "response_complete" phase, waiting for room; a closed channel or
// a fired stop is ignored.
void signal_response_complete(llm::StreamSender& consumer, const std::stop_token& stop);

// Rewrites the session's history before a save, advancing its generation and
// recording it as the repair generation.
void repair_session_before_save(memory::Session& session, std::string_view radur_id, std::string_view reason);

}  // namespace corvexa::runtime::turn
