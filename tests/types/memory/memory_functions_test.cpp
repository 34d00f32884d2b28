/*
 * Checks the memory helpers that need no store: level names, item creation and conversion from
 * fragments, the recall rules for chats and sessions, the two similarity measures and the tenant
 * keys. Most tests walk a table of cases and print the case with a failure, so one bad row does
 * not hide the others. Metadata is built from JSON text by a shared helper, because many rules
 * depend on whether an entry is absent, null, empty or of another type. A second helper makes
 * fragments with random ids, so expectations read the ids back from the objects instead of
 * spelling them out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "types/memory/memory.h"

namespace corvexa::types {
namespace {

// Metadata from the text of a JSON object.
MemoryMetadata meta(std::string_view json_object) {
  MemoryMetadata out;
  // The parsed object is kept in a variable because items() only refers to it; looping over the
  // items of a temporary would leave them dangling.
  const Json parsed = Json::parse(json_object);
  for (const auto& [key, value] : parsed.items()) out.emplace(key, value);
  return out;
}

// Fills in only what the rules under test look at; a test that needs an embedding, a confidence or
// times sets them afterwards.
MemoryFragment fragment(std::string scope, MemorySource source, MemoryMetadata metadata) {
  MemoryFragment f;
  f.id = MemoryId::random();
  f.radur_id = RadurId::random();
  f.content = "remembered";
  f.scope = std::move(scope);
  f.source = source;
  f.metadata = std::move(metadata);
  return f;
}

TEST(MemoryLevelFromText, IsLenientAboutCaseButNotAboutSpaces) {
  // Both the short and the `_memory` names are known in any case. Everything else falls back to
  // the session level, including empty text, near misses such as `users`, and names with a space
  // around them, since nothing is trimmed.
  const struct {
    std::string text;
    MemoryLevel expected;
  } cases[] = {
      {"USER", MemoryLevel::User},
      {"User", MemoryLevel::User},
      {"user_memory", MemoryLevel::User},
      {"RADUR_MEMORY", MemoryLevel::Radur},
      {"radur", MemoryLevel::Radur},
      {"session", MemoryLevel::Session},
      {"episodic", MemoryLevel::Session},
      {"", MemoryLevel::Session},
      {" user", MemoryLevel::Session},
      {"user ", MemoryLevel::Session},
      {"users", MemoryLevel::Session},
      {"R\xC3\x81" "DUR", MemoryLevel::Session},  // an accented letter is not its base letter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(memory_level_from_text(c.text), c.expected) << "text: '" << c.text << "'";
  }
}

TEST(MemoryItemCreate, HasFreshIdCurrentTimeAndNoOptionalFields) {
  // The clock is read before and after the call, so the creation time can be bounded exactly, with
  // no tolerance to choose.
  const auto before = core::now_utc();
  const MemoryItem item = MemoryItem::create("likes tea", MemoryLevel::User);
  const auto after = core::now_utc();
  EXPECT_EQ(item.content, "likes tea");
  EXPECT_EQ(item.level, MemoryLevel::User);
  // A UUID in text form has 32 hex digits and 4 hyphens.
  EXPECT_EQ(item.id.size(), 36u);
  // The third group starts at index 14, after 8 + 1 + 4 + 1 characters, and its first digit is the
  // version.
  EXPECT_EQ(item.id[14], '4');  // version 4
  // The same content and level still get another id, so ids do not depend on the content.
  EXPECT_NE(item.id, MemoryItem::create("likes tea", MemoryLevel::User).id);
  EXPECT_GE(item.created_at, before);
  EXPECT_LE(item.created_at, after);
  EXPECT_TRUE(item.metadata.empty());
  EXPECT_FALSE(item.category || item.source || item.confidence || item.accessed_at || item.access_count ||
               item.radur_id || item.similarity || item.scope);
}

TEST(MemoryItemWithCategory, ReplacesOnlyTheCategory) {
  const MemoryItem item = MemoryItem::create("x", MemoryLevel::Radur).with_category("preference");
  // The call returns a changed copy, and the item it is called on keeps `preference`, as checked
  // below.
  const MemoryItem replaced = item.with_category("knowledge_graph");
  EXPECT_EQ(replaced.category, "knowledge_graph");
  EXPECT_EQ(item.category, "preference");
  // Starting from a copy carries over the id and the creation time, so the full comparison shows
  // that nothing but the category differs.
  MemoryItem expected = item;
  expected.category = "knowledge_graph";
  EXPECT_EQ(replaced, expected);
}

TEST(MemoryItemFromFragment, MapsEveryField) {
  MemoryFragment f = fragment("radur_memory", MemorySource::UserProvided,
                              meta(R"({"category": "preference", "k": 1})"));
  f.embedding = std::vector<float>{1.0f};
  f.image_url = "http://x";
  f.modality = MemoryModality::Image;
  f.confidence = 0.75f;
  f.access_count = 3;
  f.created_at = core::Timestamp(std::chrono::seconds(100));
  f.accessed_at = core::Timestamp(std::chrono::seconds(200));
  // The expectations are read from this copy, so they hold whatever the conversion does with f.
  const MemoryFragment copy = f;

  const MemoryItem item = MemoryItem::from_fragment(f);
  EXPECT_EQ(item.id, copy.id.to_string());
  EXPECT_EQ(item.content, "remembered");
  // A fragment has no level of its own; it is derived from the scope `radur_memory`.
  EXPECT_EQ(item.level, MemoryLevel::Radur);
  EXPECT_EQ(item.category, "preference");
  EXPECT_EQ(item.metadata, copy.metadata);
  EXPECT_EQ(item.created_at, copy.created_at);
  EXPECT_EQ(item.source, MemorySource::UserProvided);
  EXPECT_EQ(item.confidence, 0.75f);
  EXPECT_EQ(item.accessed_at, copy.accessed_at);
  EXPECT_EQ(item.access_count, 3u);
  EXPECT_EQ(item.radur_id, copy.radur_id);
  // The fragment never had a similarity, and the conversion must not make one up.
  EXPECT_EQ(item.similarity, std::nullopt);
  EXPECT_EQ(item.scope, "radur_memory");
}

TEST(MemoryItemFromFragment, CategoryOnlyFromAStringAndSimilarityKept) {
  // An empty string is still a string and gives an empty category, which is not the same as none;
  // a number or null gives none.
  const struct {
    const char* name;
    MemoryMetadata metadata;
    std::optional<std::string> category;
  } cases[] = {
      {"number", meta(R"({"category": 5})"), std::nullopt},
      {"null", meta(R"({"category": null})"), std::nullopt},
      {"missing", meta("{}"), std::nullopt},
      {"empty string", meta(R"({"category": ""})"), std::string()},
  };
  for (const auto& c : cases) {
    MemoryFragment f = fragment("episodic", MemorySource::Conversation, c.metadata);
    f.similarity = 0.5f;
    const MemoryItem item = MemoryItem::from_fragment(f);
    EXPECT_EQ(item.category, c.category) << c.name;
    EXPECT_EQ(item.metadata, c.metadata) << c.name;  // the entry stays, whatever its kind
    EXPECT_EQ(item.level, MemoryLevel::Session) << c.name;
    EXPECT_EQ(item.similarity, 0.5f) << c.name;
  }
}

TEST(MemoryFragmentIsRawDialogue, NeedsEpisodicConversationWithoutCategory) {
  // An absent, null or empty category counts as none. A single space, 0 and an empty object count
  // as one, so the text is not trimmed and other types are not ignored. Scope names must match in
  // case, unlike the level names above.
  const struct {
    const char* name;
    std::string scope;
    MemorySource source;
    MemoryMetadata metadata;
    bool expected;
  } cases[] = {
      {"no category", "episodic", MemorySource::Conversation, meta("{}"), true},
      {"null category", "episodic", MemorySource::Conversation, meta(R"({"category": null})"), true},
      {"empty category", "episodic", MemorySource::Conversation, meta(R"({"category": ""})"), true},
      {"space category", "episodic", MemorySource::Conversation, meta(R"({"category": " "})"),
       false},
      {"number category", "episodic", MemorySource::Conversation, meta(R"({"category": 0})"),
       false},
      {"object category", "episodic", MemorySource::Conversation, meta(R"({"category": {}})"), false},
      {"capital scope", "Episodic", MemorySource::Conversation, meta("{}"), false},
      {"document source", "episodic", MemorySource::Document, meta("{}"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fragment(c.scope, c.source, c.metadata).is_raw_dialogue(), c.expected) << c.name;
  }
}

TEST(IsFileReceipt, NeedsTheExactString) {
  // Case and type both matter: the upper-case text and the boolean true below are refused.
  EXPECT_TRUE(is_file_receipt(meta(R"({"receipt_kind": "file_receipt"})")));
  EXPECT_FALSE(is_file_receipt(meta(R"({"receipt_kind": "FILE_RECEIPT"})")));
  EXPECT_FALSE(is_file_receipt(meta(R"({"receipt_kind": true})")));
  EXPECT_FALSE(is_file_receipt(meta("{}")));
}

TEST(ScopeAllowsRecall, ChatAndSessionScopes) {
  // Only a string entry restricts recall, so the number 42 and null let the fragment through. User
  // memories cross chats, but not sessions: the session check takes no scope argument and so
  // cannot exempt them. Each check ignores the other's entry.
  const struct {
    const char* name;
    std::string scope;
    MemoryMetadata metadata;
    bool chat_allowed;     // in chat "c1"
    bool session_allowed;  // in session "s1"
  } cases[] = {
      {"empty metadata", "episodic", meta("{}"), true, true},
      {"same chat", "episodic", meta(R"({"chat_scope": "c1"})"), true, true},
      {"other chat", "episodic", meta(R"({"chat_scope": "c2"})"), false, true},
      {"chat differs in case", "episodic", meta(R"({"chat_scope": "C1"})"), false, true},
      {"numeric chat", "episodic", meta(R"({"chat_scope": 42})"), true, true},
      {"user memory in other chat", "user_memory", meta(R"({"chat_scope": "c2"})"), true, true},
      {"other session", "episodic", meta(R"({"session_scope": "s2"})"), true, false},
      {"user memory in other session", "user_memory", meta(R"({"session_scope": "s2"})"), true,
       false},
      {"same session", "radur_memory", meta(R"({"session_scope": "s1"})"), true, true},
      {"null session", "episodic", meta(R"({"session_scope": null})"), true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(memory_scope_allows_recall(c.scope, c.metadata, "c1"), c.chat_allowed) << c.name;
    EXPECT_EQ(memory_session_scope_allows_recall(c.metadata, "s1"), c.session_allowed) << c.name;
  }
}

TEST(TextSimilarity, IsJaccardOverWhiteSpaceTokens) {
  // Repeats count once, so the doubled `tea` still gives 1. Case and punctuation are part of a
  // token: `Hello world` and `hello world` share one token of three, hence 1/3. Two texts without
  // tokens give 0, not a division by zero and not a full match.
  const struct {
    std::string a;
    std::string b;
    float expected;
  } cases[] = {
      {"", "", 0.0f},
      {"x", "", 0.0f},
      {" \t\n", "   ", 0.0f},
      {"a b", "b a", 1.0f},
      {"tea tea with milk", "tea with milk", 1.0f},
      {"Hello world", "hello world", 1.0f / 3.0f},
      {"Hello, world", "Hello world", 1.0f / 3.0f},
      {"a b c d", "a b", 0.5f},
      // U+3000 IDEOGRAPHIC SPACE and U+00A0 NO-BREAK SPACE are White_Space.
      {"a\xE3\x80\x80" "b", "a\xC2\xA0" "b", 1.0f},
      // U+200B ZERO WIDTH SPACE is not.
      {"a\xE2\x80\x8B" "b", "a b", 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(text_similarity(c.a, c.b), c.expected) << "'" << c.a << "' vs '" << c.b << "'";
    EXPECT_FLOAT_EQ(text_similarity(c.b, c.a), c.expected) << "symmetric: '" << c.a << "'";
  }
}

TEST(CosineSimilarity, AnswersOnlyForComparableNonZeroVectors) {
  using V = std::vector<float>;
  // Nullopt means not comparable, which callers must keep apart from 0, the valid answer for
  // orthogonal vectors. For the parallel pair the dot product is 2 + 8 = 10 and the norms multiply
  // to the square root of 5 * 20, also 10, so length has no effect.
  const struct {
    const char* name;
    V a;
    V b;
    std::optional<float> expected;
  } cases[] = {
      {"orthogonal", {1, 0}, {0, 1}, 0.0f},
      {"parallel", {1, 2}, {2, 4}, 1.0f},
      {"opposite", {1, 0}, {-3, 0}, -1.0f},
      {"zero vector", {0, 0}, {1, 1}, std::nullopt},
      {"both empty", {}, {}, std::nullopt},
      {"length mismatch", {1}, {1, 2}, std::nullopt},
      // Norm product 1e-4 * 1e-4 = 1e-8 is below the epsilon floor.
      {"tiny norms", {1e-4f}, {1e-4f}, std::nullopt},
      // Norm product 1e-3 * 1e-3 = 1e-6 is above it.
      {"small norms", {1e-3f}, {1e-3f}, 1.0f},
  };
  for (const auto& c : cases) {
    const std::optional<float> got = cosine_similarity(c.a, c.b);
    // Presence is compared first and ends the test on a mismatch, so both dereferences below are
    // valid when there is a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_NEAR(*got, *c.expected, 1e-6f) << c.name;
    }
  }
}

TEST(TenantKey, TrimsOptionalPartsAndKeepsTheScope) {
  // The third argument is an ideographic space: Unicode white space is trimmed as well, and a part
  // that is empty after trimming becomes absent. The scope is the one part kept with its spaces.
  const TenantKey key = TenantKey::create("  peer\t", " episodic ", "\xE3\x80\x80", std::nullopt);
  EXPECT_EQ(key.peer_id, "peer");
  EXPECT_EQ(key.scope, " episodic ");
  EXPECT_EQ(key.chat_scope, std::nullopt);
  EXPECT_EQ(key.session_scope, std::nullopt);

  // Empty, blank and absent parts give equal keys, so they cannot split one tenant into several.
  EXPECT_EQ(TenantKey::create("p", "s", "", " "), TenantKey::create("p", "s", std::nullopt, std::nullopt));
  // The same text as a chat and as a session must give different keys.
  EXPECT_NE(TenantKey::create("p", "s", "c", std::nullopt), TenantKey::create("p", "s", std::nullopt, "c"));
  EXPECT_NE(TenantKey::create(std::nullopt, "s", std::nullopt, std::nullopt),
            TenantKey::create("p", "s", std::nullopt, std::nullopt));
}

TEST(TenantKeysOfItems, TakePeerScopeAndStringMetadataEntries) {
  MemoryItem with_scope = MemoryItem::create("a", MemoryLevel::User);
  with_scope.scope = "user_memory";
  with_scope.metadata = meta(R"({"chat_scope": " chat ", "session_scope": 7})");
  MemoryItem without_scope = MemoryItem::create("b", MemoryLevel::Radur);
  without_scope.metadata = meta(R"({"session_scope": "s"})");
  const std::vector<MemoryItem> items{with_scope, without_scope};

  // The peers are looked up by item id, and an id that no item has is ignored. The keys come in
  // the order of the items, one for each.
  const auto keys = tenant_keys_of_items(items, {{with_scope.id, " peer "}, {"unrelated", "x"}});
  ASSERT_EQ(keys.size(), 2u);
  // Peer and chat are trimmed; the session entry is a number, so it is left out.
  EXPECT_EQ(keys[0], TenantKey::create("peer", "user_memory", "chat", std::nullopt));
  // With no peer listed, the key has none, and an item without a scope uses the name of its level
  // instead.
  EXPECT_EQ(keys[1], TenantKey::create(std::nullopt, "radur", std::nullopt, "s"));
}

}  // namespace
}  // namespace corvexa::types
