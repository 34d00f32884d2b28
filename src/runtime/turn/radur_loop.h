#pragma once

// One agent turn, from the user's message through model calls and tool
// batches to the saved session and the turn's result, in its two forms: the
// blocking turn (run_radur_loop) and the streaming turn
// (run_radur_loop_streaming), which also delivers the model's output and the
// tool results live on a bounded StreamEvent channel. Both forms run the same
// code; they differ only in how the model is called and in what is sent to
// the stream. The set-up is set_up_turn (turn_setup.h); the iterations are
// the TurnEngine's (turn_engine.h).
//
// Threading: a turn runs on the calling thread and holds its session
// exclusively until it returns; start_turn() runs one on a worker thread of
// its own. Every wait of the turn (model call, back-off, permit, tool call,
// stream send) ends when the turn's stop token fires; the turn then saves
// what it has and returns the empty "cancelled" result.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "llm/llm_driver.h"
#include "memory/memory_substrate.h"
#include "memory/session/session.h"
#include "runtime/context/context_engine.h"
#include "runtime/turn/end_turn.h"
#include "runtime/turn/end_turn_finalize.h"
#include "runtime/turn/loop_services.h"
#include "runtime/turn/loop_types.h"
#include "runtime/inputs/media_routing.h"
#include "runtime/model_call/model_call.h"
#include "runtime/inputs/web_search.h"
#include "types/config/sections/privacy.h"
#include "types/error.h"
#include "types/manifest/radur_manifest.h"
#include "types/memory/proactive_memory_contracts.h"

namespace corvexa::runtime::inputs {
class PiiFilter;
}

namespace corvexa::runtime::turn {



class TurnSignalReceiver;

// Fallbacks when neither the manifest nor the options give a value.
inline constexpr std::uint32_t kDefaultMaxIterations = 50;
inline constexpr std::uint32_t kDefaultMaxTokens = 32'768;
inline constexpr float kDefaultTemperature = 0.7F;
// Characters of a tool result shown in its stream event.
inline constexpr std::size_t kToolResultPreviewChars = 300;
// Bytes of a failed tool result kept in its warning.
inline constexpr std::size_t kToolErrorPreviewChars = 1'000;
// Capacity of a streaming turn's event channel made by start_turn.
inline constexpr std::size_t kTurnStreamCapacity = 256;

// The texts the session and the user see at the turn's fixed exits.
inline constexpr std::string_view kPleaseContinue = "Please continue.";
inline constexpr std::string_view kContentFilteredText = "[content filtered by provider]";
inline constexpr std::string_view kProviderFailureNote =
    "[System: the model provider failed and the task could not be completed. No response was produced; the provider "
    "error is recorded in the daemon log.]";

// What one turn works with. The turn borrows everything here for its length;
// the caller keeps the session, the memory and the services alive until it
// returns.
struct TurnInputs {
  const types::RadurManifest* manifest = nullptr;
  std::string user_message;
  memory::Session* session = nullptr;
  // Null only for a turn that saves nothing (incognito or fork): it then
  // recalls no stored memories and runs no context-engine upkeep.
  memory::MemorySubstrate* memory = nullptr;
  std::shared_ptr<llm::LlmDriver> driver;
  std::vector<types::ToolDefinition> available_tools;
  ToolExecutor* tools = nullptr;  // null: every tool call fails as unavailable
  std::shared_ptr<handle::KernelHandle> kernel;
  HookRegistry* hooks = nullptr;
  std::optional<std::uint64_t> context_window_tokens;
  std::optional<std::vector<types::ContentBlock>> user_content_blocks;
  // Who sent the message; empty for the kernel's own.
  TurnSender sender;
  // The daemon's `[privacy]` section; none: the manifest's "privacy"
  // metadata as its author wrote it (runtime/turn/user_message.h).
  std::optional<types::PrivacyConfig> privacy;
  // The daemon's prompt caching switch and `[prompt_cache]` section for the
  // turn's model requests; none: the manifest's metadata keys
  // "prompt_caching", "prompt_cache_strategy" and
  // "prompt_cache_ttl_hint_secs" as its author wrote them.
  std::optional<TurnPromptCache> prompt_cache;
  // The session's PII filter, whose pseudonyms hold for the whole session;
  // null: one is built for this turn from the manifest's privacy patterns.
  std::shared_ptr<const inputs::PiiFilter> pii_filter;
  // The media engine's image descriptions; null: images stay undescribed.
  inputs::ImageDescriptionService* media = nullptr;
  // The web search service; null: no web search augmentation.
  inputs::WebSearchEngine* web_search = nullptr;
  // Memory: each may be absent, and recall then goes without it.
  context::ContextEngine* context_engine = nullptr;
  types::EmbeddingDriver* embedding = nullptr;
  std::shared_ptr<types::ProactiveMemoryHooks> proactive_memory;
  std::filesystem::path artifact_dir;  // empty: default_artifact_storage_dir()
  // The folders an image-file block of the turn's model calls may be read
  // from (llm::CompletionRequest::image_roots); empty: none is read.
  std::vector<std::filesystem::path> image_roots;
  // The circuit breaker of model calls; null turns it off.
  model_call::ProviderCooldown* cooldown = &model_call::provider_cooldown();
  // The unit of model-call back-off.
  std::chrono::milliseconds backoff_unit{1000};
  // The injection channel of the agent and session; null: none.
  TurnSignalReceiver* signals = nullptr;
  // After a successful turn (the episodic row is embedded with `embedding`
  // and facts are extracted into `proactive_memory` as above): the context
  // engine's after-turn step, the phase callback, and where the extraction
  // runs (empty: a detached thread).
  AfterTurnStep context_engine_after_turn;
  PhaseCallback phase;
  DetachedSpawner spawn_detached;
  // The caller's commit for the turn's rows (see FinalizeContext); null:
  // each write commits on its own.
  memory::TurnCommit* settlement = nullptr;
};

using TurnResult = std::expected<RadurLoopResult, types::CorvexaError>;

// The blocking turn. `context` carries the stop token and the per-turn values
// the turn's tool calls see; the turn fills its identity and limits.
TurnResult run_radur_loop(TurnInputs& inputs, const LoopOptions& options, TurnContext& context);

// The streaming turn: as run_radur_loop, with the model's events, tool
// results, owner notices and the completion phase sent to `stream_tx`. A
// consumer that has gone away never fails the turn.
TurnResult run_radur_loop_streaming(TurnInputs& inputs, llm::StreamSender stream_tx, const LoopOptions& options,
                                    TurnContext& context);

// A turn running on a worker thread. Destroying it asks the turn to stop and
// waits for it, so the inputs it borrows must outlive this object.
struct RunningTurn {
  // The stream of a streaming turn; empty for a blocking one.
  llm::StreamReceiver events;
  std::future<TurnResult> result;
  // Asks the turn to stop; it then saves what it has and ends.
  void stop() { worker.request_stop(); }
  std::jthread worker;
};

// Starts a turn on a new worker thread; streaming when `streaming` is set.
RunningTurn start_turn(TurnInputs inputs, LoopOptions options, TurnContext context, bool streaming);

}  // namespace corvexa::runtime::turn
