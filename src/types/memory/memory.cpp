/*
 * Builds, classifies and compares memory records. The scope checks, the receipt test, an item's
 * category and the tenant keys read reserved metadata through string_entry, which treats a missing
 * or non-string value as absent; is_raw_dialogue looks its key up directly because it must tell a
 * missing category from one of another JSON kind. A recalled fragment becomes an item through
 * from_fragment, and tenant_keys_of_items derives keys from such items. No state is kept between
 * calls.
 */
#include "types/memory/memory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <utility>

#include "core/serde/codec.h"
#include "core/text.h"

namespace corvexa::types {
namespace {

constexpr std::string_view kCategoryKey = "category";
constexpr std::string_view kChatScopeKey = "chat_scope";
constexpr std::string_view kSessionScopeKey = "session_scope";
constexpr std::string_view kReceiptKindKey = "receipt_kind";
constexpr std::string_view kFileReceipt = "file_receipt";
constexpr std::string_view kUserMemoryScope = "user_memory";
constexpr std::string_view kEpisodicScope = "episodic";

// Single-precision machine epsilon, 2^-23: the smallest norm product that
// still gives a cosine.
constexpr float kNormFloor = 1.1920929e-7f;

// Free texts that the lenient level conversion maps to a level other than
// Session, after lower-casing.
constexpr std::array<std::pair<std::string_view, MemoryLevel>, 4> kLevelWords{{
    {"user", MemoryLevel::User},
    {"user_memory", MemoryLevel::User},
    {"radur", MemoryLevel::Radur},
    {"radur_memory", MemoryLevel::Radur},
}};

// The metadata entry `key` when it is a JSON string.
const std::string* string_entry(const MemoryMetadata& metadata, std::string_view key) {
  // The map's default ordering takes no string_view, so the lookup needs a std::string copy of the
  // key.
  const auto it = metadata.find(std::string(key));
  if (it == metadata.end() || !it->second.is_string()) return nullptr;
  // Points into `metadata`, so the result is good only while that entry lives unchanged;
  // from_fragment copies the text before it moves the map.
  return &it->second.get_ref<const std::string&>();
}

std::optional<std::string_view> optional_view(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  return std::string_view(*text);
}

// The shared rule of the chat and session scope checks: a string entry under
// `key` must equal `current`; anything else allows the recall.
bool scope_entry_allows(const MemoryMetadata& metadata, std::string_view key, std::string_view current) {
  const std::string* stamped = string_entry(metadata, key);
  return stamped == nullptr || *stamped == current;
}

}  // namespace

MemoryId MemoryId::random() { return MemoryId{core::Uuid::new_v4()}; }

std::string MemoryId::to_string() const { return uuid.to_string(); }

std::expected<MemoryId, core::UuidError> MemoryId::parse(std::string_view text) {
  auto parsed = core::Uuid::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  return MemoryId{*parsed};
}

MemoryLevel memory_level_from_text(std::string_view text) {
  const std::string lowered = core::to_lower(text);
  // The words are matched whole against the lowered text, so "User_Memory" gives User while "user
  // memory" falls through to Session.
  for (const auto& [word, level] : kLevelWords) {
    if (lowered == word) return level;
  }
  return MemoryLevel::Session;
}

bool MemoryFragment::is_raw_dialogue() const {
  if (scope != kEpisodicScope || source != MemorySource::Conversation) return false;
  const auto it = metadata.find(std::string(kCategoryKey));
  if (it == metadata.end() || it->second.is_null()) return true;
  // A category of another JSON kind counts as present here: {"category": 5} gives false, although
  // string_entry would report it as absent.
  return it->second.is_string() && it->second.get_ref<const std::string&>().empty();
}

MemoryItem MemoryItem::create(std::string content, MemoryLevel level) {
  MemoryItem item;
  item.id = MemoryId::random().to_string();
  item.content = std::move(content);
  item.level = level;
  item.created_at = core::now_utc();
  return item;
}

MemoryItem MemoryItem::from_fragment(MemoryFragment fragment) {
  MemoryItem item;
  item.id = fragment.id.to_string();
  item.content = std::move(fragment.content);
  // Must read `scope` before it is moved into the item below. The item keeps the original text
  // beside the level, so a scope such as "episodic" survives although its level is just Session.
  item.level = memory_level_from_text(fragment.scope);
  // Copies the text before the next statement moves the map; the "category" entry also stays in
  // the item's metadata.
  if (const std::string* category = string_entry(fragment.metadata, kCategoryKey)) item.category = *category;
  item.metadata = std::move(fragment.metadata);
  item.created_at = fragment.created_at;
  item.source = fragment.source;
  item.confidence = fragment.confidence;
  item.accessed_at = fragment.accessed_at;
  item.access_count = fragment.access_count;
  item.radur_id = fragment.radur_id;
  item.similarity = fragment.similarity;
  item.scope = std::move(fragment.scope);
  return item;
}

MemoryItem MemoryItem::with_category(std::string new_category) const& {
  // The temporary copy selects the rvalue overload, so this does not call itself and the original
  // item stays unchanged.
  return MemoryItem(*this).with_category(std::move(new_category));
}

MemoryItem MemoryItem::with_category(std::string new_category) && {
  category = std::move(new_category);
  // `*this` is an lvalue even in an rvalue-qualified method; without std::move the whole item
  // would be copied.
  return std::move(*this);
}

MemoryFilter MemoryFilter::radur(RadurId id) {
  MemoryFilter filter;
  filter.radur_id = id;
  return filter;
}

bool is_file_receipt(const MemoryMetadata& metadata) {
  const std::string* kind = string_entry(metadata, kReceiptKindKey);
  return kind != nullptr && *kind == kFileReceipt;
}

bool memory_scope_allows_recall(std::string_view scope, const MemoryMetadata& metadata,
                                std::string_view chat_scope) {
  // An exact comparison, unlike memory_level_from_text: "User_Memory" gets no exemption and goes
  // through the chat check.
  if (scope == kUserMemoryScope) return true;
  return scope_entry_allows(metadata, kChatScopeKey, chat_scope);
}

bool memory_session_scope_allows_recall(const MemoryMetadata& metadata, std::string_view session_scope) {
  return scope_entry_allows(metadata, kSessionScopeKey, session_scope);
}

float text_similarity(std::string_view a, std::string_view b) {
  const auto tokens_of = [](std::string_view text) {
    const auto tokens = core::split_white_space(text);
    // The set drops repeated tokens, so "a a b" counts as two words, not three.
    return std::set<std::string_view>(tokens.begin(), tokens.end());
  };
  const std::set<std::string_view> first = tokens_of(a);
  const std::set<std::string_view> second = tokens_of(b);
  // With both sets empty the union is 0 and the division below would be 0/0. One empty set needs
  // no special case: it shares nothing and gives 0.
  if (first.empty() && second.empty()) return 0.0f;
  // Walking the smaller set needs the fewest lookups; the result is the same either way round.
  const auto& [smaller, larger] =
      first.size() <= second.size() ? std::pair(&first, &second) : std::pair(&second, &first);
  const auto shared = static_cast<std::size_t>(
      std::ranges::count_if(*smaller, [&](std::string_view token) { return larger->contains(token); }));
  // The union is the larger set plus what only the smaller one has. For "a b c" and "b c d e", 2
  // tokens are shared, the union is 4 + (3 - 2) = 5, and the result is 0.4.
  const std::size_t union_count = larger->size() + (smaller->size() - shared);
  return static_cast<float>(shared) / static_cast<float>(union_count);
}

std::optional<float> cosine_similarity(std::span<const float> a, std::span<const float> b) {
  // The loop indexes `b` by the size of `a`, so unequal lengths must be turned away first.
  if (a.size() != b.size() || a.empty()) return std::nullopt;
  float dot = 0.0f;
  float squares_a = 0.0f;
  float squares_b = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    squares_a += a[i] * a[i];
    squares_b += b[i] * b[i];
  }
  // Taking each root before multiplying keeps the product in float range where the product of the
  // two sums of squares could overflow or underflow.
  const float norm_product = std::sqrt(squares_b) * std::sqrt(squares_a);
  // Guards the division, and also refuses very short vectors that do have a direction: two norms
  // of 1e-4 give 1e-8, below the floor. For (3, 4) and (4, 3) the norms give 25 and the dot
  // product 24, so the answer is 0.96.
  if (norm_product < kNormFloor) return std::nullopt;
  return dot / norm_product;
}

std::vector<TenantKey> tenant_keys_of_items(std::span<const MemoryItem> items,
                                            const std::map<std::string, std::string>& peer_ids) {
  std::vector<TenantKey> keys;
  keys.reserve(items.size());
  for (const MemoryItem& item : items) {
    const auto peer = peer_ids.find(item.id);
    // A present scope wins even when it is empty; the level's name stands in only for an absent
    // one, as in items from MemoryItem::create.
    const std::string_view scope = item.scope ? std::string_view(*item.scope) : serde::name_of(item.level);
    keys.push_back(TenantKey::create(
        peer == peer_ids.end() ? std::nullopt : std::optional<std::string_view>(peer->second), scope,
        optional_view(string_entry(item.metadata, kChatScopeKey)),
        optional_view(string_entry(item.metadata, kSessionScopeKey))));
  }
  return keys;
}

}  // namespace corvexa::types
