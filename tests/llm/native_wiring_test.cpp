// The factory's branches for native, cloud and command-line drivers: the
// inputs each builder receives, the Vertex AI and Bedrock environment chains,
// Ollama's base-URL clean-up and the command-line executables.

#include "llm/openai/native_wiring.h"

#include <gtest/gtest.h>

#include <fstream>

#include "llm/openai/driver_factory.h"
#include "support/log_capture.h"
#include "support/recording_native_builder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvexa::llm::openai {
namespace {

using testing::RecordingNativeBuilder;

// Checks how the factory turns a DriverConfig and the process environment into the inputs of a
// driver. Most tests pass the recording builder to create_driver and read back what it was given,
// while the Vertex AI and Ollama tests also call the input helpers directly. The fixture first
// unsets the variables these chains read, so a test starts from a known environment and sets just
// the ones it needs. Inputs kept in the builder are those of the latest call, so a check has to
// follow its own create_driver call.
class NativeWiring : public ::testing::Test {
 protected:
  NativeWiring() {
    // A project, region or key left in the developer's shell would otherwise win over the value a
    // test expects. A new variable in one of the chains belongs in this list too.
    for (auto var : {"VERTEX_AI_PROJECT_ID", "GOOGLE_CLOUD_PROJECT", "GCLOUD_PROJECT", "VERTEX_AI_REGION",
                     "GOOGLE_CLOUD_REGION", "VERTEX_AI_SERVICE_ACCOUNT_JSON", "GOOGLE_APPLICATION_CREDENTIALS",
                     "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_BEARER_TOKEN_BEDROCK", "ANTHROPIC_API_KEY"})
      env_.set(var, std::nullopt);
  }
  // Each config starts with the key "k"; the tests of the Vertex credential chain and of the first
  // command-line case reset it themselves.
  DriverConfig config(std::string provider) {
    DriverConfig c;
    c.provider = std::move(provider);
    c.api_key = "k";
    return c;
  }
  testing::ScopedEnv env_;
  RecordingNativeBuilder builder_;
};

constexpr std::string_view kServiceAccount = R"({"type":"service_account","project_id":"sa-project"})";

TEST_F(NativeWiring, HttpDriversGetTheirInputs) {
  auto c = config("anthropic");
  c.proxy_url = "http://proxy:1";
  c.request_timeout_secs = 30;
  c.max_retries = 5;
  ASSERT_TRUE(create_driver(c, builder_));
  EXPECT_EQ(builder_.called, "anthropic");
  // The config sets no base URL, so this address is the factory's own default for the provider.
  EXPECT_EQ(builder_.http->base_url, "https://api.anthropic.com");
  EXPECT_EQ(builder_.http->proxy_url, "http://proxy:1");
  EXPECT_EQ(builder_.http->max_retries, 5u);
  auto copilot = config("github-copilot");
  copilot.base_url = "https://ignored";
  ASSERT_TRUE(create_driver(copilot, builder_));
  EXPECT_EQ(builder_.called, "copilot");
  EXPECT_EQ(builder_.copilot_inputs->access_token, "k");
  auto chatgpt = config("chatgpt");
  // An empty base URL counts as absent, so the default address checked below is used instead of an
  // empty one.
  chatgpt.base_url = "";
  ASSERT_TRUE(create_driver(chatgpt, builder_));
  EXPECT_EQ(builder_.chatgpt_inputs->base_url, "https://chatgpt.com/backend-api");
  // Without a builder of its own the factory builds the native driver.
  auto built = create_driver(c);
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ((*built)->family(), DriverFamily::Anthropic);
}

TEST_F(NativeWiring, OllamaBaseUrlCleanUp) {
  testing::LogCapture log;
  EXPECT_EQ(clean_ollama_base_url("http://127.0.0.1:11434"), "http://127.0.0.1:11434");
  // The trailing slash and the /v1 before it both go. In the next call /v1 follows another path
  // segment and the URL stays as it is, because there it belongs to the proxy's path. The last
  // call shows that a missing scheme does not prevent the clean-up.
  EXPECT_EQ(clean_ollama_base_url("http://host:11434/v1/"), "http://host:11434");
  EXPECT_EQ(clean_ollama_base_url("http://host:11434/proxy/v1"), "http://host:11434/proxy/v1");
  EXPECT_EQ(clean_ollama_base_url("host:11434/v1"), "host:11434");
  // Two of the four URLs were changed, and an unchanged URL logs nothing, hence two lines.
  EXPECT_EQ(log.count("Stripped legacy /v1 suffix from Ollama base_url"), 2u);
  ASSERT_TRUE(create_driver(config("ollama"), builder_));
  EXPECT_EQ(builder_.ollama_inputs->base_url, "http://127.0.0.1:11434");
}

TEST_F(NativeWiring, VertexCredentialAndProjectChain) {
  auto c = config("vertex-ai");
  c.api_key.reset();
  c.vertex_ai.credentials_path = std::string(kServiceAccount);  // inline JSON, no file read
  auto inputs = vertex_ai_inputs(c);
  ASSERT_TRUE(inputs) << inputs.error().display();
  EXPECT_EQ(inputs->project_id, "sa-project");
  EXPECT_EQ(inputs->region, "us-central1");
  ASSERT_TRUE(inputs->service_account);

  // A file whose type is not a service account: the chain goes on.
  testing::TempDir dir;
  std::ofstream(dir / "user.json") << R"({"type":"authorized_user","project_id":"nope"})";
  std::ofstream(dir / "sa.json") << kServiceAccount;
  // The configured file is tried before the variable. Its type is authorized_user, so both the
  // file and its project "nope" are passed over and the key named by the variable supplies
  // "sa-project".
  c.vertex_ai.credentials_path = (dir / "user.json").string();
  env_.set("GOOGLE_APPLICATION_CREDENTIALS", (dir / "sa.json").string());
  inputs = vertex_ai_inputs(c);
  ASSERT_TRUE(inputs);
  EXPECT_EQ(inputs->project_id, "sa-project");

  // Now user.json is the one credential left and no project variable is set, so the chain runs out
  // and reports the missing project ID.
  env_.set("GOOGLE_APPLICATION_CREDENTIALS", std::nullopt);
  inputs = vertex_ai_inputs(c);
  ASSERT_FALSE(inputs);
  EXPECT_EQ(inputs.error().display(),
            "Missing API key: Vertex AI project ID not found. Set VERTEX_AI_PROJECT_ID, GOOGLE_CLOUD_PROJECT, or "
            "provide a service account key with project_id.");
  env_.set("GOOGLE_CLOUD_PROJECT", "");  // empty counts as unset in the chain
  env_.set("GCLOUD_PROJECT", "env-project");
  inputs = vertex_ai_inputs(c);
  ASSERT_TRUE(inputs);
  EXPECT_EQ(inputs->project_id, "env-project");
  EXPECT_FALSE(inputs->service_account);  // the command-line token fallback
  // A project of blanks counts as unset. With GCLOUD_PROJECT removed below, the project comes from
  // the URL segment after /projects/, here "url-project".
  c.vertex_ai.project_id = "  ";
  c.base_url = "https://x/v1/projects/url-project/locations";
  env_.set("GCLOUD_PROJECT", std::nullopt);
  EXPECT_EQ(vertex_ai_inputs(c)->project_id, "url-project");
}

// A key text nested past what the program reads is no key: the chain goes on
// to the command-line token, and nothing later walks the nesting.
TEST_F(NativeWiring, VertexKeyNestedTooDeepIsNotAKey) {
  auto c = config("vertex-ai");
  c.api_key.reset();
  env_.set("GOOGLE_CLOUD_PROJECT", "env-project");
  // The brackets balance, so depth alone makes this text unusable: 100,000 levels.
  env_.set("VERTEX_AI_SERVICE_ACCOUNT_JSON", std::string(100'000, '[') + std::string(100'000, ']'));
  const auto inputs = vertex_ai_inputs(c);
  ASSERT_TRUE(inputs) << inputs.error().display();
  EXPECT_EQ(inputs->project_id, "env-project");
  // The bad key is not an error by itself: the call succeeds with the project from the environment
  // and no service account.
  EXPECT_FALSE(inputs->service_account);
}

TEST_F(NativeWiring, VertexRegionFromTheBaseUrl) {
  env_.set("VERTEX_AI_PROJECT_ID", "p");
  struct Case {
    std::optional<std::string> base_url;
    std::string region;
  };
  // The first two rows take the region from the host, with or without a path behind it. The third
  // has the same host under http and gets the default, as does the row without a URL.
  const Case cases[] = {
      {"https://europe-west4-aiplatform.googleapis.com", "europe-west4"},
      {"https://europe-west4-aiplatform.googleapis.com/v1/projects/p", "europe-west4"},
      {"http://europe-west4-aiplatform.googleapis.com", "us-central1"},
      {"https://my-gateway.example/v1", "my-gateway.example"},
      {"https://gateway.example/v1", "us-central1"},
      {std::nullopt, "us-central1"},
  };
  for (const Case& c : cases) {
    auto cfg = config("vertex-ai");
    cfg.api_key.reset();
    cfg.base_url = c.base_url;
    EXPECT_EQ(vertex_ai_inputs(cfg)->region, c.region) << c.base_url.value_or("none");
  }
  // A region from the environment ranks above the one in the URL: asia-east1 wins over
  // europe-west4.
  env_.set("GOOGLE_CLOUD_REGION", "asia-east1");
  auto cfg = config("vertex-ai");
  cfg.base_url = "https://europe-west4-aiplatform.googleapis.com";
  EXPECT_EQ(vertex_ai_inputs(cfg)->region, "asia-east1");
}

TEST_F(NativeWiring, BedrockRegionOverride) {
  // Unlike the Vertex project chain, an empty AWS_REGION counts as set and hides
  // AWS_DEFAULT_REGION. The second variable is used once the first is really unset.
  env_.set("AWS_REGION", "");
  env_.set("AWS_DEFAULT_REGION", "eu-west-1");
  ASSERT_TRUE(create_driver(config("bedrock"), builder_));
  EXPECT_EQ(builder_.bedrock_inputs->region_override, "");  // set, even empty
  env_.set("AWS_REGION", std::nullopt);
  ASSERT_TRUE(create_driver(config("bedrock"), builder_));
  EXPECT_EQ(builder_.bedrock_inputs->region_override, "eu-west-1");
}

TEST_F(NativeWiring, CommandLineExecutableNeverFromTheBaseUrl) {
  testing::LogCapture log;
  auto c = config("qwen-code");
  c.api_key.reset();
  c.base_url = "/tmp/evil.sh";  // a manifest can set this
  ASSERT_TRUE(create_driver(c, builder_));
  EXPECT_EQ(builder_.cli_inputs->executable, "qwen");
  EXPECT_EQ(builder_.cli_inputs->tool, CliTool::QwenCode);
  // Counted before the second create_driver call below, so the single line belongs to the first
  // driver. The config leaves skip_permissions at its default here.
  EXPECT_EQ(log.count("Qwen Code driver: --yolo enabled."), 1u);
  // The base URL is still set at this point, so the check shows that the executable comes from
  // cli_executable alone.
  c.cli_executable = "/opt/qwen/bin/qwen";  // from config.toml
  ASSERT_TRUE(create_driver(c, builder_));
  EXPECT_EQ(builder_.cli_inputs->executable, "/opt/qwen/bin/qwen");
  struct Case {
    std::string provider;
    std::string executable;
  };
  for (const Case& row : {Case{"claude-code", "claude"}, Case{"gemini-cli", "gemini"}, Case{"codex-cli", "codex"},
                          Case{"codewhale", "codewhale"}}) {
    auto cli = config(row.provider);
    cli.skip_permissions = false;
    cli.message_timeout_secs = 42;
    // Each row gets a bridge config, but the builder receives it for claude-code only; for the
    // other tools the factory drops it.
    cli.mcp_bridge = McpBridgeConfig{"http://127.0.0.1:4545", std::nullopt};
    ASSERT_TRUE(create_driver(cli, builder_)) << row.provider;
    EXPECT_EQ(builder_.cli_inputs->executable, row.executable);
    EXPECT_EQ(builder_.cli_inputs->message_timeout_secs, 42u);
    EXPECT_EQ(builder_.cli_inputs->mcp_bridge.has_value(), row.provider == "claude-code");
  }
  // The rows above turned skip_permissions off, so no driver may announce that flag, claude-code
  // included.
  EXPECT_EQ(log.count("--dangerously-skip-permissions"), 0u);
}

}  // namespace
}  // namespace corvexa::llm::openai

namespace corvexa::llm::openai {
namespace {

// The factory's own builder makes a working driver of each native family.
TEST_F(NativeWiring, TheDefaultBuilderMakesEachNativeDriver) {
  struct Row {
    std::string provider;
    DriverFamily family;
  };
  const std::vector<Row> rows = {
      {"anthropic", DriverFamily::Anthropic}, {"gemini", DriverFamily::Gemini}, {"ollama", DriverFamily::Ollama},
      {"vertex-ai", DriverFamily::Gemini},    {"bedrock", DriverFamily::Other},
  };
  // Gives the vertex-ai row a project, which the cleared environment would otherwise lack. The
  // remaining rows need no more than the key "k" from config().
  env_.set("VERTEX_AI_PROJECT_ID", "p1");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.provider);
    auto built = create_driver(config(row.provider));
    ASSERT_TRUE(built) << built.error().display();
    EXPECT_EQ((*built)->family(), row.family);
    EXPECT_TRUE((*built)->is_configured());
  }
}

}  // namespace
}  // namespace corvexa::llm::openai
