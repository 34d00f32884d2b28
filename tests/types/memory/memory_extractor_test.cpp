// The rule-based memory extractor (phrases to memories and triples, in order),
// the default update decision, and the bounded recalled-memories section.

#include "types/memory/memory_extractor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvexa::types {
namespace {

Json user(std::string_view text) { return Json{{"role", "user"}, {"content", std::string(text)}}; }

// Runs the extractor with an empty second argument. A failed result is recorded as a test failure
// and then replaced by an empty one, so callers can go on without dereferencing an error.
ExtractionResult extract(const std::vector<Json>& messages) {
  auto r = DefaultMemoryExtractor().extract_memories(messages, {});
  EXPECT_TRUE(r.has_value());
  return r ? *r : ExtractionResult{};
}

std::vector<std::string> contents(const ExtractionResult& r) {
  std::vector<std::string> out;
  for (const MemoryItem& m : r.memories) out.push_back(m.content);
  return out;
}

// The subject is the same in the expected triples, so only the relation, the object and the
// object's type vary.
RelationTriple triple(std::string relation, std::string object, std::string object_type) {
  return {"User", "person", std::move(relation), std::move(object), std::move(object_type)};
}

TEST(RuleExtraction, AConversationGivesItsMemoriesAndTriplesInOrder) {
  // The assistant's message gives nothing, and neither does the one whose role is `User`, since
  // the role is matched with its case. One message can give several memories: the first holds a
  // name and a workplace, the third a preference, a tool and a debugging task.
  const ExtractionResult r = extract({
      user("My name is Ada, and I work at Acme."),
      Json{{"role", "assistant"}, {"content", "I prefer tea."}},
      user("I prefer dark mode. We use Postgres; I'm debugging the flaky importer!"),
      Json{{"content", "i live in Lisbon"}},  // no role: a user message
      Json{{"role", "User"}, {"content", "i prefer cats"}},
      user("I want to refactor the parser"),
      user("I'm trying to fix it"),
  });
  // The content is the lower-cased phrase up to the punctuation, with `User ` in front. The last
  // message, about fixing `it`, leaves no memory.
  EXPECT_EQ(contents(r), (std::vector<std::string>{
                             "User my name is ada", "User i work at acme", "User i prefer dark mode",
                             "User we use postgres", "User i'm debugging the flaky importer", "User i live in lisbon",
                             "User i want to refactor the parser"}));
  // Objects are capitalised from the lower-cased text, so `dark mode` becomes `Dark mode`. Seven
  // memories give six triples, because the debugging sentence has no relation.
  EXPECT_EQ(r.relations, (std::vector<RelationTriple>{
                             triple("is_named", "Ada", "person"), triple("works_at", "Acme", "organization"),
                             triple("prefers", "Dark mode", "concept"), triple("uses", "Postgres", "tool"),
                             triple("located_in", "Lisbon", "location"),
                             triple("prefers", "To refactor the parser", "concept")}));
  EXPECT_TRUE(r.has_content);
  EXPECT_EQ(r.trigger, "default_extractor");
  EXPECT_TRUE(r.conflicts.empty());

  const MemoryItem& first = r.memories.front();
  EXPECT_EQ(first.level, MemoryLevel::User);
  EXPECT_EQ(first.category, "personal_detail");
  EXPECT_EQ(first.metadata, (MemoryMetadata{{"extracted_from", "user"}}));
  EXPECT_FALSE(first.source || first.confidence || first.radur_id || first.scope);
  EXPECT_TRUE(MemoryId::parse(first.id).has_value());
  // Index 4 is the debugging sentence: it belongs to the current work, so its level is the session
  // and not the user.
  EXPECT_EQ(r.memories[4].level, MemoryLevel::Session);
  EXPECT_EQ(r.memories[4].category, "project_context");
  EXPECT_EQ(r.memories[6].category, "preference");  // the project phrase made the same content
}

TEST(RuleExtraction, DuplicatesAndEdges) {
  // One memory for a sentence said twice, but each triple twice.
  const ExtractionResult twice = extract({user("I use vim."), user("I use vim.")});
  EXPECT_EQ(contents(twice), std::vector<std::string>{"User i use vim"});
  // Memories are compared by content before they are added; triples are not, so a caller has to
  // expect repeats.
  EXPECT_EQ(twice.relations.size(), 2u);
  // Only the first occurrence of a phrase is tried; typographic apostrophes match nothing.
  EXPECT_FALSE(extract({user("i prefer . and i prefer tea")}).has_content);
  // The escape is the curly apostrophe U+2019, not the ASCII one the phrases are written with.
  EXPECT_FALSE(extract({user("I don\u2019t like tea")}).has_content);
  // Block content yields nothing.
  EXPECT_FALSE(extract({Json{{"role", "user"}, {"content", Json::array({Json{{"text", "i prefer tea"}}})}}}).has_content);
  // Not-an-object messages read as empty user messages.
  EXPECT_FALSE(extract({Json(42), Json("i prefer tea")}).has_content);
}

TEST(RuleExtraction, Helpers) {
  // The text after the phrase is cut at the semicolon and trimmed, which removes the doubled space
  // as well.
  EXPECT_EQ(extract_after_pattern("so i prefer  tea ; really", "i prefer "), "tea");
  // The phrase ends in a space and the text in a line feed, so the phrase is not found.
  EXPECT_EQ(extract_after_pattern("i prefer\n", "i prefer "), std::nullopt);
  // One letter can become two in upper case, so the result may be longer than the input.
  EXPECT_EQ(capitalize_first("\u00dfen"), "SSen");
  // Only the first letter changes; the accented last one stays in lower case.
  EXPECT_EQ(capitalize_first("\u00e9t\u00e9"), "\u00c9t\u00e9");
  EXPECT_EQ(capitalize_first(""), "");

  std::vector<MemoryItem> list;
  push_memory(list, "User i use vim", MemoryLevel::User, "preference", "user");
  // The content is already in the list, so this call changes nothing, though its level and
  // category differ: the first entry wins.
  push_memory(list, "User i use vim", MemoryLevel::Session, "project_context", "user");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].category, "preference");
  EXPECT_EQ(list[0].metadata, (MemoryMetadata{{"extracted_from", "user"}}));
}

MemoryFragment fragment(std::string content, std::string category = {}) {
  MemoryFragment f;
  f.id = MemoryId::random();
  f.content = std::move(content);
  // Empty means no category at all: the key is left out of the metadata instead of being set to
  // empty text.
  if (!category.empty()) f.metadata["category"] = category;
  return f;
}

MemoryItem candidate(std::string content, std::optional<std::string> category = std::nullopt) {
  MemoryItem m = MemoryItem::create(std::move(content), MemoryLevel::User);
  m.category = std::move(category);
  return m;
}

TEST(DecideAction, DuplicatesContainmentAndThresholds) {
  // With no stored fragments there is nothing to compare, so the candidate is added.
  EXPECT_EQ(default_decide_action(candidate("x"), {}), MemoryAction::add());
  const std::vector<MemoryFragment> tea{fragment("i like tea")};
  // Equality ignores case, so this is a duplicate.
  EXPECT_EQ(default_decide_action(candidate("I Like Tea"), tea), MemoryAction::noop());
  // Empty text is contained in the stored one, so it brings nothing new.
  EXPECT_EQ(default_decide_action(candidate(""), tea), MemoryAction::noop());
  const std::vector<MemoryFragment> acme{fragment("User works at Acme")};
  // Here the candidate contains the stored text and says more, so the fragment is updated, and the
  // action carries its id.
  EXPECT_EQ(default_decide_action(candidate("user works at acme on payments"), acme),
            MemoryAction::update(acme[0].id.to_string()));

  // Jaccard 3/4 = 0.75: above the same-category 0.7, not above the cross 0.8.
  const std::vector<MemoryFragment> near{fragment("c b a", "preference"), fragment("c b a", "preference")};
  EXPECT_EQ(default_decide_action(candidate("a b c d", "preference"), near), MemoryAction::update(near[0].id.to_string()));
  EXPECT_EQ(default_decide_action(candidate("a b c d", "other"), near), MemoryAction::add());
  EXPECT_EQ(default_decide_action(candidate("a b c d"), near), MemoryAction::add());
  // A category that is no JSON string is no category: the cross threshold applies.
  std::vector<MemoryFragment> numbered{fragment("c b a")};
  numbered[0].metadata["category"] = 5;
  EXPECT_EQ(default_decide_action(candidate("a b c d", "preference"), numbered), MemoryAction::add());
  // Every text contains the empty text: an empty fragment is the target of any candidate reaching it.
  const std::vector<MemoryFragment> empty{fragment("")};
  EXPECT_EQ(default_decide_action(candidate("x"), empty), MemoryAction::update(empty[0].id.to_string()));

  // Bounds: a similarity equal to its threshold is not above it (7/10 against 0.7); 19/20 is a near duplicate.
  const auto words = [](int from, int to) {
    std::string out;
    for (int i = from; i != to; i += from < to ? 1 : -1) out += "w" + std::to_string(i) + " ";
    return out;
  };
  const std::vector<MemoryFragment> seven{fragment(words(6, -1), "preference")};
  // Seven stored words against ten, all seven shared, gives exactly 0.7, so the candidate is added
  // and not merged.
  EXPECT_EQ(default_decide_action(candidate(words(0, 10), "preference"), seven), MemoryAction::add());
  const std::vector<MemoryFragment> nineteen{fragment(words(18, -1))};
  // Nineteen shared words of twenty give 0.95, high enough to drop the candidate even without a
  // category.
  EXPECT_EQ(default_decide_action(candidate(words(0, 20)), nineteen), MemoryAction::noop());

  MemoryItem tuned = candidate("a b c d");
  // The candidate's own metadata can replace a threshold: 0.75 is now above 0.5, so the pair that
  // was added before becomes an update.
  tuned.metadata[std::string(kUpdateThresholdCrossCategoryKey)] = 0.5;
  EXPECT_EQ(default_decide_action(tuned, near), MemoryAction::update(near[0].id.to_string()));

  // Embeddings decide when both sides have one; a bad "_embedding" falls back to text.
  std::vector<MemoryFragment> embedded{fragment("zzz")};
  embedded[0].embedding = std::vector<float>{1.0f, 0.0f};
  MemoryItem vec = candidate("yyy");
  vec.metadata[std::string(kCandidateEmbeddingKey)] = Json::array({1.0, 0.0});
  // The vectors are equal, so their cosine is 1 and the candidate counts as a duplicate.
  EXPECT_EQ(default_decide_action(vec, embedded), MemoryAction::noop());
  vec.metadata[std::string(kCandidateEmbeddingKey)] = Json::array({"x"});
  EXPECT_EQ(default_decide_action(vec, embedded), MemoryAction::add());
}

// A line adds a dash, a space and a line feed to the content, so an item of n bytes takes n + 3 in
// the section.
MemoryItem item_of(std::size_t bytes) { return candidate(std::string(bytes, 'm')); }

TEST(FormatMemories, HeaderBudgetAndNote) {
  EXPECT_EQ(format_memories_with_budget({}), "");
  // The sums below are built on this size, so a change to the header text means working them out
  // again.
  EXPECT_EQ(kRecalledMemoriesHeader.size(), 769u);
  const std::vector<MemoryItem> one{candidate("likes tea")};
  EXPECT_EQ(format_memories_with_budget(one), std::string(kRecalledMemoriesHeader) + "- likes tea\n");

  // Lines of 700 bytes: ten fit after the header (769 + 10 * 700 = 7769), the eleventh would pass 7936.
  std::vector<MemoryItem> twenty;
  // 697 bytes of content make a line of 700.
  for (int i = 0; i < 20; ++i) twenty.push_back(item_of(697));
  const std::string text = format_memories_with_budget(twenty);
  EXPECT_EQ(text.size(), 769u + 10 * 700 + std::string_view("- [+10 additional memories omitted to keep the prompt within budget]\n").size());
  EXPECT_TRUE(text.ends_with("- [+10 additional memories omitted to keep the prompt within budget]\n"));
  // A later, shorter item is not tried.
  twenty[10] = item_of(10000);
  twenty[11] = item_of(1);
  EXPECT_EQ(format_memories_with_budget(twenty), text);

  std::vector<MemoryItem> eleven(twenty.begin(), twenty.begin() + 10);
  // The ten short items still fit, and the one left out makes the note use the singular.
  eleven.push_back(item_of(8000));
  EXPECT_TRUE(format_memories_with_budget(eleven).ends_with(
      "- [+1 additional memory omitted to keep the prompt within budget]\n"));
}

TEST(FormatMemories, ANoteThatOverflowsIsCutAtTheSectionMaximum) {
  // Lines that fill exactly 7936 bytes, then a note that passes 8000.
  std::vector<MemoryItem> items{item_of(7936 - 769 - 3)};
  for (int i = 0; i < 200; ++i) items.push_back(candidate("more"));
  const std::string text = format_memories_with_budget(items);
  // The note has 70 bytes and would end at 8006, so its last six are cut. The maximum holds even
  // at the cost of a broken note.
  EXPECT_EQ(text.size(), kMemorySectionMax);
  EXPECT_TRUE(text.substr(7936).starts_with("- [+200 additional memories omitted"));
}

}  // namespace
}  // namespace corvexa::types
