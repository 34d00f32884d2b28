#include "runtime/turn/llm_messages.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "runtime/turn/manifest_metadata.h"

namespace corvexa::runtime::turn {
namespace {

using core::log::Level;
using types::ContentBlock;
using types::Message;
using types::Role;

std::optional<std::string> non_empty_metadata_string(const types::RadurManifest& manifest, std::string_view key) {
  auto text = metadata_string(manifest, key);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The last user message and how many messages follow it.
std::optional<std::pair<Message, std::size_t>> last_user_message(std::span<const Message> messages) {
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (messages[i].role == Role::User) return std::pair{messages[i], messages.size() - 1 - i};
  }
  return std::nullopt;
}

bool has_image_blocks(const Message& m) { return m.role == Role::User && m.content.has_images(); }

struct TrimLog {
  std::string_view message;
  std::string_view label;
  Level level;
  bool with_desired;
};

constexpr TrimLog kSessionTrim{"Trimming persistent session messages", "persistent session", Level::Info, false};
constexpr TrimLog kWorkingTrim{"Trimming old messages at safe turn boundary", "working copy", Level::Warn, true};

// Cuts `messages` to its newest `window` at a safe boundary, keeping pinned
// messages from the cut-away head at the front; then repairs the result.
void trim_to_window(std::vector<Message>& messages, std::uint64_t window, const TrimLog& how,
                    const types::RadurManifest& manifest, std::string_view user_text,
                    const std::optional<std::pair<Message, std::size_t>>& last_user) {
  const std::size_t n = messages.size();
  const std::size_t wanted = n - static_cast<std::size_t>(window);
  const auto safe = context::find_safe_trim_point(messages, wanted);
  const std::size_t cut = safe && *safe != 0 ? *safe : wanted;
  std::vector<Message> rescued = types::pinned_messages(std::span<const Message>(messages).first(cut));
  if (how.with_desired) {
    core::log::event(how.level, how.message,
                     {{"radur", manifest.name},
                      {"total_messages", n},
                      {"trimming", cut},
                      {"rescued_pinned", rescued.size()},
                      {"desired", wanted}});
  } else {
    core::log::event(how.level, how.message,
                     {{"radur", manifest.name}, {"total_messages", n}, {"trimming", cut}, {"rescued_pinned", rescued.size()}});
  }
  messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(cut));
  messages.insert(messages.begin(), std::make_move_iterator(rescued.begin()), std::make_move_iterator(rescued.end()));
  messages = context::ensure_starts_with_user(context::validate_and_repair_with_stats(messages).messages);
  ensure_post_trim_minimum(messages, manifest.name, user_text, how.label, last_user);
}

void add_counter(std::uint64_t& total, std::uint64_t incoming, std::string_view overflow_warning) {
  if (total > std::numeric_limits<std::uint64_t>::max() - incoming) {
    core::log::event(Level::Warn, overflow_warning, {{"existing", total}, {"incoming", incoming}});
    total = std::numeric_limits<std::uint64_t>::max();
    return;
  }
  total += incoming;
}

}  // namespace

Message compaction_summary_message(std::string_view summary) {
  Message m;
  m.role = Role::User;
  m.content = std::string(kCompactionSummaryPrefix) + std::string(summary);
  return m;
}

PreparedMessages prepare_llm_messages(const types::RadurManifest& manifest, memory::Session& session,
                                      std::string_view user_text, const std::optional<std::string>& memory_section,
                                      std::uint64_t window, const std::optional<std::string>& compaction_summary) {
  PreparedMessages out;
  const std::size_t skip = compaction_summary ? std::min(session.compaction_cursor, session.messages.size()) : 0;
  std::vector<Message> working =
      types::without_system_messages(std::span<const Message>(session.messages).subspan(skip));

  std::string last_two_roles;  // newest first
  for (std::size_t i = working.size(), n = 0; i-- > 0 && n < 2; ++n) {
    if (n > 0) last_two_roles += ",";
    last_two_roles += types::display_name(working[i].role);
  }
  core::log::event(Level::Debug, "Pre-repair message snapshot (prepare_llm_messages)",
                   {{"radur", manifest.name},
                    {"session_id", session.id.to_string()},
                    {"msg_count", working.size()},
                    {"last_two_roles", last_two_roles}});

  if (session.last_repaired_generation != session.messages_generation) {
    context::RepairedHistory repaired = context::validate_and_repair_with_stats(working);
    working = std::move(repaired.messages);
    out.stats = repaired.stats;
    session.last_repaired_generation = session.messages_generation;
  }

  const auto session_last_user = last_user_message(session.messages);
  const auto working_last_user = last_user_message(working);
  bool session_trimmed = false;
  if (std::min(session.compaction_cursor, session.messages.size()) == 0 && session.messages.size() > window) {
    trim_to_window(session.messages, window, kSessionTrim, manifest, user_text, session_last_user);
    session_trimmed = true;
  }
  if (working.size() > window) trim_to_window(working, window, kWorkingTrim, manifest, user_text, working_last_user);

  out.turn_start_index = session.messages.empty() ? 0 : session.messages.size() - 1;

  if (memory_section) out.injections.head.push_back(Message::user(std::string(kMemorySectionHeader) + *memory_section));
  if (auto canonical = non_empty_metadata_string(manifest, kCanonicalContextMsgKey)) {
    out.injections.head.push_back(Message::user(std::move(*canonical)));
  }
  working.insert(working.begin(), out.injections.head.begin(), out.injections.head.end());
  if (compaction_summary && skip != 0) {
    working.insert(working.begin() + static_cast<std::ptrdiff_t>(out.injections.head.size()),
                   compaction_summary_message(*compaction_summary));
  }
  if (auto now = non_empty_metadata_string(manifest, kCurrentTimeMsgKey)) {
    out.injections.current_time = Message::user(std::move(*now));
    working.push_back(*out.injections.current_time);
  }

  (void)strip_prior_image_data(working);
  const bool session_stripped = strip_prior_image_data(session.messages);
  if (session_trimmed || session_stripped) session.mark_messages_changed();
  out.messages = std::move(working);
  return out;
}

void log_repair_stats(const types::RadurManifest& manifest, const memory::Session& session, const context::RepairStats& s) {
  if (!s.any()) return;
  core::log::event(Level::Info, "Session repair applied fixes before LLM call",
                   {{"radur", manifest.name},
                    {"session_id", session.id.to_string()},
                    {"orphaned", s.orphaned_results_removed},
                    {"empty", s.empty_messages_removed},
                    {"merged", s.messages_merged},
                    {"reordered", s.results_reordered},
                    {"synthetic", s.synthetic_results_inserted},
                    {"duplicates", s.duplicates_removed},
                    {"rescued", s.misplaced_results_rescued},
                    {"positional_synthetic", s.positional_synthetic_inserted}});
}

void accumulate_token_usage(llm::TokenUsage& total, const llm::TokenUsage& usage) {
  add_counter(total.input_tokens, usage.input_tokens, "input_tokens overflow, clamping to u64::MAX");
  add_counter(total.output_tokens, usage.output_tokens, "output_tokens overflow, clamping to u64::MAX");
  add_counter(total.cache_creation_input_tokens, usage.cache_creation_input_tokens,
              "cache_creation_input_tokens overflow, clamping to u64::MAX");
  add_counter(total.cache_read_input_tokens, usage.cache_read_input_tokens,
              "cache_read_input_tokens overflow, clamping to u64::MAX");
}

void push_accumulated_text(std::string& buffer, std::string_view text) {
  if (buffer.ends_with(kAccumulatedTextCappedMarker)) return;
  const std::string_view separator = buffer.empty() ? "" : "\n\n";
  if (buffer.size() + separator.size() + text.size() <= kAccumulatedTextCap) {
    buffer.append(separator).append(text);
    return;
  }
  core::log::event(Level::Warn,
                   "accumulated_text fallback buffer cap reached; the overflowing intermediate text is truncated to "
                   "fit and further text for this loop will be dropped (existing buffer is preserved for the "
                   "empty-response fallback)",
                   {{"current_bytes", buffer.size()}, {"incoming_bytes", text.size()}, {"cap_bytes", kAccumulatedTextCap}});
  const std::size_t used = buffer.size() + separator.size() + kAccumulatedTextCappedMarker.size();
  const std::size_t room = used < kAccumulatedTextCap ? kAccumulatedTextCap - used : 0;
  bool appended = false;
  if (room > 0) {
    const std::size_t keep = core::utf8_floor_boundary(text, room);
    if (keep > 0) {
      buffer.append(separator).append(text.substr(0, keep));
      appended = true;
    }
  }
  const std::size_t limit = kAccumulatedTextCap - kAccumulatedTextCappedMarker.size();
  if (!appended && buffer.size() > limit) buffer.resize(core::utf8_floor_boundary(buffer, limit));
  buffer.append(kAccumulatedTextCappedMarker);
}

void ensure_post_trim_minimum(std::vector<Message>& messages, std::string_view radur_name, std::string_view user_text,
                              std::string_view history_label,
                              const std::optional<std::pair<Message, std::size_t>>& last_user) {
  if (last_user) {
    const std::size_t distance = last_user->second;
    if (distance < messages.size() && messages[messages.size() - 1 - distance].role == Role::User) return;
  } else if (messages.size() > 1 &&
             std::any_of(messages.begin(), messages.end(), [](const Message& m) { return m.role == Role::User; })) {
    return;
  }
  if (last_user && messages.size() > 1) {
    std::size_t insert_at = messages.size();
    while (insert_at > 0 && (context::is_tool_result_only(messages[insert_at - 1]) || context::has_tool_call(messages[insert_at - 1]))) {
      --insert_at;
    }
    core::log::event(Level::Warn, "Trim dropped the current-turn user message — re-inserting the task",
                     {{"radur", radur_name},
                      {"history", history_label},
                      {"remaining", messages.size()},
                      {"insert_at", insert_at}});
    messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(insert_at), last_user->first);
    return;
  }
  core::log::event(Level::Warn, "Trim + repair left too few messages, synthesizing minimal conversation",
                   {{"radur", radur_name}, {"history", history_label}, {"remaining", messages.size()}});
  std::erase_if(messages, [](const Message& m) { return m.role != Role::System; });
  messages.push_back(last_user ? last_user->first : Message::user(std::string(user_text)));
}

bool strip_prior_image_data(std::vector<Message>& messages) {
  std::optional<std::size_t> current;
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (has_image_blocks(messages[i])) {
      current = i;
      break;
    }
  }
  bool changed = false;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (current && i == *current) continue;
    changed = messages[i].content.strip_images() || changed;
  }
  return changed;
}

}  // namespace corvexa::runtime::turn
