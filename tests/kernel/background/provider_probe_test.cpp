// The probe of a provider's model listing against a scripted server: which
// path each kind of provider is asked for, which answers count as reachable,
// and the texts of the failures.

#include "kernel/background/provider_probe.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fake_openai_server.h"

namespace corvexa::kernel::background {
namespace {

using testing::FakeOpenAiServer;

// One row of the table. The error holds only the beginning of the expected text, and paths holds
// the complete sequence of requests, so an unexpected extra request fails the row.
struct ProbeCase {
  const char* name;
  std::string provider, base_suffix;  // the suffix follows "http://127.0.0.1:<port>"
  std::function<void(FakeOpenAiServer&)> script;
  std::optional<std::string> key;
  std::vector<std::string> paths;  // asked, in order
  bool reachable = false;
  std::vector<std::string> models;
  std::string error;  // the start of the error text
};

TEST(ProviderProbe, EachProviderIsAskedForItsListingAndItsAnswerRead) {
  // The second entry of each list is unusable: one has no name and the other has a number as its
  // id. Both must be skipped without spoiling the entry before them.
  const Json tags{{"models", Json::array({Json{{"name", "llama3:8b"}}, Json{{"model", "no-name"}}})}};
  const Json listing{{"data", Json::array({Json{{"id", "m-1"}}, Json{{"id", 2}}})}};
  // For ollama a trailing "/v1" or "/v1/" is removed from the base before "/api/tags" is added. A
  // 401 is judged by provider: from anthropic it still counts as reachable, with no models, while
  // from vllm it is a failure. A 200 is not enough either, for the body must be JSON and hold the
  // list.
  const ProbeCase cases[] = {
      {"ollama tags under a /v1/ base", "Ollama", "/v1/", [&](auto& s) { s.enqueue_json(tags); }, std::nullopt,
       {"/api/tags"}, true, {"llama3:8b"}, ""},
      {"ollama falls back to the OpenAI-style list", "ollama", "/v1",
       [&](auto& s) {
         // Answers are used up in the order they are queued: the 404 goes to the tags request and
         // the listing to the fallback.
         s.enqueue_status(404);
         s.enqueue_json(listing);
       },
       std::nullopt, {"/api/tags", "/v1/models"}, true, {"m-1"}, ""},
      {"ollama failing twice names both", "ollama", "",
       [](auto& s) {
         // Two different codes, so that the combined error text shows which attempt failed in
         // which way.
         s.enqueue_status(500);
         s.enqueue_status(503);
       },
       std::nullopt, {"/api/tags", "/models"}, false, {},
       "/api/tags: HTTP 500 Internal Server Error; /v1/models: HTTP 503 Service Unavailable"},
      {"an Anthropic-format provider without a listing", "anthropic", "/", [](auto& s) { s.enqueue_status(401); },
       std::string("sk-x"), {"/v1/models"}, true, {}, ""},
      {"another provider refusing", "vllm", "/v1", [](auto& s) { s.enqueue_status(401); }, std::nullopt,
       {"/v1/models"}, false, {}, "HTTP 401 Unauthorized"},
      {"a body that is no JSON", "lmstudio", "/v1", [](auto& s) { s.enqueue_status(200, "<html>"); }, std::nullopt,
       {"/v1/models"}, false, {}, "Invalid JSON: "},
      {"JSON without the list", "lmstudio", "/v1", [](auto& s) { s.enqueue_json(Json{{"models", 1}}); },
       std::nullopt, {"/v1/models"}, false, {}, "response did not contain a `data` array"},
  };
  const core::http::HttpClient client(probe_client_options());
  for (const auto& c : cases) {
    FakeOpenAiServer server;
    c.script(server);
    // Built from the port and not from base_url(), so that the row's suffix alone decides what
    // follows the host.
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + c.base_suffix;
    const ProbeResult result = probe_provider(client, c.provider, base, c.key);
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) paths.push_back(request.path);
    EXPECT_EQ(paths, c.paths) << c.name;
    EXPECT_EQ(result.reachable, c.reachable) << c.name;
    EXPECT_EQ(result.models, c.models) << c.name;
    // Only the beginning is compared, because what follows "Invalid JSON: " is the parser's own
    // wording.
    EXPECT_TRUE(result.error_message.value_or("").starts_with(c.error)) << c.name << ": " << result.error_message.value_or("<none>");
    // The only row with a key is the anthropic one, so the check can expect x-api-key and no
    // bearer header. A row that gives a key to a provider with bearer authorization would need a
    // condition here.
    if (c.key && !server.requests().empty()) {
      EXPECT_EQ(server.requests()[0].header("x-api-key"), c.key) << c.name;
      EXPECT_EQ(server.requests()[0].header("authorization"), std::nullopt) << c.name;
    }
  }
}

TEST(ProviderProbe, OnlyThisMachineCountsAsLoopback) {
  for (const char* local : {"http://localhost:11434", "http://127.0.0.1:8000/v1", "http://[::1]:1234", "not a url"})
    EXPECT_TRUE(is_loopback_base_url(local)) << local;
  for (const char* remote : {"http://10.0.0.5:11434", "https://api.example.com/v1"})
    EXPECT_FALSE(is_loopback_base_url(remote)) << remote;
}

// A proxy outside the built-in table is asked for its declared model info,
// which fills what its listing left out; a known provider is never asked,
// and a proxy without that endpoint keeps the listing's records.
TEST(ProviderProbe, ListedRecordsAreKeptAndAProxysDeclaredInfoFillsThem) {
  // The window of 8192 is smaller than the 64000 declared below, so the test can tell which of the
  // two was kept.
  const Json listing{{"data", Json::array({Json{{"id", "gpt-x"}, {"context_length", 8192}},
                                           Json{{"id", "llava"}, {"supports_vision", true}}})}};
  // The name differs from the listed "gpt-x" in case only and must still match. Costs are declared
  // per token and stored per million: 0.000003 times 1,000,000 gives 3.0.
  const Json declared{{"data", Json::array({Json{{"model_name", "GPT-X"},
                                                 {"model_info", Json{{"max_input_tokens", 64000},
                                                                     {"max_output_tokens", 2048},
                                                                     {"input_cost_per_token", 0.000003},
                                                                     {"output_cost_per_token", 0.000015}}}}})}};
  const core::http::HttpClient client(probe_client_options());
  struct Case {
    const char* name;
    std::string provider;
    bool has_info_endpoint;
    std::vector<std::string> paths;
    bool enriched;
  };
  const Case cases[] = {
      {"an unknown proxy with model info", "my-proxy", true, {"/v1/models", "/v1/model/info"}, true},
      {"an unknown proxy without it", "my-proxy", false, {"/v1/models", "/v1/model/info"}, false},
      {"a provider of the built-in table", "vllm", true, {"/v1/models"}, false},
  };
  for (const auto& c : cases) {
    FakeOpenAiServer server;
    server.enqueue_json(listing);
    // For the built-in provider this second answer is never fetched, and the comparison of paths
    // proves it.
    if (c.has_info_endpoint) server.enqueue_json(declared); else server.enqueue_status(404);
    const ProbeResult result = probe_provider(client, c.provider, server.base_url(), std::string("sk-proxy"));
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) {
      paths.push_back(request.path);
      // Checked for each request, so the model info endpoint must receive the key just as the
      // listing does.
      EXPECT_EQ(request.header("authorization"), "Bearer sk-proxy") << c.name;
    }
    EXPECT_EQ(paths, c.paths) << c.name;
    ASSERT_TRUE(result.reachable) << c.name;
    EXPECT_EQ(result.models, (std::vector<std::string>{"gpt-x", "llava"})) << c.name;
    // Both records exist even when the info endpoint answers 404, and they stand in the order of
    // the listing, which the indexes below rely on.
    ASSERT_EQ(result.discovered_model_info.size(), 2u) << c.name;
    const auto& gpt = result.discovered_model_info[0];
    EXPECT_EQ(gpt.context_window, 8192u) << c.name << ": a listed window is kept";
    EXPECT_EQ(gpt.max_output_tokens, c.enriched ? std::optional<std::uint64_t>(2048) : std::nullopt) << c.name;
    EXPECT_EQ(gpt.input_cost_per_m, c.enriched ? std::optional<double>(3.0) : std::nullopt) << c.name;
    EXPECT_EQ(result.discovered_model_info[1].supports_vision, true) << c.name;
  }
}

TEST(ProviderProbe, OllamaTagsGiveOneRecordPerModel) {
  FakeOpenAiServer server;
  // Neither entry states its capabilities, so they have to be derived: the embedding model gets
  // "embedding" alone, and llava gets "vision" besides "completion" although its family is plain
  // "llama".
  server.enqueue_json(Json{{"models", Json::array({Json{{"name", "nomic-embed-text"}, {"size", 274302450}},
                                                   Json{{"name", "llava:13b"},
                                                        {"details", Json{{"family", "llama"}}}}})}});
  const core::http::HttpClient client(probe_client_options());
  const ProbeResult result = probe_provider(client, "ollama", server.base_url(), std::nullopt);
  ASSERT_EQ(result.discovered_model_info.size(), 2u);
  EXPECT_EQ(result.discovered_model_info[0].capabilities, (std::vector<std::string>{"embedding"}));
  EXPECT_EQ(result.discovered_model_info[0].size, 274302450u);
  EXPECT_EQ(result.discovered_model_info[1].family, "llama");
  EXPECT_EQ(result.discovered_model_info[1].capabilities, (std::vector<std::string>{"completion", "vision"}));
  EXPECT_EQ(server.requests().size(), 1u) << "the tags path asks for no model info";
}

}  // namespace
}  // namespace corvexa::kernel::background
