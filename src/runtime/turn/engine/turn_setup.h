#pragma once

// The start of a turn: what it borrows for its length, and the set-up that
// pushes the user's message, builds the system prompt and the working list,
// and fixes the values every iteration reads (TurnSetup, constant for the
// rest of the turn). Runs once per turn on the turn's thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "llm/llm_driver.h"
#include "memory/session/session.h"
#include "runtime/context/context_compressor.h"
#include "runtime/context/context_engine.h"
#include "runtime/recall/memory_recall.h"
#include "runtime/turn/engine/convergence.h"
#include "runtime/turn/engine/turn_state.h"
#include "runtime/turn/loop_types.h"
#include "runtime/turn/prompt_setup.h"
#include "runtime/turn/radur_loop.h"
#include "runtime/turn/resolved_tools_cache.h"
#include "types/error.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::runtime::turn::engine {

// Borrowed for the turn: the caller keeps all of it alive until the turn
// returns.
struct TurnBorrowed {
  TurnInputs& in;
  const types::RadurManifest& manifest;
  memory::Session& session;
  const LoopOptions& opts;
  TurnContext& ctx;
  llm::StreamSender* stream = nullptr;  // null for a blocking turn

  bool streaming() const { return stream != nullptr; }
  // A fork or an incognito turn leaves no trace in the session store.
  bool saves_suppressed() const { return opts.is_fork || opts.incognito; }
  // Blocking. Saves the session unless saves are suppressed; a failure is
  // logged after `what` and handed back for the exits that fail on it.
  std::expected<void, types::CorvexaError> save(std::string_view what) const;
};

// Fixed at set-up: constant for the rest of the turn.
struct TurnSetup {
  std::string radur_id_text;
  std::string session_id_text;
  // Who sent the message, as the caller typed it, with the recall and
  // extraction scope filled: the sender's chat scope, else the channel.
  TurnSender sender;
  std::string system_prompt;
  ExperimentSelection experiment;
  recall::RecalledMemories recalled;
  std::optional<std::string> session_scope;  // the recall scope, reused by fact extraction
  std::string request_model;
  std::optional<std::uint64_t> timeout_secs;
  std::uint32_t max_iterations = kDefaultMaxIterations;
  std::uint64_t context_window = 0;
  ToolResultLimits limits;
  HarnessSettings harness;
  ConvergenceLimits convergence;
  std::filesystem::path artifact_dir;
  // The session's size once the user's message is in: where the turn's own
  // messages begin.
  std::size_t turn_start_index = 0;
  std::optional<context::CompactionConfig> compaction_config;
  context::ContextCompressor compressor{std::nullopt};  // for a turn without a context engine
};

// What set-up hands the engine: the fixed values and the state the first
// iteration starts from.
struct PreparedTurn {
  TurnSetup setup;
  WorkingList working;
  OfferedTools tools;
};

// Blocking (memory recall, image descriptions, web search, one session
// save). Sets up the turn: fills the identity and the limits of `turn.ctx`,
// pushes and saves the user's message and builds the working list. Without a
// configured provider nothing is pushed and the silent "not configured"
// result is returned instead.
std::variant<PreparedTurn, RadurLoopResult> set_up_turn(const TurnBorrowed& turn);

}  // namespace corvexa::runtime::turn::engine
