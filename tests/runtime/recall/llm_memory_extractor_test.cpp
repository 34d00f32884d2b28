/*
 * Checks how a language model is used to pull memories out of a conversation and to decide what to
 * do with a new one. The pure parts, which render the conversation and parse the two kinds of
 * reply, are tested on their own with tables of odd input. The extractor itself then runs against
 * a scripted driver, whose recorded requests show the exact prompt sent. The two calls differ on
 * failure: a failed extraction returns an error and raises a counter, while a failed decision
 * falls back to a heuristic and leaves the counter alone.
 */
#include "runtime/recall/llm_memory_extractor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/scripted_driver.h"

namespace corvexa::runtime::recall {
namespace {

using testing::ScriptedDriver;

// Takes plain role and content pairs; messages of another shape have to be built by hand, as the
// rendering test does.
std::vector<Json> conversation(std::initializer_list<std::pair<const char*, const char*>> turns) {
  std::vector<Json> out;
  for (const auto& [role, content] : turns) out.push_back(Json{{"role", role}, {"content", content}});
  return out;
}

// Each case lists the expected fields as parallel vectors, one entry per surviving memory.
// "Preference" is matched to the configured "preferences", while "weather" matches nothing and
// becomes "general". Confidence is clamped to the range 0 to 1 (1.7 gives 1, -0.2 gives 0) and
// defaults to 1. Level names are matched by case: "user" is known, but "User" falls back to
// Session. Content that is too short or not a string drops that memory and keeps the others.
TEST(LlmMemoryExtractorTest, RepliesBecomeMemoriesAndTriplesByTheirRules) {
  const std::vector<std::string> categories = {"preferences", "facts"};
  struct Case {
    std::string label;
    std::string reply;
    std::vector<std::string> contents;
    std::vector<std::string> categories;
    std::vector<float> confidences;
    std::vector<types::MemoryLevel> levels;
    std::size_t relations;
  };
  const std::string long_content(3000, 'x');
  const std::vector<Case> cases = {
      {"a fenced reply with a language line",
       "Here:\n```json\n{\"memories\":[{\"content\":\"Prefers dark themes\",\"category\":\"Preference\","
       "\"level\":\"user\",\"confidence\":0.9}],\"relations\":[{\"subject\":\"User\",\"relation\":\"uses\","
       "\"object\":\"Vim\"}]}\n```",
       {"Prefers dark themes"}, {"preferences"}, {0.9f}, {types::MemoryLevel::User}, 1},
      {"only an opening fence does not parse", "```json\n{\"memories\":[]}", {}, {}, {}, {}, 0},
      {"a bare array of memories",
       R"([{"content":"Lives in Lisbon","category":"weather","level":"User","confidence":1.7}])",
       {"Lives in Lisbon"}, {"general"}, {1.0f}, {types::MemoryLevel::Session}, 0},
      {"too short, not a string, clamped and defaulted",
       R"({"memories":[{"content":" ok "},{"content":5},{"content":"Uses tabs","confidence":-0.2,"level":"radur"}]})",
       {"Uses tabs"}, {"general"}, {0.0f}, {types::MemoryLevel::Radur}, 0},
      {"long content is cut", "{\"memories\":[{\"content\":\"" + long_content + "\"}]}",
       {std::string(kMaxMemoryChars, 'x')}, {"general"}, {1.0f}, {types::MemoryLevel::Session}, 0},
      {"not JSON", "I could not find anything.", {}, {}, {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const types::ExtractionResult result = parse_llm_extraction_response(c.reply, categories);
    std::vector<std::string> contents, cats;
    std::vector<float> confidences;
    std::vector<types::MemoryLevel> levels;
    for (const auto& m : result.memories) {
      contents.push_back(m.content);
      cats.push_back(m.category.value_or(""));
      // -1 lies outside the clamped range, so a missing confidence can't pass for a real one.
      confidences.push_back(m.confidence.value_or(-1));
      levels.push_back(m.level);
      EXPECT_EQ(m.metadata.at("extracted_by"), "llm");
    }
    EXPECT_EQ(contents, c.contents);
    EXPECT_EQ(cats, c.categories);
    EXPECT_EQ(confidences, c.confidences);
    EXPECT_EQ(levels, c.levels);
    EXPECT_EQ(result.relations.size(), c.relations);
    EXPECT_EQ(result.trigger, kLlmExtractorTrigger);
    // Relations alone are enough to count as content, even with no memories.
    EXPECT_EQ(result.has_content, !c.contents.empty() || c.relations > 0);
  }
  // The second relation lacks its relation and object and is dropped without spoiling the first.
  // Types the model leaves out become "concept".
  const auto with_types = parse_llm_extraction_response(
      R"({"relations":[{"subject":"User","relation":"uses","object":"Vim"},{"subject":"x"}]})", categories);
  ASSERT_EQ(with_types.relations.size(), 1u);
  EXPECT_EQ(with_types.relations[0].subject_type, "concept");
  EXPECT_EQ(with_types.relations[0].object_type, "concept");
}

TEST(LlmMemoryExtractorTest, ConversationIsRenderedWithinItsBudget) {
  // System messages and empty content add nothing, so the result is empty and not a line with a
  // bare role.
  EXPECT_EQ(render_extraction_conversation(conversation({{"system", "be brief"}, {"user", ""}})), "");
  // A message without a role and an entry that isn't an object are skipped. In array content, text
  // parts and plain strings are joined by a space, and the image part is ignored.
  std::vector<Json> odd = {Json{{"content", "no role"}}, Json("not an object"),
                           Json{{"role", "assistant"},
                                {"content", Json::array({Json{{"type", "text"}, {"text", "part one"}}, "part two",
                                                         Json{{"type", "image"}}})}}};
  EXPECT_EQ(render_extraction_conversation(odd), "assistant: part one part two\n");

  const std::string line(5000, 'a');
  const std::string cut = render_extraction_conversation(
      conversation({{"user", line.c_str()}, {"assistant", line.c_str()}, {"user", "never read"}}));
  // The first turn fits, but the second would pass the limit, so it is dropped whole along with
  // the newline before it. Rendering stops there, and the short third turn is not added either.
  EXPECT_EQ(cut, "user: " + line);
  const std::string huge(9000, 'b');
  // A single turn over the limit has no earlier turn to fall back on, so it is cut to exactly the
  // limit instead of being dropped.
  EXPECT_EQ(render_extraction_conversation(conversation({{"user", huge.c_str()}})).size(),
            kExtractionConversationMaxBytes);
}

// The script holds one success and then a failure. The steps share one extractor and one driver,
// so their order matters: the call count and the failure count carry over from step to step.
TEST(LlmMemoryExtractorTest, ExtractionCallsTheModelAndFailuresAreCountedNotFatal) {
  auto driver = std::make_shared<ScriptedDriver>(std::vector<testing::Attempt>{
      testing::ok(R"({"memories":[{"content":"Prefers Rust","category":"preference"}]})"),
      testing::fail(llm::LlmError::http("connection refused"))});
  LlmMemoryExtractor extractor("extract-mini", driver, true);
  const std::vector<std::string> none;

  // Nothing is left to render, so the extractor reports success without content and leaves the
  // model alone. The scripted success is thus still there for the next call.
  auto empty = extractor.extract_memories(conversation({{"system", "only system"}}), none);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_content);
  EXPECT_EQ(driver->calls(), 0u);

  auto found = extractor.extract_memories(conversation({{"user", "I like Rust"}}), none);
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_EQ(found->memories.size(), 1u);
  // With no configured categories, the model's own word is kept as it is, where a configured list
  // would have mapped or replaced it.
  EXPECT_EQ(found->memories[0].category, "preference");
  const auto request = driver->requests().at(0);
  EXPECT_EQ(request.model, "extract-mini");
  EXPECT_TRUE(request.prompt_caching);
  EXPECT_EQ(request.sampling.max_tokens, 4096u);
  ASSERT_TRUE(request.system);
  EXPECT_TRUE(request.system->starts_with("You are a memory extraction system."));
  // An empty category list must still give the model a usable instruction, so a general phrase
  // takes the place of the names.
  EXPECT_NE(request.system->find("\"category\": one of: any relevant category"), std::string::npos);
  EXPECT_EQ(request.messages->at(0).content.text_content(),
            "Extract memories from this conversation:\n\nuser: I like Rust\n");

  testing::LogCapture logs(core::log::Level::Warn);
  // This makes the warning say that the model came from [default_model], which tells an operator
  // which setting to look at.
  extractor.set_inherits_default_model(true);
  for (int i = 0; i < 4; ++i) {
    auto failed = extractor.extract_memories(conversation({{"user", "hello there"}}), none);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().display().find("LLM extraction failed: "), std::string::npos)
        << failed.error().display();
  }
  EXPECT_EQ(extractor.consecutive_failures(), 4u);
  // The warning appears at the third failure in a row and isn't repeated at the fourth, so a model
  // that stays down doesn't flood the log.
  EXPECT_EQ(logs.count("has failed 3 times in a row on the model inherited from [default_model] (extract-mini)"), 1u);
}

// The model may name a stored memory by its number in the list, counted from 1, or by its full id.
// "2" and 2 both give existing[1]. Number 7 of 3, an id in other letter case, a missing id and
// unreadable text become ADD, so a bad reply can't overwrite a stored memory. The action word
// itself is accepted in lower case.
TEST(LlmMemoryExtractorTest, DecisionReadsTheModelsChoiceAndFallsBackToTheHeuristic) {
  std::vector<types::MemoryFragment> existing(3);
  for (std::size_t i = 0; i < existing.size(); ++i) {
    existing[i].id = types::MemoryId::random();
    existing[i].content = "stored " + std::to_string(i + 1);
  }
  const std::string second = existing[1].id.to_string();
  std::string upper_second = second;
  // std::toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : upper_second) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string reply;
    types::MemoryAction expected;
  };
  const std::vector<Case> cases = {
      {R"({"action":"UPDATE","existing_id":"2"})", types::MemoryAction::update(second)},
      {R"({"action":"UPDATE","existing_id":2})", types::MemoryAction::update(second)},
      {R"({"action":"UPDATE","existing_id":"7"})", types::MemoryAction::add()},
      {"{\"action\":\"UPDATE\",\"existing_id\":\"" + second + "\"}", types::MemoryAction::update(second)},
      {"{\"action\":\"UPDATE\",\"existing_id\":\"" + upper_second + "\"}", types::MemoryAction::add()},
      {R"({"action":"UPDATE"})", types::MemoryAction::add()},
      {"```json\n{\"action\":\"noop\"}\n```", types::MemoryAction::noop()},
      {"no idea", types::MemoryAction::add()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(parse_decision_response(c.reply, existing), c.expected);
  }

  auto driver = std::make_shared<ScriptedDriver>(std::vector<testing::Attempt>{
      testing::ok(R"({"action":"NOOP"})"), testing::fail(llm::LlmError::http("timed out"))});
  LlmMemoryExtractor extractor("decide-mini", driver, false);
  const auto candidate = types::MemoryItem::create("stored 1", types::MemoryLevel::User);
  // With no stored memories there is nothing to update or skip, so ADD is returned without asking
  // the model.
  EXPECT_EQ(extractor.decide_action(candidate, {}).value(), types::MemoryAction::add());
  EXPECT_EQ(driver->calls(), 0u);
  EXPECT_EQ(extractor.decide_action(candidate, existing).value(), types::MemoryAction::noop());
  const auto request = driver->requests().at(0);
  // The system prompt is pinned by its size in bytes, so an edit that changes its length has to
  // change this number too.
  EXPECT_EQ(request.system->size(), 1013u);
  EXPECT_EQ(request.sampling.max_tokens, 256u);
  // Each stored memory is listed with both its number and its id, which is why the parser has to
  // accept either one.
  EXPECT_EQ(request.messages->at(0).content.text_content(),
            "NEW MEMORY: \"stored 1\"\n\nEXISTING MEMORIES:\n1. [ID: " + existing[0].id.to_string() +
                "] \"stored 1\"\n2. [ID: " + second + "] \"stored 2\"\n3. [ID: " + existing[2].id.to_string() +
                "] \"stored 3\"\n");
  // The call fails: the heuristic sees an equal stored memory and skips.
  EXPECT_EQ(extractor.decide_action(candidate, existing).value(), types::default_decide_action(candidate, existing));
  // The failed decision call is not counted, so it can't bring the extraction warning closer.
  EXPECT_EQ(extractor.consecutive_failures(), 0u);
}

}  // namespace
}  // namespace corvexa::runtime::recall
