// The `[web]` section with its provider blocks and `[web.fetch]`.

#include "types/config/sections/web.h"

#include <gtest/gtest.h>

#include <string>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "support/record_forms.h"

namespace corvexa::types {
namespace {

using testing::expect_round_trips;
using testing::json_error;
using testing::kNoError;
using testing::toml_error;

// The section read from TOML text; a failed read fails the test.
WebConfig read_web(std::string_view text) {
  auto r = serde::from_toml<WebConfig>(text);
  EXPECT_TRUE(r.has_value()) << text;
  return r.value_or(WebConfig{});
}

TEST(WebConfig, EmptyTablesGiveEveryDefaultAndWriteEveryKey) {
  const WebConfig defaults;
  EXPECT_EQ(read_web(""), defaults);
  EXPECT_EQ(read_web("[brave]\n[tavily]\n[perplexity]\n[jina]\n[searxng]\n[fetch]\n"), defaults);
  EXPECT_EQ(serde::to_json_value(defaults).dump(),
            R"({"enabled":true,"search_provider":"auto","cache_ttl_minutes":15,"timeout_secs":15,)"
            R"("brave":{"api_key_env":"BRAVE_API_KEY","max_results":5,"country":"","search_lang":"","freshness":""},)"
            R"("tavily":{"api_key_env":"TAVILY_API_KEY","search_depth":"basic","max_results":5,"include_answer":true},)"
            R"("perplexity":{"api_key_env":"PERPLEXITY_API_KEY","model":"sonar"},)"
            R"("jina":{"api_key_env":"JINA_API_KEY","max_results":5,"country":"","language":"",)"
            R"("use_eu_endpoint":false,"no_cache":false},"searxng":{"url":""},)"
            R"("fetch":{"max_chars":50000,"max_response_bytes":10485760,"timeout_secs":30,"readability":true,)"
            R"("ssrf_allowed_hosts":[],"max_file_bytes":52428800}})");
  expect_round_trips(defaults);
}

TEST(WebConfig, KeysAreReadExactlyAndUnknownOnesSkipped) {
  const auto web = read_web(
      "enabled = false\nsearch_provider = \"duck_duck_go\"\nextra = [1, {a = 2}]\n"
      "brave = { country = \"US\", Country = \"DE\", language = \"fr\" }\n"
      "[tavily]\ninclude_answer = false\nsearch_depth = \"deep\"\n[jina]\nmax_results = 0\n"
      "[fetch]\nssrf_allowed_hosts = [\"intranet.local\", \"10.1.0.0/16\"]\n");
  EXPECT_FALSE(web.enabled);
  EXPECT_EQ(web.search_provider, SearchProvider::DuckDuckGo);
  EXPECT_EQ(web.brave.country, "US");
  EXPECT_EQ(web.brave.search_lang, "");
  EXPECT_FALSE(web.tavily.include_answer);
  EXPECT_EQ(web.tavily.search_depth, "deep");
  EXPECT_EQ(web.jina.max_results, 0u);
  EXPECT_EQ(web.fetch.ssrf_allowed_hosts, (std::vector<std::string>{"intranet.local", "10.1.0.0/16"}));
  expect_round_trips(web);
  const std::string json = serde::to_json(web);
  EXPECT_EQ(json.find("extra"), std::string::npos);
  EXPECT_EQ(json.find("Country"), std::string::npos);
}

TEST(WebConfig, ValuesOfTheWrongKindFailTheSection) {
  for (const std::string_view text :
       {"search_provider = \"DuckDuckGo\"\n", "search_provider = \"searx\"\n", "[brave]\nmax_results = -1\n",
        "[brave]\nmax_results = 2.5\n", "[brave]\nmax_results = \"5\"\n", "[fetch]\nssrf_allowed_hosts = \"x\"\n",
        "[perplexity]\nmodel = 3\n", "[fetch]\ntimeout_secs = 5.0\n"}) {
    EXPECT_NE(toml_error<WebConfig>(text), kNoError) << text;
  }
  EXPECT_NE(json_error<WebConfig>(R"({"brave":{"freshness":null}})"), kNoError);
  EXPECT_NE(json_error<WebConfig>(R"({"searxng":{"url":null}})"), kNoError);
  EXPECT_NE(json_error<WebConfig>(R"({"jina":"x"})"), kNoError);
  EXPECT_EQ(json_error<WebConfig>(R"({"brave":{}})"), kNoError);
}

}  // namespace
}  // namespace corvexa::types
