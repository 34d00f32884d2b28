/*
 * Turns conversation messages into stored memories and fetches them back for later turns. On the
 * write path auto_memorize and add pass messages to the extractor, and every candidate they keep
 * goes through add_with_decision, which looks up similar rows, asks the extractor what to do and
 * then inserts, rewrites or skips; eviction and relation storage follow. On the read path
 * auto_retrieve and search share recall_by_meaning, which embeds the query if it can and otherwise
 * leaves recall to the text. Errors travel as std::expected values, and the two write entries
 * differ in how they treat them: auto_memorize logs a failing candidate and goes on, while add
 * stops at it.
 */
#include "memory/knowledge/proactive_turn_hooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "core/time.h"
#include "memory/db/store_support.h"
#include "memory/knowledge/memory_browse.h"

namespace corvexa::memory {
namespace {

using core::log::Level;
using types::CorvexaError;
using types::MemoryFragment;
using types::MemoryItem;

// Compared with whole lower-cased tokens, so entries must be lower case. A token with punctuation
// attached, such as "the,", is a different string and is kept.
constexpr std::array<std::string_view, 57> kStopWords{
    "i",   "a",    "an",    "the",   "is",    "am",   "are",    "was",  "were", "be",   "been", "being",
    "have", "has", "had",   "do",    "does",  "did",  "will",   "would", "could", "should", "may", "might",
    "can", "shall", "for",  "and",   "but",   "or",   "nor",    "not",  "so",   "yet",  "at",   "by",
    "in",  "of",   "on",    "to",    "up",    "it",   "my",     "me",   "we",   "he",   "she",  "they",
    "this", "that", "with", "from",  "all",   "very", "just",   "also", "than"};

// Searched for in the whole lower-cased text rather than token by token, which is what lets
// entries of two words match. Entries must be lower case.
constexpr std::array<std::string_view, 17> kChangeMarkers{
    "not",     "don't",   "dont", "doesn't", "doesnt",     "never",    "no longer", "changed", "switched",
    "stopped", "quit",    "instead", "rather than", "replaced", "moved from", "moved to", "no more"};

// Below this word similarity an update that says it changed is a conflict.
constexpr float kConflictSimilarityCeiling = 0.3f;
// Characters of a memory's text in its log lines.
constexpr std::size_t kLoggedContentChars = 80;
constexpr std::size_t kLoggedConflictChars = 60;

constexpr std::string_view kAutoMemorizeKey = "auto_memorize";
constexpr std::string_view kChatScopeKey = "chat_scope";
constexpr std::string_view kSessionScopeKey = "session_scope";
// add_with_decision writes this key and kEvictionOrder reads it as '$.category', so the two
// spellings must stay the same.
constexpr std::string_view kCategoryKey = "category";
// Read from a candidate's metadata for the extraction threshold. Eviction sorts by the table's
// confidence column instead.
constexpr std::string_view kConfidenceKey = "confidence";

// Uses the same row condition as kEvictionOrder; the number of rows to evict is worked out from
// this count and would be off if the two differed.
constexpr std::string_view kCountLive = "SELECT COUNT(*) FROM memories WHERE radur_id = ?1 AND deleted = 0";
// ?1 is the agent, ?2 the number of rows to take and ?3 the serialised conversation source.
// Episodic conversation rows without a category rank 0 and go first; COALESCE makes a missing
// category, a JSON null and an empty string count alike. Within a rank the lowest confidence goes
// first, then the oldest row.
constexpr std::string_view kEvictionOrder =
    "SELECT id FROM memories WHERE radur_id = ?1 AND deleted = 0 ORDER BY CASE WHEN scope = 'episodic' AND source = "
    "?3 AND COALESCE(json_extract(metadata, '$.category'), '') = '' THEN 0 ELSE 1 END, confidence ASC, created_at ASC "
    "LIMIT ?2";
// The deleted = 0 condition keeps the first deletion time when the row was already deleted between
// the selection and this update.
constexpr std::string_view kSoftDelete =
    "UPDATE memories SET deleted = 1, deleted_at = ?1 WHERE id = ?2 AND deleted = 0";


// The text trimmed when it holds anything but white space.
std::optional<std::string> active_scope(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The text cut to `n` characters with "..." when it is longer.
std::string truncate_for_log(std::string_view text, std::size_t n) {
  // The head is a prefix of the text, so equal sizes mean that nothing was cut and no dots are
  // needed.
  const std::string_view head = core::prefix_chars(text, n);
  return head.size() == text.size() ? std::string(text) : std::string(head) + "...";
}

// JSON has no form for NaN or infinity, so such a value becomes null.
Json widened(float value) { return std::isfinite(value) ? Json(static_cast<double>(value)) : Json(); }

// A missing or non-numeric confidence counts as 1.0, so a candidate without a score passes any
// threshold up to 1.
float candidate_confidence(const MemoryItem& item) {
  const auto it = item.metadata.find(std::string(kConfidenceKey));
  if (it == item.metadata.end() || !it->second.is_number()) return 1.0f;
  return static_cast<float>(it->second.get<double>());
}

// An empty list accepts everything, and a candidate without a category passes whatever the list
// holds. Otherwise the match is exact, including case.
bool category_wanted(const MemoryItem& item, std::span<const std::string> categories) {
  if (categories.empty() || !item.category || item.category->empty()) return true;
  return std::find(categories.begin(), categories.end(), *item.category) != categories.end();
}

// Gives null rather than leaving the key out, so a stored memory has a category entry either way
// and an older value under that key is overwritten.
Json category_value(const MemoryItem& item) { return item.category ? Json(*item.category) : Json(); }

}  // namespace

std::vector<std::string> lookup_keywords(std::string_view content) {
  std::vector<std::string> words;
  std::unordered_set<std::string> seen;
  std::size_t at = 0;
  const std::string lowered = core::to_lower(content);
  const std::string_view text(lowered);
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\n\r\f\v", at);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\n\r\f\v", start);
    if (end == std::string_view::npos) end = text.size();
    std::string word(text.substr(start, end - start));
    at = end;
    // The size is in bytes, so a single character that takes three bytes in UTF-8 is long enough
    // to stay.
    if (word.size() <= 2) continue;
    if (std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end()) continue;
    // The set takes a copy of the word, which leaves the original free to be moved into the
    // result.
    if (seen.insert(word).second) words.push_back(std::move(word));
  }
  // The sort must be stable: words of equal length keep their order of appearance, and that
  // decides which of them survive the cut to kMaxLookupKeywords.
  std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  if (words.size() > kMaxLookupKeywords) words.resize(kMaxLookupKeywords);
  return words;
}

// Both conditions must hold: low similarity alone may only mean another topic, and a change marker
// alone may sit in a text that otherwise agrees. Only the new text is searched for markers. The
// returned conflict holds both texts in their original case.
std::optional<types::MemoryConflict> detect_memory_conflict(std::string_view old_content,
                                                            std::string_view new_content, std::string_view id) {
  if (old_content.empty() || new_content.empty()) return std::nullopt;
  const std::string old_lower = core::to_lower(old_content);
  const std::string new_lower = core::to_lower(new_content);
  // A similarity equal to the ceiling is no conflict; only values below it go on to the marker
  // search.
  if (types::text_similarity(old_lower, new_lower) >= kConflictSimilarityCeiling) return std::nullopt;
  const bool changed = std::any_of(kChangeMarkers.begin(), kChangeMarkers.end(),
                                   [&](std::string_view marker) { return new_lower.find(marker) != std::string::npos; });
  if (!changed) return std::nullopt;
  return types::MemoryConflict{std::string(old_content), std::string(new_content), std::string(id)};
}

// Members are initialised in the order the class declares them. semantic_ has to be copied before
// receipts_ takes the parameter by move, and embedding is handed to receipts_ as a copy before
// embedding_ takes it, so reordering the fields would read moved-from values.
ProactiveTurnHooks::ProactiveTurnHooks(std::shared_ptr<ConnectionPool> pool, KnowledgeStore knowledge,
                                       SemanticStore semantic, types::ProactiveMemoryConfig config,
                                       std::shared_ptr<const types::MemoryExtractor> extractor,
                                       std::shared_ptr<types::EmbeddingDriver> embedding,
                                       std::shared_ptr<ProactiveUpkeep> upkeep)
    : pool_(std::move(pool)),
      semantic_(semantic),
      receipts_(std::move(knowledge), std::move(semantic), std::move(config), embedding, std::move(upkeep)),
      extractor_(std::move(extractor)),
      embedding_(std::move(embedding)) {}

// The result has two layers: an empty optional means another run holds this agent, and inside it
// is either an error or the number of merges. The tests must keep this order, since each one
// unwraps what the one before has checked. A run that merges nothing logs nothing.
void ProactiveTurnHooks::consolidate_after_memorize(std::string_view radur_id) const {
  auto merged = consolidate_duplicates_unless_running(receipts_, radur_id);
  if (!merged) {
    core::log::event(Level::Debug, "Auto-consolidation skipped: one is already running", {{"radur", radur_id}});
  } else if (!*merged) {
    core::log::event(Level::Debug, "Auto-consolidation failed (non-fatal, background)",
                     {{"error", merged->error().display()}});
  } else if (**merged > 0) {
    core::log::event(Level::Info, "Auto-consolidation (background): merged duplicate memories",
                     {{"merged", **merged}});
  }
}

// A driver error becomes an empty result here, so callers treat it just like having no driver and
// need no error path of their own.
std::optional<std::vector<float>> ProactiveTurnHooks::embed(std::string_view text) const {
  if (!embedding_ || text.empty()) return std::nullopt;
  auto vector = embedding_->embed_one(text);
  if (!vector) {
    core::log::event(Level::Warn, "Proactive memory: embedding failed; using text search",
                     {{"error", vector.error().display()}});
    return std::nullopt;
  }
  return std::move(*vector);
}

std::expected<std::vector<MemoryFragment>, CorvexaError> ProactiveTurnHooks::recall_by_meaning(
    std::string_view query, std::size_t limit, const types::MemoryFilter& filter) const {
  // The span passed to recall only points into this vector, so the vector has to stay alive until
  // recall returns.
  const std::optional<std::vector<float>> query_vector = embed(query);
  std::optional<std::span<const float>> by_meaning;
  if (query_vector) by_meaning = std::span<const float>(*query_vector);
  return semantic_.recall(query, limit, filter, by_meaning, true);
}

std::expected<std::vector<MemoryItem>, CorvexaError> ProactiveTurnHooks::auto_retrieve(
    std::string_view owner_id, std::string_view query, std::optional<std::string_view> peer_id,
    std::optional<std::string_view> chat_scope, std::optional<std::string_view> session_scope) {
  const types::ProactiveMemoryConfig& config = receipts_.config();
  // Tested before anything else, so a switched-off call neither runs maintenance nor reports a
  // malformed owner id.
  if (!config.enabled || !config.auto_retrieve) return std::vector<MemoryItem>();
  receipts_.maybe_run_maintenance();
  auto radur = ProactiveMemoryStore::parse_radur_id(owner_id);
  if (!radur) return std::unexpected(std::move(radur.error()));
  types::MemoryFilter filter = types::MemoryFilter::radur(*radur);
  if (peer_id) filter.peer_id = std::string(*peer_id);
  const bool chat_active = active_scope(chat_scope).has_value();
  const std::optional<std::string> session = active_scope(session_scope);
  const auto wanted = static_cast<std::size_t>(config.max_retrieve);
  // The scope checks run after the recall and can remove most of its rows, hence the larger fetch.
  // With max_retrieve at 10 a scoped call asks for max(40, 50) = 50, with 20 it asks for 80, and
  // without a scope it asks for exactly max_retrieve.
  const std::size_t limit =
      chat_active || session ? std::max(wanted * 4, kMinScopedRetrieveCandidates) : wanted;
  auto recalled = recall_by_meaning(query, limit, filter);
  if (!recalled) return std::unexpected(std::move(recalled.error()));
  std::vector<MemoryItem> kept;
  for (MemoryFragment& fragment : *recalled) {
    // Checked before the conversion, so the surplus of a scoped fetch is left alone once enough
    // items are kept, and a max_retrieve of 0 gives an empty list.
    if (kept.size() >= wanted) break;
    MemoryItem item = MemoryItem::from_fragment(std::move(fragment));
    // User-level memories are visible in every chat and skip this check, though not the session
    // check below. The chat scope is compared untrimmed, the same form in which auto_memorize
    // stamps it; chat_active being true guarantees that the optional is set.
    if (chat_active && !(item.level == types::MemoryLevel::User ||
                         types::memory_scope_allows_recall(item.scope.value_or(""), item.metadata, *chat_scope))) {
      continue;
    }
    if (session && !types::memory_session_scope_allows_recall(item.metadata, *session)) continue;
    // Receipts share the recall with ordinary memories but reach the turn through
    // recall_file_receipts, so they must not take up places here.
    if (types::is_file_receipt(item.metadata)) continue;
    kept.push_back(std::move(item));
  }
  return kept;
}

std::expected<std::vector<MemoryItem>, CorvexaError> ProactiveTurnHooks::search(std::string_view radur_id,
                                                                              std::string_view query,
                                                                              std::size_t limit,
                                                                              std::optional<float> floor) const {
  receipts_.maybe_run_maintenance();
  auto radur = ProactiveMemoryStore::parse_radur_id(radur_id);
  if (!radur) return std::unexpected(std::move(radur.error()));
  // Comes after the id check, so a malformed agent id is an error even when nothing is asked for.
  if (limit == 0) return std::vector<MemoryItem>();
  types::MemoryFilter filter = types::MemoryFilter::radur(*radur);
  // Tests whether a floor was given, not its value: an explicit 0 replaces the configured minimum
  // and also turns off the graph context below.
  filter.min_similarity = floor ? floor : receipts_.config().min_similarity;
  auto recalled = recall_by_meaning(query, limit, filter);
  if (!recalled) return std::unexpected(std::move(recalled.error()));
  std::vector<MemoryItem> items;
  for (MemoryFragment& fragment : *recalled) {
    if (items.size() >= limit) break;
    items.push_back(MemoryItem::from_fragment(std::move(fragment)));
  }
  // A short answer of the ordinary search (no floor asked for) carries what
  // the knowledge graph says about the names in the query.
  if (!floor && items.size() < limit) {
    // Added only while there is room, so the total stays within limit: 3 memories for a limit of 5
    // become at most 4 items.
    if (auto context = receipts_.graph_context(query, radur_id)) {
      items.push_back(MemoryItem::create(std::move(*context), types::MemoryLevel::Radur)
                          .with_category(std::string(kKnowledgeGraphCategory)));
    }
  }
  return items;
}

std::expected<std::vector<types::FileReceipt>, CorvexaError> ProactiveTurnHooks::recall_file_receipts(
    std::string_view owner_id, std::span<const std::string> mentioned_paths, std::string_view query,
    std::size_t max, std::optional<std::string_view> peer_id, std::optional<std::string_view> chat_scope,
    std::optional<std::string_view> session_scope) {
  // The query and the paths change places here: the store takes the query first.
  return receipts_.recall_file_receipts(owner_id, query, mentioned_paths, max, peer_id, chat_scope, session_scope);
}

// Works in three stages: collect similar memories by text, let the extractor choose an action,
// then carry it out. Nothing is written before the decision, so an error in the first two stages
// leaves the store's contents as they were. Noop and Add return from inside the switch; the code
// after it is the update path alone.
std::expected<AddOutcome, CorvexaError> ProactiveTurnHooks::add_with_decision(
    const MemoryItem& candidate, const types::RadurId& radur, std::optional<std::string_view> peer_id,
    std::optional<std::string_view> chat_scope, std::optional<std::string_view> session_scope) const {
  const bool chat_active = active_scope(chat_scope).has_value();
  const std::optional<std::string> session = active_scope(session_scope);
  // Scope filtering below can discard rows, so a scoped lookup starts from a larger pool.
  const std::size_t limit = chat_active || session ? kScopedSimilarLookupLimit : kSimilarLookupLimit;
  types::MemoryFilter filter = types::MemoryFilter::radur(radur);
  if (peer_id) filter.peer_id = std::string(*peer_id);

  std::vector<MemoryFragment> similar;
  std::unordered_set<std::string> seen;
  // Keywords come longest first, so the more specific words fill the pool before shorter ones get
  // a turn.
  for (const std::string& keyword : lookup_keywords(candidate.content)) {
    if (similar.size() >= limit) break;
    // No vector is passed, so this lookup goes by text even when an embedding driver is present.
    auto found = semantic_.recall(keyword, limit, filter, std::nullopt, true);
    if (!found) return std::unexpected(std::move(found.error()));
    for (MemoryFragment& fragment : *found) {
      if (similar.size() >= limit) break;
      // One memory can match several keywords; the id set keeps it from taking more than one place
      // in the pool.
      if (seen.insert(fragment.id.to_string()).second) similar.push_back(std::move(fragment));
    }
  }
  // Reached when no keyword found a row, or when there were none because the text holds only short
  // and stop words. The whole text is then the query.
  if (similar.empty()) {
    auto found = semantic_.recall(candidate.content, limit, filter, std::nullopt, true);
    if (!found) return std::unexpected(std::move(found.error()));
    similar = std::move(*found);
  }
  // Keeps the extractor from choosing a memory of another chat or session as the one to overwrite.
  // The exemption from the chat check depends on the candidate's level, not on that of the memory
  // found.
  std::erase_if(similar, [&](const MemoryFragment& f) {
    if (chat_active && candidate.level != types::MemoryLevel::User &&
        !types::memory_scope_allows_recall(f.scope, f.metadata, *chat_scope)) {
      return true;
    }
    return session && !types::memory_session_scope_allows_recall(f.metadata, *session);
  });
  // Must follow the scope filter. If 20 rows are found and 12 are removed, 5 of the remaining 8
  // are passed on; cutting first could leave none that are visible.
  if (similar.size() > kMaxDecisionCandidates) similar.resize(kMaxDecisionCandidates);

  const types::ProactiveMemoryConfig& config = receipts_.config();
  // The thresholds travel to the extractor in the metadata of this copy. What is stored is built
  // from the untouched candidate, so they do not end up in the saved row.
  MemoryItem working = candidate;
  working.metadata.insert_or_assign(std::string(types::kUpdateThresholdSameCategoryKey),
                                    widened(config.update_threshold_same_category));
  working.metadata.insert_or_assign(std::string(types::kUpdateThresholdCrossCategoryKey),
                                    widened(config.update_threshold_cross_category));
  auto decision = extractor_->decide_action(working, similar);
  if (!decision) return std::unexpected(std::move(decision.error()));

  AddOutcome outcome;
  outcome.candidate = candidate;
  outcome.action = *decision;
  switch (decision->kind) {
    case types::MemoryAction::Kind::Noop:
      core::log::event(Level::Debug,
                       "Memory decision: NOOP (skip duplicate): " + truncate_for_log(candidate.content, kLoggedContentChars));
      return outcome;
    case types::MemoryAction::Kind::Add: {
      types::MemoryMetadata metadata = candidate.metadata;
      metadata.insert_or_assign(std::string(kCategoryKey), category_value(candidate));
      const std::optional<std::vector<float>> vector = embed(candidate.content);
      std::optional<std::span<const float>> stored_vector;
      // Stays empty when embedding failed, and the memory is then stored without a vector instead
      // of being lost.
      if (vector) stored_vector = std::span<const float>(*vector);
      auto added = semantic_.remember(radur, candidate.content, types::MemorySource::Conversation,
                                      scope_of_level(candidate.level), metadata, stored_vector, peer_id);
      if (!added) return std::unexpected(std::move(added.error()));
      core::log::event(Level::Debug, "Memory decision: ADD new: " + truncate_for_log(candidate.content, kLoggedContentChars));
      outcome.stored = true;
      return outcome;
    }
    case types::MemoryAction::Kind::Update:
      break;
  }
  const std::string& existing = decision->existing_id;
  // The id comes from the extractor's decision, so it is parsed before it is used; a malformed one
  // ends the call before any write.
  auto id = types::MemoryId::parse(existing);
  if (!id) return std::unexpected(CorvexaError::internal("Invalid existing memory ID: " + id.error().display()));
  auto old = semantic_.get_by_id(*id);
  if (!old) return std::unexpected(std::move(old.error()));
  // If the row is not found the old text is empty. detect_memory_conflict then reports none, and
  // no version history entry is made below.
  const std::string old_content = *old ? (*old)->content : std::string();
  outcome.conflict = detect_memory_conflict(old_content, candidate.content, existing);

  const std::string now = core::format_rfc3339(core::now_utc());
  // Starts from the candidate's metadata, not the old row's. Of the old metadata only the version
  // history is carried over here.
  types::MemoryMetadata metadata = candidate.metadata;
  metadata.insert_or_assign(std::string(kCategoryKey), category_value(candidate));
  metadata.insert_or_assign("updated_from", Json(existing));
  metadata.insert_or_assign("previous_content", Json(old_content));
  metadata.insert_or_assign("updated_at", Json(now));
  if (outcome.conflict) metadata.insert_or_assign("conflict_detected", Json(true));
  if (*old) {
    // Uses the same timestamp as updated_at, so the end of the old version and the start of the
    // new one line up exactly.
    const Json entry{{"content", old_content}, {"replaced_at", now}};
    // Entries are appended, so the oldest text comes first: after A is replaced by B and B by C,
    // the history holds A and B while previous_content holds B. An existing value that is not an
    // array is not extended, and no history is set.
    const auto history = (*old)->metadata.find("version_history");
    if (history == (*old)->metadata.end()) {
      metadata.insert_or_assign("version_history", Json::array({entry}));
    } else if (history->second.is_array()) {
      Json kept = history->second;
      kept.push_back(entry);
      metadata.insert_or_assign("version_history", std::move(kept));
    }
  }
  if (auto updated = semantic_.update_content(*id, candidate.content, metadata); !updated) {
    return std::unexpected(std::move(updated.error()));
  }
  if (outcome.conflict) {
    core::log::event(Level::Info, fmt::format("Memory conflict detected: UPDATE {} (old: '{}' -> new: '{}')", existing,
                                              truncate_for_log(old_content, kLoggedConflictChars),
                                              truncate_for_log(candidate.content, kLoggedConflictChars)));
  } else {
    core::log::event(Level::Debug, fmt::format("Memory decision: UPDATE {} -> {}", existing,
                                               truncate_for_log(candidate.content, kLoggedContentChars)));
  }
  outcome.stored = true;
  return outcome;
}

// Runs in two phases on one borrowed connection: it first collects the ids of all surplus rows,
// then marks them deleted. A cap of 0 returns before a connection is borrowed.
std::expected<void, CorvexaError> ProactiveTurnHooks::evict_if_over_cap(const types::RadurId& radur) const {
  const std::uint64_t cap = receipts_.config().max_memories_per_radur;
  if (cap == 0) return {};
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  const std::string radur_text = radur.to_string();
  auto count = (*c)->query_row<std::int64_t>(kCountLive, radur_text);
  if (!count) return std::unexpected(CorvexaError::memory_msg(count.error().display()));
  // The sign test has to come before the cast, because a negative count would turn into a huge
  // unsigned number. A count equal to the cap is allowed.
  if (*count <= 0 || static_cast<std::uint64_t>(*count) <= cap) return {};
  // With 105 live rows and a cap of 100 this is 5, which becomes the LIMIT of the selection.
  const std::int64_t evicting = *count - static_cast<std::int64_t>(cap);
  core::log::event(Level::Debug, "Per-agent memory cap exceeded, evicting raw dialogue before extracted facts",
                   {{"radur_id", radur_text}, {"current_count", *count}, {"new_count", 0}, {"max", cap},
                    {"evicting", evicting}});
  std::vector<std::string> ids;
  {
    // The enclosing block ends the statement's life before the updates start, so the table is not
    // changed while the selection is still being read.
    auto stmt = (*c)->prepare(kEvictionOrder);
    if (!stmt) return std::unexpected(CorvexaError::memory_msg(stmt.error().display()));
    const std::string conversation = core::serde::to_json(types::MemorySource::Conversation);
    if (auto bound = stmt->bind_all(radur_text, evicting, conversation); !bound) {
      return std::unexpected(CorvexaError::memory_msg(bound.error().display()));
    }
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(CorvexaError::memory_msg(row.error().display()));
      if (!*row) break;
      auto id = stmt->get<std::string>(0);
      if (!id) return std::unexpected(CorvexaError::memory_msg(id.error().display()));
      // Each id is checked while collecting, so a malformed one stops the call before the first
      // row is deleted.
      if (auto parsed = types::MemoryId::parse(*id); !parsed) {
        return std::unexpected(CorvexaError::memory_msg(parsed.error().display()));
      }
      ids.push_back(std::move(*id));
    }
  }
  // Taken once, so all rows of one eviction carry the same deletion time in whole seconds.
  const std::int64_t now_secs =
      std::chrono::duration_cast<std::chrono::seconds>(core::now_utc().time_since_epoch()).count();
  for (const std::string& id : ids) {
    if (auto deleted = (*c)->execute(kSoftDelete, now_secs, id); !deleted) {
      return std::unexpected(CorvexaError::memory_msg(deleted.error().display()));
    }
  }
  core::log::event(Level::Debug, "Memory cap eviction complete", {{"radur_id", radur_text}, {"evicted", ids.size()}});
  return {};
}

std::expected<types::ExtractionResult, CorvexaError> ProactiveTurnHooks::auto_memorize(
    std::span<const Json> messages, std::string_view owner_id, std::optional<std::string_view> peer_id,
    std::optional<std::string_view> chat_scope, std::optional<std::string_view> session_scope) {
  const types::ProactiveMemoryConfig& config = receipts_.config();
  types::ExtractionResult result;
  if (!config.enabled || !config.auto_memorize || messages.empty()) {
    result.trigger = std::string(kMemorizeDisabledTrigger);
    return result;
  }
  auto radur = ProactiveMemoryStore::parse_radur_id(owner_id);
  if (!radur) return std::unexpected(std::move(radur.error()));
  // The categories go to the extractor as a request; category_wanted below still checks what comes
  // back.
  auto extracted = extractor_->extract_memories_with_radur_id(messages, radur->to_string(), config.extract_categories);
  if (!extracted) return std::unexpected(std::move(extracted.error()));
  result.trigger = extracted->trigger;
  result.relations = extracted->relations;

  const std::optional<std::string> session = active_scope(session_scope);
  for (const MemoryItem& candidate : extracted->memories) {
    if (!category_wanted(candidate, config.extract_categories)) continue;
    // A confidence equal to the threshold passes.
    if (candidate_confidence(candidate) < config.extraction_threshold) continue;
    MemoryItem stamped = candidate;
    stamped.metadata.insert_or_assign(std::string(kAutoMemorizeKey), Json(true));
    if (chat_scope && !chat_scope->empty()) {
      stamped.metadata.insert_or_assign(std::string(kChatScopeKey), Json(std::string(*chat_scope)));
    }
    if (session) stamped.metadata.insert_or_assign(std::string(kSessionScopeKey), Json(*session));
    // Candidates are handled one after another, and each is written before the next is looked up.
    // Two similar facts from one conversation can therefore be merged, which running them in
    // parallel would prevent.
    auto outcome = add_with_decision(stamped, *radur, peer_id, chat_scope, session_scope);
    if (!outcome) {
      core::log::event(Level::Warn, "auto_memorize decision failed for memory: " + outcome.error().display());
      continue;
    }
    // Skipped duplicates do not appear in the result, so has_content stays false when every
    // candidate was already known.
    if (!outcome->stored) continue;
    result.memories.push_back(std::move(outcome->candidate));
    if (outcome->conflict) result.conflicts.push_back(std::move(*outcome->conflict));
  }
  if (!result.memories.empty()) {
    // Only a call that stored something can have pushed the agent over its cap. A failure is just
    // logged because the memories are already written and the result must still report them.
    if (auto evicted = evict_if_over_cap(*radur); !evicted) {
      core::log::event(Level::Warn, "auto_memorize eviction check failed: " + evicted.error().display());
    }
  }
  // Does not depend on the candidates: relations are stored even when every memory was skipped.
  if (!result.relations.empty()) receipts_.store_relations(result.relations, owner_id, peer_id);
  result.has_content = !result.memories.empty();
  // The call counts even if it stored nothing, whereas disabled calls and failed extractions
  // returned earlier and do not count. Consolidation comes last so that it sees the memories just
  // written, and it runs within this call.
  if (const auto& upkeep = receipts_.upkeep(); upkeep && upkeep->count_memorize_call(owner_id)) {
    consolidate_after_memorize(owner_id);
  }
  return result;
}

// Unlike auto_memorize it applies neither the category nor the confidence filter to the extracted
// candidates and adds no stamps to them; the configured categories only steer the extractor.
std::expected<std::vector<MemoryItem>, CorvexaError> ProactiveTurnHooks::add(std::string_view radur_id,
                                                                           std::span<const Json> conversation) const {
  if (conversation.empty()) return std::vector<MemoryItem>();
  auto radur = ProactiveMemoryStore::parse_radur_id(radur_id);
  if (!radur) return std::unexpected(std::move(radur.error()));
  const std::vector<std::string> categories = receipts_.config().extract_categories;
  auto extracted = extractor_->extract_memories_with_radur_id(conversation, radur->to_string(), categories);
  if (!extracted) return std::unexpected(std::move(extracted.error()));
  // Returns before eviction and relation storage, so a conversation without a finding changes
  // nothing.
  if (!extracted->has_content) {
    core::log::event(Level::Debug, "Extractor returned no signal — skipping (no raw-transcript fallback)",
                     {{"radur_id", radur->to_string()}, {"message_count", conversation.size()}});
    return std::vector<MemoryItem>();
  }
  std::vector<MemoryItem> stored;
  for (const MemoryItem& candidate : extracted->memories) {
    auto outcome = add_with_decision(candidate, *radur, std::nullopt, std::nullopt, std::nullopt);
    // Leaves at the first failure, so eviction and relation storage are not reached either.
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (outcome->stored) stored.push_back(std::move(outcome->candidate));
  }
  // Runs even when every candidate was a duplicate. It comes before the relations, so an eviction
  // error means that they are not stored.
  if (auto evicted = evict_if_over_cap(*radur); !evicted) return std::unexpected(std::move(evicted.error()));
  if (!extracted->relations.empty()) receipts_.store_relations(extracted->relations, radur_id, std::nullopt);
  return stored;
}

}  // namespace corvexa::memory
