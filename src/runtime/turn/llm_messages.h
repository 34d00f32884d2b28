#pragma once

// The list of messages a turn sends with every model call, and the small
// running records that grow with each response: the user message stored with
// its prefix, the history cut to its window at safe boundaries (the stored
// session and the working copy alike) with the turn's injected context
// around it, the token totals and the fallback text of intermediate replies.
// Plain functions on values the caller owns; none fails.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "llm/completion.h"
#include "memory/session/session.h"
#include "runtime/context/session_repair.h"
#include "types/manifest/radur_manifest.h"
#include "types/message/message.h"

namespace corvexa::runtime::turn {

inline constexpr std::string_view kCompactionSummaryPrefix =
    "[Context compaction summary] Earlier conversation turns were summarised to preserve context space. Summary of "
    "removed messages: ";
inline constexpr std::string_view kMemorySectionHeader = "[System context — what you know about this person]\n";
// The fallback text buffer of one turn never grows past this many bytes.
inline constexpr std::size_t kAccumulatedTextCap = 65'536;
inline constexpr std::string_view kAccumulatedTextCappedMarker = " [accumulated_text capped]";

// The messages a turn puts into every model call but never into the session,
// so that they can be taken out again when the working list becomes history.
struct TurnInjections {
  std::optional<types::Message> current_time;
  std::vector<types::Message> head;  // in order, at the front of the list
};

struct PreparedMessages {
  TurnInjections injections;
  std::vector<types::Message> messages;  // what the model is sent
  // The session position of the current user message (0 for an empty session).
  std::size_t turn_start_index = 0;
  context::RepairStats stats;
};

// The user-role, unpinned, untimed message that stands for a compacted head.
types::Message compaction_summary_message(std::string_view summary);

// The working list of a turn built from the session: the messages a compaction
// summary covers and system messages left out, repaired once per change of
// the stored history, both the session and the copy cut to `window` messages
// at a safe boundary (pinned messages kept), then the memory section, the
// manifest's canonical context, the summary and the current-time message
// around it, and old image data stripped. May change the session.
PreparedMessages prepare_llm_messages(const types::RadurManifest& manifest, memory::Session& session,
                                      std::string_view user_text, const std::optional<std::string>& memory_section,
                                      std::uint64_t window, const std::optional<std::string>& compaction_summary);

// Logs the counters when the repair fixed anything.
void log_repair_stats(const types::RadurManifest& manifest, const memory::Session& session, const context::RepairStats& stats);

// Adds a response's usage to the turn's total; a counter that would pass the
// 64-bit maximum stays there, with a warning.
void accumulate_token_usage(llm::TokenUsage& total, const llm::TokenUsage& usage);

// Keeps intermediate text for an empty final reply, at most
// kAccumulatedTextCap bytes: the overflowing text is cut to fit, the marker
// appended, and later text of the turn dropped.
void push_accumulated_text(std::string& buffer, std::string_view text);

// After a trim: puts the current turn's user message back before the trailing
// tool exchange when the trim lost it, or rebuilds a minimal conversation
// when too little is left. `last_user` is that message with the number of
// messages that followed it before the trim.
void ensure_post_trim_minimum(std::vector<types::Message>& messages, std::string_view radur_name,
                              std::string_view user_text, std::string_view history_label,
                              const std::optional<std::pair<types::Message, std::size_t>>& last_user);

// Removes image data from every message except the latest user message with
// images; true when anything changed.
bool strip_prior_image_data(std::vector<types::Message>& messages);

}  // namespace corvexa::runtime::turn
