#pragma once

// What a successful turn leaves in memory: one episodic row of the exchange
// ("[Past exchange]", the user's words, the agent's reply), cleaned of chat
// envelopes and fitted into the store's character budget, stored with its
// embedding when one can be made; and the gate that decides whether the
// proactive store extracts facts from the turn. Nothing here fails a turn:
// every store or embedding error is logged and dropped.
//
// Runs on the turn's thread; the embedding and the store calls are made one
// after another. The pure helpers are safe from any thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "memory/memory_substrate.h"
#include "types/memory/proactive_memory_contracts.h"
#include "runtime/turn/loop_types.h"
#include "types/identity/radur.h"
#include "types/manifest/radur_manifest.h"
#include "types/memory/proactive_memory.h"
#include "types/memory/proactive_memory_contracts.h"

namespace corvexa::runtime::recall {

// Appended to a half that was cut: "… [truncated]".
inline constexpr std::string_view kTruncationMarker = "\u2026 [truncated]";
// The scope of the episodic rows.
inline constexpr std::string_view kEpisodicScope = "episodic";

// The store through which the turn starts fact extraction, or null when
// there is none, the agent may not write its own memory, or its overrides
// (else the store's configuration) turn automatic memorising off.
std::shared_ptr<types::ProactiveMemoryHooks> gated_proactive_memory_for_memorize(
    const types::RadurManifest& manifest, std::shared_ptr<types::ProactiveMemoryHooks> store,
    const types::ProactiveMemoryConfig& store_config);

// The text without the envelope lines of chat channels ("[Group message from
// ...", "[Forwarded]", ...), trimmed; nothing when no text is left.
std::optional<std::string> sanitize_for_memory(std::string_view text);

// The first `max_chars` characters and kTruncationMarker when the text is
// longer; otherwise the text.
std::string truncate_to_chars(std::string_view text, std::size_t max_chars);

// Both halves fitted into `budget` characters (0: no cap), the reply keeping
// at least half of the budget when both are long.
std::pair<std::string, std::string> budget_interaction_halves(std::string_view user, std::string_view reply,
                                                              std::size_t budget);

// Stores `content` as the agent's episodic row, with its embedding when the
// driver gives one (falling back to a plain row when embedding fails).
// Failures are logged with the turn form ("streaming" or "non_streaming").
void remember_interaction_best_effort(memory::MemorySubstrate& memory, types::EmbeddingDriver* embedder,
                                      const types::RadurId& agent, std::string_view content, bool streaming,
                                      std::optional<std::string_view> peer_id,
                                      std::optional<std::string_view> chat_scope,
                                      std::optional<std::string_view> session_scope);

// What the episodic write of one turn reads; everything is borrowed.
struct EpisodicWrite {
  const turn::LoopOptions* options = nullptr;
  const types::RadurManifest* manifest = nullptr;
  std::string_view user_message;
  std::string_view reply;
  memory::MemorySubstrate* memory = nullptr;
  types::EmbeddingDriver* embedder = nullptr;  // null: rows are stored without a vector
  types::RadurId agent;
  std::optional<std::string_view> peer_id;
  std::optional<std::string_view> chat_scope;
  std::optional<std::string_view> session_scope;
  bool streaming = false;
};

// The episodic row of one turn. Skipped on a fork or an incognito turn, when
// the agent may not write its own memory, and when either half cleans to
// nothing.
void write_episodic_memory(const EpisodicWrite& write);

}  // namespace corvexa::runtime::recall
