#pragma once

// What memory contributes to a turn before its first model call: the
// fragments recalled for the user's message (from the context engine, the
// semantic store by vector or by text, and the proactive store's automatic
// retrieval), their texts, and a section of file receipts for the files the
// message mentions. Every source is best effort: a failure is logged and the
// turn goes on without it. The gates decide which proactive stores an agent
// may consult. Runs on the turn's thread; only the receipt recall runs
// under a time limit, on a helper thread it abandons when the limit passes.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/memory_substrate.h"
#include "memory/session/session.h"
#include "runtime/context/context_engine.h"
#include "runtime/handle/memory_access.h"
#include "types/manifest/radur_manifest.h"
#include "types/memory/memory.h"
#include "types/memory/proactive_memory_contracts.h"

namespace corvexa::runtime::recall {

// Every semantic recall asks for this many fragments, then keeps at most
// the caps below by kind.
inline constexpr std::size_t kRecallLimit = 120;
inline constexpr std::size_t kMaxRawDialogueFragments = 5;
inline constexpr std::size_t kMaxOtherFragments = 25;
inline constexpr std::string_view kProactiveNamespace = "proactive";
inline constexpr std::chrono::milliseconds kMinReceiptRecallTime{50};
inline constexpr std::chrono::milliseconds kFileStatusTimeLimit{50};

struct RecalledMemories {
  std::vector<types::MemoryFragment> memories;
  std::vector<std::string> memory_texts;  // each memory's content, same order
  std::optional<std::string> receipts_section;
};

using ProactiveStore = std::shared_ptr<types::ProactiveMemoryHooks>;

// The session's id as the recall scope when session-scoped recall is on (the
// agent's override, else the store's setting); none without a store.
std::optional<std::string> session_recall_scope(std::optional<bool> session_scoped_override,
                                                const memory::Session& session, const ProactiveStore& store);

// The store when the agent may have proactive memories retrieved, else none.
ProactiveStore gated_proactive_memory_for_retrieve(const types::RadurManifest& manifest, const ProactiveStore& store);
// The store when the agent may have file receipts recalled, else none.
ProactiveStore gated_proactive_memory_for_receipts(const types::RadurManifest& manifest, const ProactiveStore& store);

// A proactive item as a recalled fragment of `radur_id`.
types::MemoryFragment proactive_item_to_fragment(const types::MemoryItem& item, types::RadurId radur_id);

// What one recall works with; everything is borrowed for the call.
struct RecallInputs {
  context::ContextEngine* context_engine = nullptr;
  types::EmbeddingDriver* embedding = nullptr;
  memory::MemorySubstrate* memory = nullptr;  // none: no semantic recall
  const memory::Session* session = nullptr;
  std::string_view user_message;
  std::string_view radur_name;
  std::optional<std::string> peer_id;
  std::optional<std::string> sender_channel;
  std::optional<std::string> chat_scope;
  std::optional<std::string> session_scope;
  ProactiveStore retrieve_store;
  ProactiveStore receipts_store;
  handle::MemoryAccess* kernel = nullptr;
  bool is_fork = false;
  bool may_read_own_memory = true;
  bool stable_prefix_mode = false;
  bool streaming = false;
};

// Recalls the turn's memories. Never fails.
RecalledMemories setup_recalled_memories(const RecallInputs& in);

}  // namespace corvexa::runtime::recall
