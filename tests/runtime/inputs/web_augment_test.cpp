/*
 * Covers the step that searches the web for a message and returns the results as text. The path is
 * a gate on the manifest, one model call that proposes queries, a search for each query, and
 * cutting the results to fit a size budget. Fixture wires a scripted driver and a fake search
 * service into one call, so tests can check both the returned text and which calls were made. When
 * the model's reply cannot be used, the user's message becomes the query, whereas an empty query
 * list means no search.
 */
#include "runtime/inputs/web_augment.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/text_cut.h"
#include "support/fake_web_search.h"
#include "support/log_capture.h"
#include "support/scripted_driver.h"
#include "support/stalled_driver.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::inputs;
using namespace corvexa::runtime::tools;
namespace {

using testing::FakeWebSearch;
using testing::ScriptedDriver;
using testing::StalledDriver;
using types::WebSearchAugmentationMode;

// Passing nullopt leaves the metadata key out entirely, which the gate must tell apart from a
// stored false.
types::RadurManifest manifest_with(WebSearchAugmentationMode mode, std::optional<Json> supports_tools = Json(false)) {
  types::RadurManifest m;
  m.web_search_augmentation = mode;
  m.model.provider = "openai";
  m.model.model = "openai/gpt-4o-mini";
  if (supports_tools) m.metadata["model_supports_tools"] = *supports_tools;
  return m;
}

// One augmentation call against a driver that replies `reply`.
struct Fixture {
  explicit Fixture(std::string reply, types::RadurManifest m = manifest_with(WebSearchAugmentationMode::Always))
      : manifest(std::move(m)), driver({testing::ok(std::move(reply))}) {}

  // The inputs hold pointers to the fixture's own members, so tests change f.history or f.search
  // before calling this.
  std::optional<std::string> run(std::string_view user_message = "what is new in rust") {
    WebAugmentInputs in;
    in.user_message = user_message;
    in.driver = &driver;
    in.history = &history;
    in.search = &search;
    in.manifest = &manifest;
    return web_search_augment(in);
  }

  types::RadurManifest manifest;
  ScriptedDriver driver;
  FakeWebSearch search;
  std::vector<types::Message> history;
};

// Auto needs a JSON boolean false in the metadata. A missing key, true or the string "false" keeps
// it from running, while Always ignores the key. The call count shows that the gate comes before
// the model call, so a refused run costs no request.
TEST(WebAugmentGate, AutoRunsOnlyForModelsKnownNotToCallTools) {
  struct Case {
    WebSearchAugmentationMode mode;
    std::optional<Json> supports_tools;
    bool runs;
  };
  const std::vector<Case> cases{{WebSearchAugmentationMode::Off, Json(false), false},
                                {WebSearchAugmentationMode::Auto, std::nullopt, false},
                                {WebSearchAugmentationMode::Auto, Json(true), false},
                                {WebSearchAugmentationMode::Auto, Json("false"), false},
                                {WebSearchAugmentationMode::Auto, Json(false), true},
                                {WebSearchAugmentationMode::Always, std::nullopt, true}};
  for (const Case& c : cases) {
    Fixture f(R"({"queries": ["q"]})", manifest_with(c.mode, c.supports_tools));
    f.search.answer("q", "result");
    EXPECT_EQ(f.run().has_value(), c.runs);
    EXPECT_EQ(f.driver.calls(), c.runs ? 1U : 0U);
  }
}

// No search service is set, so the model is not asked for queries that nothing could run.
TEST(WebAugmentGate, NoServiceMeansNoModelCall) {
  Fixture f(R"({"queries": ["q"]})");
  WebAugmentInputs in;
  in.user_message = "x";
  in.driver = &f.driver;
  in.manifest = &f.manifest;
  EXPECT_FALSE(web_search_augment(in).has_value());
  EXPECT_EQ(f.driver.calls(), 0U);
}

TEST(WebAugmentQueries, RequestCarriesThePromptHistoryAndLimits) {
  Fixture f(R"({"queries": []})");
  f.history = {types::Message::system("sys"), types::Message::user("hi"), types::Message::assistant("hello")};
  // An empty list is a valid answer meaning that no search is needed, so the user's message is not
  // used in its place.
  EXPECT_FALSE(f.run("msg").has_value());
  EXPECT_TRUE(f.search.asked().empty());
  ASSERT_EQ(f.driver.calls(), 1U);
  const auto request = f.driver.requests().front();
  EXPECT_EQ(request.model, "gpt-4o-mini");
  ASSERT_EQ(request.messages.size(), 1U);
  // Earlier turns are flattened into one user message with role prefixes, and the system turn is
  // left out. A blank line separates them from the current message.
  EXPECT_EQ(request.messages[0].content.text_content(), "User: hi\nAssistant: hello\n\nUser: msg");
  ASSERT_TRUE(request.system.has_value());
  EXPECT_TRUE(request.system->starts_with("You are a search query generator."));
  EXPECT_NE(request.system->find("return: {\"queries\": []}\n- Prioritize"), std::string::npos);
  // An exact size, so a change to the prompt's length, even by one character, must be matched
  // here.
  EXPECT_EQ(request.system->size(), 548U + 10U);  // the prompt and a YYYY-MM-DD date
  EXPECT_EQ(request.sampling.max_tokens, 200U);
  EXPECT_EQ(request.sampling.temperature, 0.0F);
  EXPECT_EQ(request.timeout_secs, std::optional<std::uint64_t>(15));
  EXPECT_TRUE(request.tools.empty());
}

// Takes the first balanced object that parses, wherever it stands in the reply. "{not json}" is
// balanced but does not parse, so the scan goes on to "second" and never uses "third". An opening
// brace that is never closed is passed over in the same way. Entries are trimmed, blanks and
// non-strings are dropped, and at most three queries remain. Without a usable "queries" array the
// user's text is searched.
TEST(WebAugmentQueries, RepliesSelectTheQueries) {
  struct Case {
    std::string reply;
    std::vector<std::string> searched;
  };
  const std::vector<Case> cases{
      {R"(Sure! {"queries": ["a", "b", "c", "d"]} hope this helps)", {"a", "b", "c"}},
      {R"({"queries": ["  ", "  word  ", 7]})", {"word"}},
      {R"({"other": 1})", {"user text"}},
      {R"({"queries": "a"})", {"user text"}},
      {R"({ unbalanced {"queries": ["inner"]})", {"inner"}},
      {R"({not json} {"queries": ["second"]} {"queries": ["third"]})", {"second"}},
      {"no object at all", {"user text"}},
      {"", {"user text"}},
  };
  for (const Case& c : cases) {
    Fixture f(c.reply);
    f.run("user text");
    EXPECT_EQ(f.search.asked(), c.searched) << c.reply;
    for (auto count : f.search.counts()) EXPECT_EQ(count, 3U);
  }
}

// The driver does not answer within the 50 ms limit. The search still runs with the message
// itself, so a slow model costs better queries but not the results.
TEST(WebAugmentQueries, TimedOutQueryCallFallsBackToTheMessage) {
  testing::LogCapture log(core::log::Level::Debug);
  StalledDriver driver;
  FakeWebSearch search;
  search.answer("the message", "found");
  const auto manifest = manifest_with(WebSearchAugmentationMode::Always);
  WebAugmentInputs in;
  in.user_message = "the message";
  in.driver = &driver;
  in.search = &search;
  in.manifest = &manifest;
  in.query_timeout = std::chrono::milliseconds(50);
  EXPECT_EQ(web_search_augment(in), std::optional<std::string>("found"));
  EXPECT_EQ(log.count("Search query generation timed out"), 1U);
}

// The notice is 28 characters, newlines included, and counts toward the limit: 4000 - 28 = 3972. A
// result ending in a wrapper's closing line keeps that 40-character line after the notice, which
// leaves 3932. Without it the external content would run on into whatever follows.
TEST(CutSearchResult, KeepsTheWrapperClosed) {
  const std::string plain(6000, 'x');
  EXPECT_EQ(cut_search_result(plain, 4000), std::string(3972, 'x') + "\n[Search results truncated]\n");

  const std::string trailer = "<<</EXTCONTENT_" + std::string(22, 'a') + ">>>";
  ASSERT_EQ(trailer.size(), 40U);
  const std::string wrapped = std::string(6000, 'y') + "\n" + trailer;
  EXPECT_EQ(cut_search_result(wrapped, 4000),
            std::string(3932, 'y') + "\n[Search results truncated]\n" + trailer);

  // No room for the notice: a plain cut. Characters, not bytes, are counted.
  EXPECT_EQ(cut_search_result("ééééé", 3), "ééé");
}

// A result may take 4,000 characters and all of them together 10,000, separators included. Two
// full results and two newlines use 8,002, so the third gets 1,998, or 1,970 letters plus the
// 28-character notice.
TEST(WebAugmentBudget, ResultsShareTheTotalBudget) {
  Fixture f(R"({"queries": ["a", "b", "c"]})");
  for (const char* q : {"a", "b", "c"}) f.search.answer(q, std::string(5000, q[0]));
  const auto text = f.run();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(core::char_count(*text), 10000U);
  const std::string notice = "\n[Search results truncated]\n";
  EXPECT_EQ(*text, std::string(3972, 'a') + notice + "\n" + std::string(3972, 'b') + notice + "\n" +
                       std::string(1970, 'c') + notice);
}

// A failed search is logged and passed over, and a blank result is dropped without leaving a
// separator. The good one is exactly 4,000 characters, so it comes back whole with no notice.
TEST(WebAugmentBudget, WholeResultsFailuresAndBlanks) {
  Fixture f(R"({"queries": ["bad", "blank", "good"]})");
  f.search.answer("bad", std::unexpected(ToolError::upstream_msg("provider down")));
  f.search.answer("blank", " \n ");
  f.search.answer("good", std::string(4000, 'g'));
  testing::LogCapture log(core::log::Level::Warn);
  EXPECT_EQ(f.run(), std::optional<std::string>(std::string(4000, 'g')));
  EXPECT_EQ(log.count("Web search augmentation query failed: Upstream error: provider down"), 1U);
}

// The caller gets no value rather than an empty string.
TEST(WebAugmentBudget, NothingWhenEverySearchFails) {
  Fixture f(R"({"queries": ["bad"]})");
  f.search.answer("bad", std::unexpected(ToolError::upstream_msg("down")));
  EXPECT_FALSE(f.run().has_value());
}

}  // namespace
}  // namespace corvexa::runtime
