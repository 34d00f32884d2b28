#pragma once

// The prompt side of a turn's set-up: whether the agent is enrolled in a
// running prompt experiment and which variant this session gets, the turn's
// system prompt (the manifest's prompt, tracked as a prompt version and
// possibly replaced by the variant's, with the memory section and the fixed
// instruction blocks), and the sender tag put in front of the user's
// message on shared channels. Called once per turn on the turn's thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "memory/session/session.h"
#include "runtime/prompt/prompt_sections.h"
#include "runtime/handle/prompt_store.h"
#include "runtime/turn/loop_types.h"
#include "types/manifest/radur_manifest.h"
#include "types/memory/memory.h"
#include "types/prompt/prompt_records.h"

namespace corvexa::runtime::turn {

inline constexpr std::string_view kMemoryToolsBlock =
    "## Memory\n- When the user asks about something from a previous conversation, Always call memory_list first to "
    "identify relevant memory keys.\n- Based on the list, use memory_recall with specific keys to fetch necessary "
    "details.\n- Store important preferences, decisions, and context with memory_store for future use.";
inline constexpr std::string_view kFileReceiptsBlock =
    "## File receipts\n- Check the file receipts in context before re-reading a file.\n- A `fresh` receipt means the "
    "file is unchanged (rely on it); a `may be stale` receipt means the file changed (verify before relying).";
inline constexpr std::string_view kLanguageInstruction =
    "\n\nIMPORTANT: Always use the same language as the user's message for both your thinking process and your "
    "response.";
// Characters of a sender label, spaces between words included.
inline constexpr std::size_t kMaxSenderLabelChars = 64;

struct ExperimentSelection {
  std::optional<ExperimentContext> context;
  std::optional<types::PromptExperiment> experiment;  // without a context when it has no variants
};

// The agent's running experiment and the variant of this session: the
// session id (big-endian, modulo 100) walked against the traffic split, the
// first variant when the split runs out, the last when it names more
// variants than exist. Nothing without a kernel, without a running
// experiment, or when the lookup failed (logged).
ExperimentSelection select_running_experiment(const types::RadurManifest& manifest, const memory::Session& session,
                                              handle::PromptStore* kernel, bool streaming);

struct PromptSetup {
  std::string system_prompt;
  // Only in stable-prefix mode, when memories were recalled: sent as a
  // message so the system prompt stays the same from turn to turn.
  std::optional<std::string> memory_section;
};

struct PromptSetupInputs {
  std::span<const types::MemoryFragment> memories;
  handle::PromptStore* kernel = nullptr;
  const ExperimentSelection* experiment = nullptr;
  const types::RadurManifest* manifest = nullptr;
  const memory::Session* session = nullptr;
  std::optional<std::uint8_t> memory_budget_pct;
  bool stable_prefix_mode = false;
  bool streaming = false;
  // Whether the turn offers the key-value memory tools the memory block
  // tells the model to call; without them recalled memories come alone.
  bool memory_tools_offered = true;
};

// Bytes of a session's seeded context carried into its system prompt.
inline constexpr std::size_t kMaxSeededContextBytes = 32'768;

// The context a fresh session was seeded with (the configured context blocks
// and the reset prompt, which the kernel appends as system messages before
// the first user message): the non-empty texts of the system messages the
// session opens with, in order, joined by blank lines and cut to
// kMaxSeededContextBytes on a character boundary. None when the session opens
// with any other message or is empty. The model's message list leaves system
// messages out, so this is the way the seeded context reaches the model.
std::optional<std::string> seeded_session_context(const memory::Session& session);

// The turn's system prompt: the session's seeded context first, then the
// manifest's prompt (or the experiment variant's) with the memory section and
// the fixed instruction blocks. Prompt-store failures are logged and skipped.
PromptSetup build_prompt_setup(const PromptSetupInputs& in);

// "[label]: " for the sender of a message on a shared channel (the display
// name, else the user id, sanitised); none on the system channels or when
// nothing names the sender.
std::optional<std::string> build_sender_prefix(const TurnSender& sender);

// "cron", "autonomous" and "webui", in any ASCII case and with blanks around.
bool is_reserved_system_channel(std::string_view channel);

}  // namespace corvexa::runtime::turn
