/*
 * Decides whether an exchange may feed long-term memory and stores it as one episodic text.
 * write_episodic_memory checks the options and the capability, cleans both sides with
 * sanitize_for_memory, fits them into the store's character budget and passes the joined text to
 * remember_interaction_best_effort. gated_proactive_memory_for_memorize is a separate gate that
 * hands back the extraction hooks or null. Storage and embedding failures end as log warnings and
 * are not returned to the caller.
 */
#include "runtime/recall/memory_after_turn.h"

#include <array>
#include <span>

#include <fmt/core.h>

#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"

namespace corvexa::runtime::recall {
namespace {

using core::log::Level;

// Matched at the start of a line, after any indent; the whole line is then dropped, including text
// that follows the marker.
constexpr std::array<std::string_view, 4> kEnvelopePrefixes = {"[Group message from ", "[In risposta a:",
                                                                "[Replying to:", "[Stranger from "};
// These must be the entire trimmed line: "[User]" is dropped, "[User] hello" is kept.
constexpr std::array<std::string_view, 3> kEnvelopeLines = {"[Forwarded]", "[Stranger]", "[User]"};

// `text` without its leading white space.
std::string_view trim_start(std::string_view text) {
  const std::string_view both = core::trim_white_space(text);
  // The trimmed view lies inside `text`, so the pointer difference is the number of leading white
  // space bytes: "  ab " gives offset 2 and "ab ". An empty view returns early, since its pointer
  // need not lie in `text`.
  return both.empty() ? both : text.substr(static_cast<std::size_t>(both.data() - text.data()));
}

bool is_envelope_line(std::string_view line) {
  const std::string_view start_trimmed = trim_start(line);
  for (std::string_view prefix : kEnvelopePrefixes) {
    if (start_trimmed.starts_with(prefix)) return true;
  }
  const std::string_view trimmed = core::trim_white_space(line);
  for (std::string_view exact : kEnvelopeLines) {
    if (trimmed == exact) return true;
  }
  return false;
}

std::string_view remember_context(bool streaming) { return streaming ? "streaming" : "non_streaming"; }

void warn_failure(std::string_view message, std::string_view error, bool streaming) {
  core::log::event(Level::Warn, message, {{"error", error}, {"remember_context", remember_context(streaming)}});
}

}  // namespace

// Returns `store` when extraction may run and null otherwise. The capability check comes before
// the overrides, so no override can grant what the manifest's capabilities withhold.
std::shared_ptr<types::ProactiveMemoryHooks> gated_proactive_memory_for_memorize(
    const types::RadurManifest& manifest, std::shared_ptr<types::ProactiveMemoryHooks> store,
    const types::ProactiveMemoryConfig& store_config) {
  if (!store) return nullptr;
  if (!manifest.capabilities.allows_own_memory_write()) {
    core::log::event(Level::Debug,
                     "capabilities.memory_write grants no scope over this agent's own memory; skipping proactive "
                     "memory extraction",
                     {{"radur", manifest.name}});
    return nullptr;
  }
  const types::ProactiveMemoryOverrides& overrides = manifest.proactive_memory;
  // Without overrides the hooks are returned as they are, and `store_config` is not consulted.
  if (overrides.is_empty()) return store;
  bool enabled = false;
  // Only an explicit false stops here; unset and true both go on. An override of auto_memorize
  // then decides alone, even if the store's own setting is off; without one, both store flags must
  // be on.
  if (overrides.enabled != std::optional<bool>(false)) {
    enabled = overrides.auto_memorize ? *overrides.auto_memorize
                                      : store_config.enabled && store_config.auto_memorize;
  }
  if (enabled) return store;
  core::log::event(Level::Debug, "Per-agent override disables auto_memorize; skipping proactive memory extraction",
                   {{"radur", manifest.name}});
  return nullptr;
}

std::optional<std::string> sanitize_for_memory(std::string_view text) {
  // Each envelope marker begins with "[", so text without one needs no line scan. A new marker
  // that starts differently would be missed by this shortcut.
  if (text.find('[') == std::string_view::npos) {
    const std::string_view trimmed = core::trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  std::string kept;
  kept.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t feed = text.find('\n', pos);
    // The line keeps its line feed, so kept lines join up unchanged; a last line without one ends
    // at the text's end.
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    const std::string_view line = text.substr(pos, end - pos);
    if (!is_envelope_line(line)) kept += line;
    pos = end;
  }
  const std::string_view trimmed = core::trim_white_space(kept);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string truncate_to_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes are not counted, so a cut falls only where a new character begins.
    // With a limit of 2, "añb" becomes "añ" plus the marker, which comes on top of the limit.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) return fmt::format("{}{}", text.substr(0, i), kTruncationMarker);
    ++chars;
  }
  return std::string(text);
}

std::pair<std::string, std::string> budget_interaction_halves(std::string_view user, std::string_view reply,
                                                              std::size_t budget) {
  const std::size_t u = core::char_count(user);
  const std::size_t r = core::char_count(reply);
  // A budget of 0 means no limit.
  if (budget == 0 || u + r <= budget) return {std::string(user), std::string(reply)};
  // Space one side leaves unused goes to the other. With a budget of 100, lengths 30 and 200
  // become 30 and 70, 90 and 20 become 80 and 20, and 80 and 90 become 50 each. The user side gets
  // the extra character of an odd budget.
  const std::size_t half = budget / 2;
  if (u <= half) return {std::string(user), truncate_to_chars(reply, budget - u)};
  if (r > half) return {truncate_to_chars(user, budget - half), truncate_to_chars(reply, half)};
  return {truncate_to_chars(user, budget - r), std::string(reply)};
}

void remember_interaction_best_effort(memory::MemorySubstrate& memory, types::EmbeddingDriver* embedder,
                                      const types::RadurId& agent, std::string_view content, bool streaming,
                                      std::optional<std::string_view> peer_id,
                                      std::optional<std::string_view> chat_scope,
                                      std::optional<std::string_view> session_scope) {
  types::MemoryMetadata metadata;
  if (chat_scope && !chat_scope->empty()) metadata["chat_scope"] = std::string(*chat_scope);
  if (session_scope) {
    if (const std::string_view scope = core::trim_white_space(*session_scope); !scope.empty()) {
      metadata["session_scope"] = std::string(scope);
    }
  }
  const auto source = types::MemorySource::Conversation;
  if (embedder) {
    auto embedding = embedder->embed_one(content);
    if (embedding) {
      auto stored = memory.remember_with_embedding(agent, content, source, kEpisodicScope, metadata, peer_id,
                                                   std::span<const float>(*embedding));
      if (!stored) warn_failure("Failed to persist episodic memory with embedding", stored.error().display(), streaming);
      // Ends here even if storing failed; the plain write below is only for a failed embedding.
      return;
    }
    warn_failure("Embedding for remember failed; falling back to plain memory", embedding.error().display(), streaming);
    auto stored = memory.remember(agent, content, source, kEpisodicScope, metadata, peer_id);
    if (!stored) {
      warn_failure("Failed to persist episodic memory after embedding fallback", stored.error().display(), streaming);
    }
    return;
  }
  auto stored = memory.remember(agent, content, source, kEpisodicScope, metadata, peer_id);
  if (!stored) warn_failure("Failed to persist episodic memory", stored.error().display(), streaming);
}

// The options, manifest and memory pointers must be set; a null embedder is allowed and leads to a
// plain write.
void write_episodic_memory(const EpisodicWrite& write) {
  if (write.options->is_fork || write.options->incognito) return;
  if (!write.manifest->capabilities.allows_own_memory_write()) {
    core::log::event(Level::Debug,
                     "capabilities.memory_write grants no scope over this agent's own memory; skipping the per-turn "
                     "episodic write",
                     {{"radur", write.manifest->name}});
    return;
  }
  const auto user = sanitize_for_memory(write.user_message);
  const auto reply = sanitize_for_memory(write.reply);
  // Both sides must have text left after cleaning, so half an exchange is never stored.
  if (!user || !reply) return;
  const auto [user_half, reply_half] = budget_interaction_halves(*user, *reply, write.memory->max_episodic_chars());
  // The labels are added after budgeting and are not counted in it.
  const std::string content = fmt::format("[Past exchange]\nThem: {}\nYou: {}", user_half, reply_half);
  remember_interaction_best_effort(*write.memory, write.embedder, write.agent, content, write.streaming,
                                   write.peer_id, write.chat_scope, write.session_scope);
}

}  // namespace corvexa::runtime::recall
