#include "llm/openai/driver_factory.h"

#include <gtest/gtest.h>

#include "llm/openai/openai_driver.h"
#include "llm/openai/provider_table.h"
#include "core/fs.h"
#include "core/log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvexa::llm::openai {
namespace {

class FactoryEnv : public ::testing::Test {
 protected:
  FactoryEnv() {
    for (const auto& row : provider_table()) {
      if (!row.api_key_env.empty()) env_.set(row.api_key_env, std::nullopt);
      if (row.has_fallback_key_env()) env_.set(row.fallback_key_env, std::nullopt);
    }
    for (auto var : {"MY_LLM_API_KEY", "AZURE_OPENAI_ENDPOINT", "AZURE_OPENAI_DEPLOYMENT", "AZURE_OPENAI_API_VERSION"})
      env_.set(var, std::nullopt);
  }
  testing::ScopedEnv env_;
};

DriverConfig config_for(std::string provider) {
  DriverConfig c;
  c.provider = std::move(provider);
  return c;
}

std::string error_of(const DriverConfig& c) {
  auto d = create_driver(c);
  return d ? std::string("<built>") : d.error().display();
}

TEST_F(FactoryEnv, MissingKeyNamesTheVariableAndTheConfiguredName) {
  EXPECT_EQ(error_of(config_for("codex")), "Missing API key: Set OPENAI_API_KEY environment variable for provider 'codex'");
  env_.set("OPENAI_API_KEY", "");
  EXPECT_EQ(error_of(config_for("openai")),
            "Missing API key: Set OPENAI_API_KEY environment variable for provider 'openai'");
  EXPECT_TRUE(create_driver(config_for("vllm")));
}

TEST_F(FactoryEnv, UnknownProviders) {
  EXPECT_TRUE(error_of(config_for("OpenAI")).starts_with("API error (0): Unknown provider 'OpenAI'. Supported: anthropic, "));
  env_.set("MY_LLM_API_KEY", "k");
  EXPECT_EQ(error_of(config_for("my-llm")),
            "API error (0): Provider 'my-llm' has API key (MY_LLM_API_KEY is set) but no base_url configured. Add "
            "base_url to your [default_model] config or set it in [provider_urls].");
  auto with_url = config_for("my-llm");
  with_url.base_url = "http://127.0.0.1:9/v1/";
  auto built = create_driver(with_url);
  ASSERT_TRUE(built);
  auto* driver = dynamic_cast<OpenAIDriver*>(built->get());
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->api_key(), "k");
  EXPECT_EQ(driver->options().base_url, "http://127.0.0.1:9/v1");
  env_.set("MY_LLM_API_KEY", "");
  EXPECT_TRUE(error_of(config_for("my-llm")).starts_with("API error (0): Unknown provider 'my-llm'."));
}

TEST_F(FactoryEnv, UnknownProviderNeverReadsTheProgramsOwnVariables) {
  env_.set("RADUR_OSTREL_VAULT_API_KEY", "vault-secret");
  auto cfg = config_for("radur-ostrel-vault");
  EXPECT_TRUE(error_of(cfg).starts_with("API error (0): Unknown provider 'radur-ostrel-vault'."));
  cfg.base_url = "http://127.0.0.1:9";
  auto built = create_driver(cfg);
  ASSERT_TRUE(built);
  EXPECT_EQ(dynamic_cast<OpenAIDriver&>(**built).api_key(), "");
}

TEST_F(FactoryEnv, DialectsAndBrandGateway) {
  struct Case {
    std::string provider;
    SamplingBackend backend;
  };
  for (const auto& c : {Case{"llama.cpp", SamplingBackend::LlamaCpp}, Case{"LlamaCpp", SamplingBackend::LlamaCpp},
                        Case{"other", SamplingBackend::Standard}}) {
    auto cfg = config_for(c.provider);
    cfg.base_url = "http://127.0.0.1:9";
    auto built = create_driver(cfg);
    ASSERT_TRUE(built);
    EXPECT_EQ(dynamic_cast<OpenAIDriver&>(**built).options().sampling_backend, c.backend) << c.provider;
  }
  auto vllm = create_driver(config_for("vllm"));
  ASSERT_TRUE(vllm);
  EXPECT_EQ(dynamic_cast<OpenAIDriver&>(**vllm).options().sampling_backend, SamplingBackend::Vllm);

  auto gateway = config_for("OSTREL-AI");
  gateway.base_url = "http://127.0.0.1:9";
  gateway.max_retries = 1;
  auto g = create_driver(gateway);
  ASSERT_TRUE(g);
  auto* ostrel = dynamic_cast<OstrelDriver*>(g->get());
  ASSERT_NE(ostrel, nullptr);
  EXPECT_EQ(ostrel->inner().options().provider_name, "ostrel");
  EXPECT_EQ(ostrel->inner().options().max_retries, 1u);
}

TEST_F(FactoryEnv, ConfiguredEmptyBaseUrlAndAzure) {
  auto cfg = config_for("vllm");
  cfg.base_url = "";
  auto built = create_driver(cfg);
  ASSERT_TRUE(built);
  EXPECT_EQ(dynamic_cast<OpenAIDriver&>(**built).options().base_url, "");

  auto azure = config_for("azure");
  azure.api_key = "k";
  EXPECT_EQ(error_of(azure),
            "API error (0): Azure OpenAI requires an endpoint. Set [azure_openai] endpoint in config.toml, or "
            "AZURE_OPENAI_ENDPOINT env var.");
  azure.azure_openai.endpoint = "https://res.example.com///";
  auto a = create_driver(azure);
  ASSERT_TRUE(a);
  auto& d = dynamic_cast<OpenAIDriver&>(**a);
  EXPECT_EQ(d.options().base_url, "https://res.example.com/openai/deployments/");
  EXPECT_EQ(d.options().url_query, "api-version=2024-02-01");
  EXPECT_TRUE(d.options().api_key_header);
}

TEST(OpenAIDriverRecord, BaseUrlSlashesAndBadProxy) {
  EXPECT_EQ(OpenAIDriver::with_proxy_and_timeout("", "http://h/v1///", std::nullopt, std::nullopt)->options().base_url,
            "http://h/v1");
  EXPECT_EQ(OpenAIDriver::with_proxy_and_timeout("", "/", std::nullopt, std::nullopt)->options().base_url, "");
  auto d = OpenAIDriver::with_proxy_and_timeout("k", "http://h", std::string("ftp://user:secret@proxy"), 30);
  EXPECT_EQ(d->options().request_timeout_secs, 30u);
  EXPECT_EQ(d->options().max_retries, 3u);
  EXPECT_TRUE(d->options().emit_caller_trace_headers);
  EXPECT_EQ(d->options().provider_name, "openai");
  auto azure = OpenAIDriver::new_azure_with_proxy("k", "https://r.example.com/", "", "2024-06-01", std::nullopt);
  EXPECT_EQ(azure->options().base_url, "https://r.example.com/openai/deployments/");
  EXPECT_EQ(azure->options().url_query, "api-version=2024-06-01");
  EXPECT_FALSE(azure->options().request_timeout_secs);
}

TEST(OpenAIDriverRecord, BadProxyWarningCarriesTheRealFailure) {
  testing::TempDir dir;
  ASSERT_TRUE(core::log::init(dir.path(), core::log::Level::Warn).has_value());
  OpenAIDriver::with_proxy_and_timeout("k", "http://h", std::string("ftp://user:secret@proxy"), std::nullopt);
  OpenAIDriver::with_proxy_and_timeout("k", "http://h", std::string("http://"), std::nullopt);
  OpenAIDriver::with_proxy_and_timeout("k", "http://h", std::string("http://proxy.example:3128"), std::nullopt);
  core::log::shutdown();
  const std::string text = core::read_file(dir.path() / core::log::kDefaultLogFile).value_or("");
  EXPECT_NE(text.find("url=ftp://***@proxy error=\"unsupported proxy scheme (expected http://, https://, socks5:// "
                      "or socks5h://)\""),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_NE(text.find("url=http:// error="), std::string::npos) << text;
  EXPECT_EQ(text.find("unsupported proxy scheme\n"), std::string::npos);
  EXPECT_EQ(text.find("proxy.example"), std::string::npos) << text;
}

TEST(ProviderKeyVariable, UpperCasesAndTurnsDashes) {
  EXPECT_EQ(provider_key_variable("my-llm"), "MY_LLM_API_KEY");
  EXPECT_EQ(core::http::redact_proxy_url("http://user:pw@proxy:3128"), "http://***@proxy:3128");
  EXPECT_EQ(core::http::redact_proxy_url("http://proxy:3128/a@b"), "http://proxy:3128/a@b");
}

}  // namespace
}  // namespace corvexa::llm::openai
