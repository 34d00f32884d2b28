/*
 * Runs the embedding drivers, the factory and the bridge against an in-process fake HTTP server,
 * so that both the decoded answer and the request that produced it can be checked. Most tests walk
 * a table of cases: a row is turned into a config or factory call, an embed call follows, and the
 * server's recorded requests are then compared by path, header and parsed body. The request list
 * grows through a test and is read with back(), so a check has to stand directly after the call it
 * is about. Environment variables steer keys, provider detection and Cohere's input type, and they
 * have to be set before the code that reads them runs.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "llm/embedding/cohere_embedding_driver.h"
#include "llm/embedding/embedding_bridge.h"
#include "llm/embedding/embedding_factory.h"
#include "llm/embedding/openai_embedding_driver.h"
#include "support/fake_openai_server.h"
#include "support/scoped_env.h"

namespace corvexa::llm::embedding {
namespace {

using testing::FakeOpenAiServer;

// The key may be empty: the driver then still works but sends no authorization header, which the
// local-key test relies on. The config takes its own copies, so it doesn't depend on the caller's
// key string.
EmbeddingConfig openai_config(const FakeOpenAiServer& server, std::string key) {
  EmbeddingConfig config;
  config.provider = "openai";
  config.model = "text-embedding-3-small";
  config.api_key = WipedSecret(std::move(key));
  config.base_url = server.base_url();
  return config;
}

TEST(EmbeddingDimensions, KnownNamesWholeAndCaseSensitiveElse1536) {
  struct Case {
    std::string_view model;
    std::size_t dims;
  };
  // A name has to match in full and in exact case. "text-embedding-3-large" gives 3072, but the
  // same name in capitals or with ":latest" behind it falls through to 1536, and so does the empty
  // name.
  const Case cases[] = {
      {"text-embedding-3-large", 3072}, {"TEXT-EMBEDDING-3-LARGE", 1536}, {"text-embedding-3-large:latest", 1536},
      {"nomic-embed-text", 768},        {"bge-small-zh-v1.5", 512},       {"Qwen3-Embedding-8B", 4096},
      {"", 1536},                       {"amazon.titan-embed-text-v2:0", 1024},
  };
  for (const auto& c : cases) EXPECT_EQ(infer_dimensions(c.model), c.dims) << c.model;
  // Cohere models are looked up by a separate function with its own fallback: "embed-x" is unknown
  // and gives 1024, not the 1536 of the general lookup.
  const Case cohere[] = {{"embed-english-light-v3.0", 384}, {"embed-english-v2.0", 4096}, {"embed-x", 1024}};
  for (const auto& c : cohere) EXPECT_EQ(cohere_dimensions(c.model), c.dims) << c.model;
}

TEST(EmbeddingErrorText, EachVariantReadsWithItsPayload) {
  EXPECT_EQ(EmbeddingError::api(401, "denied").display(), "API error (status 401): denied");
  // An empty payload leaves the colon and the trailing space in place; the text is not trimmed.
  EXPECT_EQ(EmbeddingError::api(401, "").display(), "API error (status 401): ");
  EXPECT_EQ(EmbeddingError::http("refused").display(), "HTTP error: refused");
  EXPECT_EQ(EmbeddingError::missing_key("k").display(), "Missing API key: k");
  EXPECT_EQ(EmbeddingError::invalid_input("i").display(), "Invalid input: i");
}

// The OpenAI-compatible driver against scripted provider answers.
TEST(OpenAIEmbeddingDriver, AnswersOfTheProviderBecomeVectorsOrTheNamedError) {
  // When `error` is set, `vectors` is ignored. When it is empty, the call has to succeed and
  // `vectors` is compared, so an empty list there really means zero vectors.
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::optional<EmbeddingErrorKind> error;
    Vectors vectors;
  };
  // Vectors come back in the order of the answer: the item with index 1 is listed first, so [1.5,
  // 2] stays first. Status 200 alone counts as success, which is why a 201 with a well-formed body
  // is an Api error. An empty "data" list is a success even though two texts were sent, while a
  // missing "data" or "embedding" field is a Parse error.
  const std::vector<Case> cases = {
      {"listed order wins over index", 200,
       R"({"data":[{"index":1,"embedding":[1.5,2]},{"index":0,"embedding":[3]}]})", std::nullopt, {{1.5f, 2.0f}, {3.0f}}},
      {"empty data", 200, R"({"data":[]})", std::nullopt, {}},
      {"rate limit keeps body", 429, R"({"error":{"message":"slow down"}})", EmbeddingErrorKind::Api, {}},
      {"201 is a failure", 201, R"({"data":[]})", EmbeddingErrorKind::Api, {}},
      {"not json", 200, "<html>", EmbeddingErrorKind::Parse, {}},
      {"no data", 200, R"({"object":"list"})", EmbeddingErrorKind::Parse, {}},
      {"no embedding", 200, R"({"data":[{"index":0}]})", EmbeddingErrorKind::Parse, {}},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps queued answers and recorded requests from leaking into the
    // next one.
    FakeOpenAiServer server;
    server.serve_embeddings(false);  // the scripted answer is the case
    server.enqueue_status(c.status, c.body);
    OpenAIEmbeddingDriver driver(openai_config(server, "sk-test"));
    const std::array<std::string_view, 2> texts{"alpha", "beta"};
    auto got = driver.embed(texts);
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().kind, *c.error) << c.name;
      if (*c.error == EmbeddingErrorKind::Api) {
        EXPECT_EQ(got.error().status, c.status) << c.name;
        // The error carries the whole raw body, not the message inside it: the 429 case expects
        // the full JSON text.
        EXPECT_EQ(got.error().text, c.body) << c.name;
      }
    } else {
      // The streamed message is evaluated only if the assertion fails, so error() is not called on
      // a result that holds a value.
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().display();
      EXPECT_EQ(*got, c.vectors) << c.name;
    }
    // The request is checked after failures too, since its shape must not depend on what the
    // provider answered.
    const auto last = server.requests().back();
    EXPECT_EQ(last.path, "/v1/embeddings") << c.name;
    EXPECT_EQ(last.json(), Json::parse(R"({"model":"text-embedding-3-small","input":["alpha","beta"]})")) << c.name;
    EXPECT_EQ(last.header("authorization"), "Bearer sk-test") << c.name;
  }
}

TEST(OpenAIEmbeddingDriver, EmptyInputsLocalKeyEmbedOneAndImages) {
  FakeOpenAiServer server;
  server.serve_embeddings();
  OpenAIEmbeddingDriver driver(openai_config(server, ""));
  // No texts means no request at all, and the next line proves it. Both checks have to come before
  // the first real call, because the request list is cumulative.
  EXPECT_EQ(driver.embed({}).value(), Vectors{});
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(driver.embed_one("hello world").value(), FakeOpenAiServer::fake_embedding("hello world"));
  // With an empty key the header is left out altogether instead of being sent as a bare "Bearer ".
  EXPECT_FALSE(server.requests().back().header("authorization").has_value());
  const std::array<std::uint8_t, 3> image{1, 2, 3};
  EXPECT_EQ(driver.embed_image(image).error().display(), "Unsupported: Image embeddings not supported by this driver");

  FakeOpenAiServer empty;
  empty.serve_embeddings(false);
  // One answer is queued and the built-in embeddings answer is off. The embed_one call below uses
  // that answer up, and the bridge call after it depends on the queue being empty.
  empty.enqueue_json(Json::parse(R"({"data":[]})"));
  OpenAIEmbeddingDriver none(openai_config(empty, "k"));
  // An empty "data" list is fine for embed(), but embed_one() has to return exactly one vector and
  // so reports a parse error.
  EXPECT_EQ(none.embed_one("x").error().display(), "Parse error: Empty embedding response");

  // The bridge serves the memory store's contract with the driver's failure inside.
  EmbeddingBridge bridge(std::make_shared<OpenAIEmbeddingDriver>(openai_config(empty, "k")));
  // Nothing is queued any more, so the server answers with status 500. The bridge turns the
  // driver's Api error into an Internal error and keeps the driver's text inside the message.
  const auto failed = bridge.embed_one("x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), types::CorvexaError::Kind::Internal);
  EXPECT_NE(failed.error().display().find("Embedding failed: API error (status 500)"), std::string::npos)
      << failed.error().display();
}

TEST(CohereEmbeddingDriver, RequestShapeBatchLimitKeyAndInputType) {
  FakeOpenAiServer server;
  // Cohere nests its vectors under "embeddings" and "float" as plain arrays, without the per-item
  // objects and indexes of the OpenAI shape.
  server.enqueue_json(Json::parse(R"({"id":"x","embeddings":{"float":[[0.5,1],[2]]}})"));
  EmbeddingConfig config;
  config.model = "embed-english-light-v3.0";
  config.api_key = WipedSecret("co-key");
  config.base_url = server.base_url();
  // Set before the driver is created and kept until the test ends, so the value is there both at
  // creation and when the request is built.
  testing::ScopedEnv env{{kCohereInputTypeVariable, "search_query"}};
  auto driver = CohereEmbeddingDriver::create(config);
  ASSERT_TRUE(driver.has_value());
  // The config gives no dimensions, so 384 is derived from the model name.
  EXPECT_EQ((*driver)->dimensions(), 384u);
  const std::array<std::string_view, 2> texts{"a", "b"};
  EXPECT_EQ((*driver)->embed(texts).value(), (Vectors{{0.5f, 1.0f}, {2.0f}}));
  const auto request = server.requests().back();
  EXPECT_EQ(request.path, "/v1/embed");
  EXPECT_EQ(request.header("authorization"), "Bearer co-key");
  EXPECT_EQ(request.json(), Json::parse(R"({"texts":["a","b"],"model":"embed-english-light-v3.0",)"
                                        R"("input_type":"search_query","embedding_types":["float"]})"));

  // One text over the limit: 96 + 1 = 97. The views point into the strings of `many`, so that
  // vector has to outlive them.
  const std::vector<std::string> many(kCohereMaxBatch + 1, "t");
  std::vector<std::string_view> views(many.begin(), many.end());
  // A batch that is too large is refused as a whole, not split, and the refusal comes before
  // anything is sent: the request count below is still 1.
  EXPECT_EQ((*driver)->embed(views).error().display(),
            "Invalid input: Cohere embed API accepts at most 96 texts per request (got 97)");
  EXPECT_EQ(server.requests().size(), 1u);

  // Without a key, creation itself fails, unlike the OpenAI-compatible driver, which accepts an
  // empty one.
  config.api_key = WipedSecret();
  EXPECT_EQ(CohereEmbeddingDriver::create(config).error().kind, EmbeddingErrorKind::MissingApiKey);

  // A known value has to match exactly. Unset, blank, wrongly cased and unknown values all end up
  // as "search_document" without an error.
  const std::pair<std::optional<std::string_view>, std::string_view> input_types[] = {
      {std::nullopt, "search_document"}, {"clustering", "clustering"}, {"  ", "search_document"},
      {"Clustering", "search_document"}, {"bogus", "search_document"}};
  for (const auto& [value, expected] : input_types) {
    // This sits on top of the "search_query" set earlier in the test, so the unset case has to
    // remove that value explicitly.
    testing::ScopedEnv scoped{{kCohereInputTypeVariable, value}};
    EXPECT_EQ(resolve_cohere_input_type(), expected) << value.value_or("(unset)");
  }
}

TEST(EmbeddingFactory, ProviderBaseUrlAndKeyResolution) {
  FakeOpenAiServer server;
  server.serve_embeddings();
  const std::string root = "http://127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string provider;
    std::optional<std::string> base;
    std::string key_env;
    std::string path;  // where the request goes
    std::optional<std::string> bearer;
  };
  testing::ScopedEnv env{{"EMBED_TEST_KEY", "sk-embed"}};
  // Trailing slashes are dropped first. For "openai" a missing /v1 is then added: "/proxy" becomes
  // "/proxy/v1/embeddings", while "/v1/" is not doubled. An unknown name such as "my-gateway"
  // keeps its path without /v1. "Cohere" with a capital does not match "cohere", so it is handled
  // like an unknown name, and its unset key variable just means no header.
  const std::vector<Case> cases = {
      {"openai", root + "/v1/", "EMBED_TEST_KEY", "/v1/embeddings", "Bearer sk-embed"},
      {"openai", root + "/proxy", "", "/proxy/v1/embeddings", std::nullopt},
      {"my-gateway", root + "/proxy//", "", "/proxy/embeddings", std::nullopt},
      {"Cohere", root + "/c", "UNSET_EMBED_KEY", "/c/embeddings", std::nullopt},
  };
  for (const auto& c : cases) {
    auto driver = create_embedding_driver(c.provider, "m", c.key_env, c.base, std::nullopt);
    ASSERT_TRUE(driver.has_value()) << c.provider << ": " << driver.error().display();
    ASSERT_TRUE((*driver)->embed_one("x").has_value()) << c.provider;
    const auto request = server.requests().back();
    EXPECT_EQ(request.path, c.path) << c.provider;
    // Both sides are optional, so a case without a bearer requires the header to be absent, not
    // empty.
    EXPECT_EQ(request.header("authorization"), c.bearer) << c.provider;
  }

  struct Failure {
    std::string provider;
    std::optional<std::string> base;
    EmbeddingErrorKind kind;
    std::string text;
  };
  // An empty `text` means that only the kind is compared. An empty base URL is refused with the
  // same kind as a missing one. The bedrock row passes a region name where the others pass a URL,
  // and it fails on the missing access key.
  const std::vector<Failure> failures = {
      {"openai", std::nullopt, EmbeddingErrorKind::InvalidInput,
       "Embedding provider 'openai' requires a base URL. Expected it from the model catalog "
       "(`providers/openai.toml`) or `config.toml` `provider_urls.openai`, but got none."},
      {"openai", std::string(), EmbeddingErrorKind::InvalidInput, ""},
      {"cohere", root, EmbeddingErrorKind::MissingApiKey,
       "Cohere embedding driver requires COHERE_API_KEY (currently unset or empty)"},
      {"bedrock", std::string("eu-central-1"), EmbeddingErrorKind::MissingApiKey, "AWS_ACCESS_KEY_ID not set"},
  };
  // Keys present on the host would let the cohere and bedrock rows get past the key check, so both
  // variables are removed first.
  testing::ScopedEnv hidden{{"COHERE_API_KEY", std::nullopt}, {"AWS_ACCESS_KEY_ID", std::nullopt}};
  for (const auto& f : failures) {
    auto driver = create_embedding_driver(f.provider, "m", "", f.base, std::nullopt);
    ASSERT_FALSE(driver.has_value()) << f.provider;
    EXPECT_EQ(driver.error().kind, f.kind) << f.provider;
    if (!f.text.empty()) {
      EXPECT_EQ(driver.error().text, f.text) << f.provider;
    }
  }

  // Ollama with no base URL: the loopback server, dimensions overridden.
  auto ollama = create_embedding_driver("ollama", "nomic-embed-text", "", std::nullopt, 12);
  ASSERT_TRUE(ollama.has_value());
  // The explicit 12 wins over the 768 that the model name would give.
  EXPECT_EQ((*ollama)->dimensions(), 12u);
}

TEST(EmbeddingFactory, DetectionOrderSkipsBlankKeys) {
  // These are cleared before each case. A variable that detection reads but that is missing here
  // would let the host's environment decide the result.
  constexpr std::array<std::string_view, 10> kAll{"OSTREL_API_KEY",   "OPENAI_API_KEY",    "OPENROUTER_API_KEY",
                                                  "MISTRAL_API_KEY",  "TOGETHER_API_KEY",  "FIREWORKS_API_KEY",
                                                  "COHERE_API_KEY",   "OLLAMA_HOST",       "VLLM_BASE_URL",
                                                  "LMSTUDIO_BASE_URL"};
  struct Case {
    std::vector<std::pair<std::string_view, std::string_view>> set;
    std::optional<std::string> detected;
  };
  // OpenAI's key beats Cohere's, whatever order they are set in. A key of spaces counts as unset,
  // so detection moves on to OLLAMA_HOST. GROQ_API_KEY alone detects nothing.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{"COHERE_API_KEY", "co"}}, "cohere"},
      {{{"COHERE_API_KEY", "co"}, {"OPENAI_API_KEY", "sk"}}, "openai"},
      {{{"OPENAI_API_KEY", "   "}, {"OLLAMA_HOST", "http://x"}}, "ollama"},
      {{{"GROQ_API_KEY", "g"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    // Clearing has to come before setting, or the case's own values would be wiped.
    for (const auto name : kAll) env.set(name, std::nullopt);
    for (const auto& [name, value] : c.set) env.set(name, value);
    EXPECT_EQ(detect_embedding_provider(), c.detected);
    if (!c.detected) {
      auto driver = create_embedding_driver("auto", "m", "", std::nullopt, std::nullopt);
      ASSERT_FALSE(driver.has_value());
      EXPECT_EQ(driver.error().kind, EmbeddingErrorKind::MissingApiKey);
      EXPECT_TRUE(driver.error().text.starts_with("No embedding provider available.")) << driver.error().text;
    }
  }
  // "auto" with only Cohere's key takes the Cohere branch with its default variable.
  testing::ScopedEnv env;
  for (const auto name : kAll) env.set(name, std::nullopt);
  env.set("COHERE_API_KEY", "co");
  // The driver is only created, not called, so nothing has to listen at this address.
  auto driver = create_embedding_driver("auto", "text-embedding-3-small", "", std::string("http://127.0.0.1:9"), std::nullopt);
  ASSERT_TRUE(driver.has_value()) << driver.error().display();
  EXPECT_NE(dynamic_cast<const CohereEmbeddingDriver*>(driver->get()), nullptr);
  EXPECT_EQ((*driver)->dimensions(), 1024u);  // the multilingual fallback model
}

}  // namespace
}  // namespace corvexa::llm::embedding
