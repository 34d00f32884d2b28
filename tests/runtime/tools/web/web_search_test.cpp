// web_search through the configured engine, each provider served by a
// fake on loopback: what is sent (route, query, key header) and how the
// answer reads; then the DuckDuckGo page parser and the dispatch's checks.

#include "runtime/tools/web/web_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_openai_server.h"
#include "support/scoped_env.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools;
using namespace corvexa::runtime::tools::web;
namespace {

using testing::FakeOpenAiServer;
using types::SearchProvider;

// The result has no trailing slash, so callers append "/brave", "/sx/" and the like themselves.
std::string origin(const FakeOpenAiServer& server) { return "http://127.0.0.1:" + std::to_string(server.port()); }

// The full answer for one hit, blank line at the end included. Answers are compared whole, so a
// change in spacing or indentation of the rendering fails every provider case at once.
constexpr std::string_view kOneHit =
    "Search results for 'rust async':\n\n1. Async Book\n   URL: https://rust-lang.github.io/async-book/\n   "
    "Asynchronous programming\n\n";

// One fake serves all five providers under different paths. Each round queues a reply, searches
// once, then checks the rendered answer and the single request that was sent.
TEST(WebSearch, EachProviderIsAskedInItsOwnForm) {
  struct Case {
    SearchProvider provider;
    Json reply;
    std::string path;
    std::string query_part;  // a piece of the target that must be sent
    std::string key_header;
    std::string key_value;
    std::string answer_prefix;
  };
  const Json hit = {{"title", "Async Book"}, {"url", "https://rust-lang.github.io/async-book/"}};
  // Adds the snippet text under the field name a given provider uses. The copy leaves the shared
  // hit unchanged, so "description", "content" and "snippet" must all end up in the same line of
  // the answer.
  auto with = [&](std::string_view key) {
    Json h = hit;
    h[std::string(key)] = "Asynchronous programming";
    return h;
  };
  const std::vector<Case> cases = {
      {SearchProvider::Brave, Json{{"web", {{"results", Json::array({with("description")})}}}}, "/brave",
       "q=rust%20async&count=3&country=US", "x-subscription-token", "brave-key", ""},
      {SearchProvider::Tavily, Json{{"answer", "Use tokio."}, {"results", Json::array({with("content")})}}, "/tavily",
       "", "authorization", "Bearer tavily-key", "Answer: Use tokio.\n\n"},
      {SearchProvider::Jina, Json{{"data", Json::array({with("description")})}}, "/jina", "q=rust%20async&num=3",
       "authorization", "Bearer jina-key", ""},
      {SearchProvider::Perplexity,
       Json{{"choices", Json::array({{{"message", {{"content", "Futures."}}}}})},
            {"search_results", Json::array({with("snippet")})}},
       "/perplexity", "", "authorization", "Bearer pplx-key", "Answer: Futures.\n\n"},
      {SearchProvider::Searxng, Json{{"results", Json::array({with("content"), with("content")})}}, "/sx/search",
       "q=rust%20async&format=json", "", "", ""},
  };
  FakeOpenAiServer server;
  const std::string base = origin(server);
  SearchEndpoints endpoints;
  endpoints.brave = base + "/brave";
  endpoints.tavily = base + "/tavily";
  endpoints.jina = base + "/jina";
  endpoints.perplexity = base + "/perplexity";
  // Each key has its own value, so an engine that read another provider's variable would fail the
  // header check.
  testing::ScopedEnv env{{"BRAVE_API_KEY", "brave-key"},
                         {"TAVILY_API_KEY", "tavily-key"},
                         {"JINA_API_KEY", "jina-key"},
                         {"PERPLEXITY_API_KEY", "pplx-key"}};
  for (const Case& c : cases) {
    types::WebConfig config;
    config.search_provider = c.provider;
    config.brave.country = "US";
    // The configured address ends in a slash while the expected path is "/sx/search", so joining
    // the two must not double the slash.
    config.searxng.url = base + "/sx/";
    // The reply has to be queued before the search, which waits for its answer.
    server.enqueue_json(c.reply);
    ConfiguredWebSearch engine(config, endpoints);
    const std::size_t before = server.requests().size();
    // Searxng replies with two hits but is asked for one, and the expected text holds one, so the
    // engine must cut the list itself.
    auto found = engine.search("rust async", c.provider == SearchProvider::Searxng ? 1 : 3, {});
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(*found, c.answer_prefix + std::string(kOneHit)) << c.path;
    // The fake keeps its requests from earlier rounds, so the count is compared with the one taken
    // before this search: exactly one more may have arrived.
    ASSERT_EQ(server.requests().size(), before + 1);
    const auto sent = server.requests().back();
    EXPECT_EQ(sent.path, c.path);
    // An empty query_part is found at position 0, so this check says nothing for Tavily and
    // Perplexity. Tavily's query is checked in its JSON body below.
    EXPECT_NE(sent.target.find(c.query_part), std::string::npos) << sent.target;
    if (!c.key_header.empty()) EXPECT_EQ(sent.header(c.key_header), c.key_value) << c.path;
    if (c.provider == SearchProvider::Tavily) {
      EXPECT_EQ(sent.json()["query"], "rust async");
      EXPECT_EQ(sent.json()["max_results"], 3);
      EXPECT_EQ(sent.json()["search_depth"], "basic");
    }
  }
}

// The config is changed step by step and each choice builds on the previous changes. With no key
// for Tavily or Brave, Jina is taken although Perplexity has a key too.
TEST(WebSearch, AutoTakesTheFirstUsableProviderAndFailuresNameIt) {
  testing::ScopedEnv env{{"TAVILY_API_KEY", std::nullopt},
                         {"BRAVE_API_KEY", std::nullopt},
                         {"JINA_API_KEY", "j"},
                         {"PERPLEXITY_API_KEY", "p"}};
  types::WebConfig config;
  EXPECT_EQ(ConfiguredWebSearch(config).chosen_provider(), SearchProvider::Jina);
  // The config names the variable that holds the key. Pointing it at an unset one takes the key
  // away while JINA_API_KEY itself stays set.
  config.jina.api_key_env = "OSTREL_TEST_UNSET";
  config.perplexity.api_key_env = "OSTREL_TEST_UNSET";
  EXPECT_EQ(ConfiguredWebSearch(config).chosen_provider(), SearchProvider::DuckDuckGo);
  // A configured address is enough for Searxng to be chosen ahead of DuckDuckGo, which needs
  // neither key nor address.
  config.searxng.url = "http://127.0.0.1:1";
  EXPECT_EQ(ConfiguredWebSearch(config).chosen_provider(), SearchProvider::Searxng);

  // An explicit choice has no fallback: Searxng is still configured here, yet Brave without its
  // key is an error that names the variable.
  config.search_provider = SearchProvider::Brave;
  config.brave.api_key_env = "OSTREL_TEST_UNSET";
  EXPECT_EQ(ConfiguredWebSearch(config).search("x", 5, {}).error().display(),
            "Upstream error: Brave search selected but OSTREL_TEST_UNSET is not set");
  FakeOpenAiServer server;
  server.enqueue_status(500, "down");
  config.search_provider = SearchProvider::Searxng;
  config.searxng.url = origin(server);
  EXPECT_EQ(ConfiguredWebSearch(config).search("x", 5, {}).error().display(),
            "Upstream error: SearXNG search failed with HTTP 500: down");
}

TEST(WebSearch, DuckDuckGoPagesAreParsedAndRendered) {
  // Three shapes of result: a redirect link with a snippet in an anchor, a direct link without a
  // snippet, and a direct link with its snippet in a div.
  const std::string page =
      "<div class=\"result\"><a rel=\"nofollow\" class=\"result__a\" "
      "href=\"//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.org%2Fa%3Fb%3D1&amp;rut=x\">Example <b>A</b></a>"
      "<a class=\"result__snippet\" href=\"x\">First &amp; <b>best</b></a></div>"
      "<div class=\"result\"><a class=\"result__a\" href=\"https://example.net/\">Net</a></div>"
      "<div class=\"result\"><a class=\"result__a\" href=\"https://third.example/\">Third</a>"
      "<div class=\"result__snippet\">Three</div></div>";
  const auto hits = parse_ddg_results(page, 10);
  ASSERT_EQ(hits.size(), 3u);
  // The target is taken from the uddg parameter and percent-decoded, so %3Fb%3D1 becomes ?b=1, and
  // the rut parameter after it is left out.
  EXPECT_EQ(hits[0].url, "https://example.org/a?b=1");
  EXPECT_EQ(hits[0].title, "Example A");
  EXPECT_EQ(hits[0].snippet, "First & best");
  // A result without a snippet gets an empty one; it must not pick up "Three" from the result that
  // follows.
  EXPECT_EQ(hits[1].snippet, "");
  EXPECT_EQ(hits[2].snippet, "Three");
  EXPECT_EQ(parse_ddg_results(page, 1).size(), 1u);
  EXPECT_TRUE(parse_ddg_results("<html>nothing</html>", 5).empty());

  FakeOpenAiServer server;
  server.enqueue_status(200, page);
  auto found = tool_web_search_legacy(Json{{"query", "  two words"}, {"max_results", 1}}, origin(server), {});
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(*found, "Search results for '  two words':\n\n1. Example A\n   URL: https://example.org/a?b=1\n   First & best\n\n");
  // The leading spaces of the query are kept, both in the answer's heading and as %20%20 in the
  // request.
  EXPECT_EQ(server.requests().back().target, "/html/?q=%20%20two%20words");
  // A page without results is an ordinary answer with its own text, not an error.
  server.enqueue_status(200, "<p>none</p>");
  EXPECT_EQ(tool_web_search_legacy(Json{{"query", "q"}, {"max_results", 0}}, origin(server), {}).value(),
            "No results found for 'q'.");
}

TEST(WebSearch, TheResultCountAndTheMissingQuery) {
  // Zero is kept as given and 50 is cut to 20, while a negative, fractional or text value falls
  // back to 5, the same as a missing one.
  const std::vector<std::pair<Json, std::uint32_t>> counts = {
      {Json::object(), 5}, {Json{{"max_results", 0}}, 0}, {Json{{"max_results", 50}}, 20},
      {Json{{"max_results", -3}}, 5}, {Json{{"max_results", 2.5}}, 5}, {Json{{"max_results", "7"}}, 5},
  };
  for (const auto& [input, expected] : counts) EXPECT_EQ(search_result_count(input), expected) << input.dump();
  // A query of the wrong type, here the number 3, is reported as missing.
  const auto missing = web_search_dispatch("call-1", Json{{"query", 3}}, ToolDispatchContext{});
  EXPECT_TRUE(missing.is_error);
  EXPECT_NE(missing.content.find("Missing required parameter 'query'"), std::string::npos) << missing.content;
}

}  // namespace
}  // namespace corvexa::runtime
