// The JSON forms of the memory records: the item and filter writers (golden
// texts), the fragment and triple readers with their error texts, the
// enumerations and the conflict list.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/serde/serde.h"
#include "types/memory/memory.h"

namespace corvexa::types {
namespace {

// Fixed ids let the golden texts be written out in full, which random ones would not allow.
constexpr std::string_view kMemoryId = "6f1c2a4e-8b3d-4e5f-9a10-b2c3d4e5f607";
constexpr std::string_view kRadurId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// The result is dereferenced unchecked, so pass only literals that are valid RFC 3339.
core::Timestamp at(std::string_view rfc3339) { return *core::parse_rfc3339(rfc3339); }

// A successful read gives a marker instead of a message, so an input that should be refused shows
// up as a plain text mismatch.
template <class T>
std::string read_error(std::string_view json) {
  auto r = serde::from_json<T>(json);
  return r ? "(no error)" : r.error().message;
}

// Sets nearly every field to a value other than its default, so that a field lost in writing or
// reading changes the comparison. Only the image embedding stays unset.
MemoryFragment sample_fragment() {
  MemoryFragment f;
  f.id = *MemoryId::parse(kMemoryId);
  f.radur_id = *RadurId::parse(kRadurId);
  f.content = "Prefers green tea";
  f.embedding = std::vector<float>{0.25f, -1.0f};
  f.metadata = {{"category", "preference"}, {"chat_scope", "c1"}, {"weight", 1.5}};
  f.source = MemorySource::UserProvided;
  f.confidence = 0.9f;
  f.created_at = at("2025-03-01T09:30:00Z");
  f.accessed_at = at("2025-03-02T10:00:00.250Z");
  f.access_count = 3;
  f.scope = "user_memory";
  f.image_url = "file:///tea.png";
  f.modality = MemoryModality::MultiModal;
  f.similarity = 0.7f;
  return f;
}

TEST(MemoryItemJson, GoldenFromFragment) {
  const MemoryItem item = MemoryItem::from_fragment(sample_fragment());
  // The fragment's embedding, image address and modality have no key in an item. The floats are
  // written with the shortest digits that fit a float: 0.9, not the longer number that widening to
  // double would show.
  EXPECT_EQ(serde::to_json(item),
            R"({"id":"6f1c2a4e-8b3d-4e5f-9a10-b2c3d4e5f607","content":"Prefers green tea","level":"user",)"
            R"("category":"preference","metadata":{"category":"preference","chat_scope":"c1","weight":1.5},)"
            R"("created_at":"2025-03-01T09:30:00Z","source":"user_provided","confidence":0.9,)"
            R"("accessed_at":"2025-03-02T10:00:00.250Z","access_count":3,)"
            R"("radur_id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","similarity":0.7,"scope":"user_memory"})");
}

TEST(MemoryItemJson, NewItemWritesNullCategoryAndLeavesOutTheOptionalTail) {
  MemoryItem item = MemoryItem::create("x", MemoryLevel::Session);
  // create() gives a random id and the current time, so both are replaced before the text can be
  // compared.
  item.id = std::string(kMemoryId);
  item.created_at = at("2025-01-02T03:04:05.000000006Z");
  // The category is written as null when absent, while the later optional fields are left out
  // altogether. The fraction of a second keeps all nine digits here, three for 250 ms in the test
  // above, and none for a whole second.
  EXPECT_EQ(serde::to_json(item),
            R"({"id":"6f1c2a4e-8b3d-4e5f-9a10-b2c3d4e5f607","content":"x","level":"session","category":null,)"
            R"("metadata":{},"created_at":"2025-01-02T03:04:05.000000006Z"})");
}

TEST(MemoryItemJson, NonFiniteFloatsAreWrittenAsNull) {
  MemoryItem item = MemoryItem::create("x", MemoryLevel::Radur).with_category("c");
  item.confidence = std::numeric_limits<float>::quiet_NaN();
  item.similarity = std::numeric_limits<float>::infinity();
  // JSON has no infinity or NaN, so the rule has to reach values inside the metadata too, not just
  // the item's own fields.
  item.metadata = {{"score", -std::numeric_limits<double>::infinity()}};
  const Json written = serde::to_json_value(item);
  EXPECT_TRUE(written.at("confidence").is_null());
  EXPECT_TRUE(written.at("similarity").is_null());
  EXPECT_TRUE(written.at("metadata").at("score").is_null());
  EXPECT_EQ(written.at("category"), "c");
}

TEST(MemoryFilterJson, DefaultAndRadurFilterWriteAllNineKeys) {
  // Unlike an item, a filter leaves out no key: unset ones are null and the metadata is an empty
  // object.
  EXPECT_EQ(serde::to_json(MemoryFilter{}),
            R"({"radur_id":null,"source":null,"scope":null,"min_confidence":null,"after":null,)"
            R"("before":null,"metadata":{},"peer_id":null,"min_similarity":null})");
  MemoryFilter filter = MemoryFilter::radur(*RadurId::parse(kRadurId));
  filter.source = MemorySource::Conversation;
  filter.min_confidence = 0.1f;
  filter.after = at("2025-03-01T00:00:00Z");
  EXPECT_EQ(serde::to_json(filter),
            R"({"radur_id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","source":"conversation","scope":null,)"
            R"("min_confidence":0.1,"after":"2025-03-01T00:00:00Z","before":null,"metadata":{},"peer_id":null,)"
            R"("min_similarity":null})");
}

TEST(MemoryFragmentJson, ReadsNamedAndPositionalForms) {
  const MemoryFragment expected = sample_fragment();
  // The text comes from the writer itself, so this is a round trip: full equality fails if either
  // side drops a field or a float loses precision.
  const std::string named = serde::to_json(expected);
  auto from_named = serde::from_json<MemoryFragment>(named);
  ASSERT_TRUE(from_named) << from_named.error().display();
  EXPECT_EQ(*from_named, expected);

  // The array gives the fields in their fixed order, with null for the embedding. It stops after
  // the scope, the eleventh element, so the fields behind it must take their defaults.
  auto positional = serde::from_json<MemoryFragment>(
      R"(["6F1C2A4E-8B3D-4E5F-9A10-B2C3D4E5F607", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "c", null, {},)"
      R"( "system", 1, "2025-03-01T09:30:00+02:00", "2025-03-01T09:30:00Z", 0, "hook"])");
  ASSERT_TRUE(positional) << positional.error().display();
  EXPECT_EQ(positional->id.to_string(), kMemoryId);  // upper-case text reads, lower-case writes
  EXPECT_EQ(positional->source, MemorySource::System);
  EXPECT_EQ(positional->confidence, 1.0f);
  // 09:30 at an offset of two hours is 07:30 in UTC; the offset is applied and not kept.
  EXPECT_EQ(positional->created_at, at("2025-03-01T07:30:00Z"));
  EXPECT_EQ(positional->modality, MemoryModality::Text);
  EXPECT_FALSE(positional->embedding || positional->image_url || positional->image_embedding ||
               positional->similarity);
}

TEST(MemoryFragmentJson, DefaultsAndErrors) {
  // Holds the required fields except access_count and scope, with neither the opening nor the
  // closing brace, so that each tail can add or leave out one of the two and close the object.
  const std::string base =
      R"("id": "6f1c2a4e-8b3d-4e5f-9a10-b2c3d4e5f607", "radur_id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
      R"( "content": "c", "metadata": {}, "source": "conversation", "confidence": 0.5,)"
      R"( "created_at": "2025-03-01T00:00:00Z", "accessed_at": "2025-03-01T00:00:00Z")";
  // The unknown embedding_model key is skipped, and the optional fields may all be absent.
  auto minimal = serde::from_json<MemoryFragment>(
      "{" + base + R"(, "access_count": 0, "scope": "episodic", "embedding_model": "m"})");
  ASSERT_TRUE(minimal) << minimal.error().display();
  EXPECT_EQ(minimal->modality, MemoryModality::Text);
  EXPECT_FALSE(minimal->embedding || minimal->image_url || minimal->image_embedding || minimal->similarity);

  // The base part is valid, so each message comes from the tail alone. The count is unsigned and
  // refuses -1, and one bad element fails the whole embedding.
  const struct {
    std::string tail;
    std::string message;
  } cases[] = {
      {R"(, "access_count": 0})", "missing field `scope`"},
      {R"(, "scope": "episodic"})", "missing field `access_count`"},
      {R"(, "access_count": 0, "scope": "e", "scope": "f"})", "duplicate field `scope`"},
      {R"(, "access_count": -1, "scope": "e"})", "invalid value: integer `-1`, expected u64"},
      {R"(, "access_count": 0, "scope": "e", "modality": "video"})",
       "unknown variant `video`, expected one of `text`, `image`, `multi_modal`"},
      {R"(, "access_count": 0, "scope": "e", "embedding": [1, "x"]})",
       "invalid type: string \"x\", expected f32"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error<MemoryFragment>("{" + base + c.tail), c.message) << c.tail;
  }
  // The id text is checked as a UUID; the UUID reader words the error.
  auto bad_id = serde::from_json<MemoryFragment>(R"({"id": "nope"})");
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().path_text(), "id");
}

TEST(MemoryEnumerationsJson, NamesAreExactAndUnitMapsRead) {
  // The JSON reader is strict where memory_level_from_text is lenient: `User` is refused here
  // instead of being matched without case.
  EXPECT_EQ(read_error<MemoryLevel>(R"("User")"),
            "unknown variant `User`, expected one of `user`, `session`, `radur`");
  EXPECT_EQ(read_error<MemorySource>(R"("user")"),
            "unknown variant `user`, expected one of `conversation`, `document`, `observation`, `inference`, "
            "`user_provided`, `system`");
  // A name may also be given as a map from that name to null.
  auto level = serde::from_json<MemoryLevel>(R"({"radur": null})");
  ASSERT_TRUE(level);
  EXPECT_EQ(*level, MemoryLevel::Radur);
  EXPECT_EQ(serde::to_json(MemorySource::UserProvided), R"("user_provided")");
  EXPECT_EQ(serde::to_json(MemoryModality::MultiModal), R"("multi_modal")");
  EXPECT_EQ(serde::name_of(MemoryLevel::Radur), "radur");
}

TEST(RelationTripleJson, ObjectAndArrayForms) {
  const RelationTriple expected{"User", "person", "works_at", "Acme", "organization"};
  // The keys are in another order than the fields, and the extra confidence is ignored, so
  // producers may add keys.
  auto object = serde::from_json<RelationTriple>(
      R"({"object_type": "organization", "subject": "User", "subject_type": "person", "relation": "works_at",)"
      R"( "object": "Acme", "confidence": 0.4})");
  ASSERT_TRUE(object) << object.error().display();
  EXPECT_EQ(*object, expected);
  auto array = serde::from_json<RelationTriple>(R"(["User", "person", "works_at", "Acme", "organization"])");
  ASSERT_TRUE(array) << array.error().display();
  EXPECT_EQ(*array, expected);

  // Of several missing fields the first in field order is named: with only the relation given,
  // that is `subject`. A repeated key is reported before the missing ones. Arrays must have
  // exactly five elements, and too few and too many are worded differently.
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {R"({"subject": "U", "subject_type": "p", "relation": "r", "object": "A"})", "missing field `object_type`"},
      {R"({"relation": "r"})", "missing field `subject`"},
      {R"({"subject": "U", "subject": "V"})", "duplicate field `subject`"},
      {R"(["a", "b", "c", "d"])", "invalid length 4, expected struct RelationTriple with 5 elements"},
      {R"(["a", "b", "c", "d", "e", "f"])", "invalid length 6, expected 5 elements in sequence"},
      {R"(["a", "b", "c", "d", 5])", "invalid type: integer `5`, expected a string"},
      {R"("a b c d e")", "invalid type: string \"a b c d e\", expected struct RelationTriple"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<RelationTriple>(c.json), c.message) << c.json;
}

TEST(RelationTripleJson, ListFailsAsAWhole) {
  using List = std::vector<RelationTriple>;
  // The two forms may be mixed within one list.
  auto list = serde::from_json<List>(R"([["a", "b", "c", "d", "e"], {"subject": "s", "subject_type": "t",)"
                                     R"( "relation": "r", "object": "o", "object_type": "u"}])");
  ASSERT_TRUE(list) << list.error().display();
  EXPECT_EQ(list->size(), 2u);
  auto bad = serde::from_json<List>(R"([["a", "b", "c", "d", "e"], ["a", "b", "c", "d"]])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid length 4, expected struct RelationTriple with 5 elements");
  // The path is the zero-based index of the bad element. The valid triple before it is not
  // returned, since the read as a whole fails.
  EXPECT_EQ(bad.error().path_text(), "1");
  EXPECT_EQ(read_error<List>(R"({"relations": []})"), "invalid type: map, expected a sequence");
}

TEST(MemoryConflictJson, GoldenList) {
  // The second conflict has quotes to escape, an empty text that must still be written, and an id
  // that is no UUID: the writer passes the id on as plain text.
  const std::vector<MemoryConflict> conflicts{{"likes tea", "likes coffee", std::string(kMemoryId)},
                                              {"a \"b\"", "", "x"}};
  EXPECT_EQ(serde::to_json(conflicts),
            R"([{"old_content":"likes tea","new_content":"likes coffee",)"
            R"("memory_id":"6f1c2a4e-8b3d-4e5f-9a10-b2c3d4e5f607"},)"
            R"({"old_content":"a \"b\"","new_content":"","memory_id":"x"}])");
}

}  // namespace
}  // namespace corvexa::types
