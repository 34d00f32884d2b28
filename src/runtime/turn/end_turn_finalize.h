#pragma once

// The end of a turn that has its final text: the reply appended to the
// session, old silent turns pruned, the model routing recorded, the session
// saved, the episodic memory written, the context engine, the phase callback
// and the hooks told, proactive fact extraction started in the background,
// and the turn's result built. Also the result of the silent and no-reply
// exits. Both turn forms call these; the streaming flag changes only log
// wording and the memory log context.
//
// Runs on the turn's thread, which holds the session exclusively; the
// extraction task owns copies of everything it needs and outlives the turn.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/memory_substrate.h"
#include "memory/session/session.h"
#include "memory/db/turn_commit.h"
#include "types/memory/proactive_memory_contracts.h"
#include "runtime/turn/loop_services.h"
#include "runtime/turn/loop_types.h"
#include "runtime/turn/reply_directives.h"
#include "types/error.h"
#include "types/manifest/radur_manifest.h"
#include "types/memory/proactive_memory_contracts.h"

namespace corvexa::runtime::turn {

// A turn with at least this many decision traces is a complex task.
inline constexpr std::size_t kComplexTaskTraces = 5;
// Messages at the end of a session that pruning of silent turns never looks at.
inline constexpr std::uint64_t kDefaultHeartbeatKeepRecent = 10;
// The phase the phase callback receives when a turn has ended.
inline constexpr std::string_view kTurnDonePhase = "done";

// Tells the caller which phase a turn is in.
using PhaseCallback = std::function<void(std::string_view phase)>;
// The context engine's step after a turn: the agent id and the working list.
using AfterTurnStep = std::function<std::expected<void, std::string>(std::string_view radur_id,
                                                                     const std::vector<types::Message>& messages)>;
// Runs work that must not hold up the turn; null runs it on a detached thread.
using DetachedSpawner = std::function<void(std::function<void()>)>;

// What finalisation borrows from the turn.
struct FinalizeContext {
  const types::RadurManifest* manifest = nullptr;
  memory::Session* session = nullptr;
  memory::MemorySubstrate* memory = nullptr;
  types::EmbeddingDriver* embedder = nullptr;
  AfterTurnStep after_turn;  // empty: no context engine
  PhaseCallback phase;       // empty: none
  // From gated_proactive_memory_for_memorize; null: no extraction.
  std::shared_ptr<types::ProactiveMemoryHooks> proactive_memorize;
  DetachedSpawner spawn;
  HookRegistry* hooks = nullptr;
  std::string_view radur_id;
  std::string_view user_message;
  const std::vector<types::Message>* llm_messages = nullptr;
  std::optional<std::string> sender_user_id;
  std::optional<std::string> chat_scope;
  std::optional<std::string> session_scope;
  const LoopOptions* options = nullptr;
  bool streaming = false;
  // The owner's one commit for the turn, opened before the reply is saved so
  // that the reply, its memory and what the owner adds after the loop are
  // written together; null: each write commits on its own.
  memory::TurnCommit* settlement = nullptr;
};

// The result values the turn hands over; moved into the result.
struct FinalizeEndTurnResultData {
  std::string final_text;
  std::vector<types::DecisionTrace> decision_traces;
  std::vector<std::string> memories_saved;
  std::vector<std::string> memories_used;
  std::vector<MemoryConflictText> memory_conflicts;
  ReplyDirectives directives;
  std::optional<std::string> owner_notice;
  std::optional<std::string> last_provider;
  std::optional<std::string> last_model;
  llm::TokenUsage usage;
  std::size_t turn_start_index = 0;
  std::uint32_t iteration = 0;
};

// Finalises a successful turn. Fails only when the session save fails (a
// memory error); the reply then stays in the in-memory session.
std::expected<RadurLoopResult, types::CorvexaError> finalize_successful_end_turn(const FinalizeContext& context,
                                                                                 FinalizeEndTurnResultData data);

// What pruning removed: in all, and before the turn's first message.
struct PrunedTurns {
  std::size_t removed = 0;
  std::size_t removed_before_turn_start = 0;
};

// Removes silent assistant turns ("NO_REPLY" answers made of one text) older
// than the last `keep` messages, moving `turn_start_index` back by those
// removed before it (then capped at the new length). When anything was
// removed the session's messages generation advances.
PrunedTurns prune_heartbeat_turns_tracking_boundary(memory::Session& session, std::uint64_t keep,
                                                   std::size_t& turn_start_index);

// A failed session save as the memory error the turn ends with.
types::CorvexaError as_memory_error(types::CorvexaError error);

// The result of the silent and no-reply exits: an empty, silent reply when
// silent replies are allowed, else the apology text, not silent.
RadurLoopResult build_turn_end_result(bool silent_allowed, const llm::TokenUsage& usage, std::uint32_t iterations,
                                      ReplyDirectives directives, std::vector<types::DecisionTrace> decision_traces,
                                      std::vector<std::string> memories_used, std::size_t turn_start_index);

}  // namespace corvexa::runtime::turn
