/*
 * Checks which configured API keys are reported as missing and how that report reads. A
 * configuration that needs no key and one with several gaps go through missing_api_keys, which
 * returns the gaps in order, and through report_missing_api_keys, which turns them into a notice
 * and log lines. Both depend on the process environment, so the scoped variables must be in place
 * before either is called.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/background/key_health.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace corvexa::kernel {
namespace {

types::FallbackProviderConfig fallback(std::string provider, std::string env = {}) {
  types::FallbackProviderConfig entry;
  entry.provider = std::move(provider);
  entry.api_key_env = std::move(env);
  return entry;
}

TEST(KeyHealth, EachMissingKeyIsListedInCheckOrder) {
  // BRAVE_API_KEY is unset explicitly, because a key in the environment of whoever runs the tests
  // would remove the search entry from the result.
  testing::ScopedEnv env{{"KH_EMPTY", ""}, {"KH_SET", "sk"}, {"KH_FB1", std::nullopt}, {"KH_FB2", std::nullopt},
                         {"BRAVE_API_KEY", std::nullopt}};
  types::KernelConfig local;
  local.default_model.provider = "ollama";
  local.default_model.api_key_env = "";
  local.fallback_providers = {fallback("lmstudio")};
  local.web.search_provider = types::SearchProvider::DuckDuckGo;
  EXPECT_EQ(missing_api_keys(local), std::vector<std::string>{});

  types::KernelConfig config;
  config.default_model.provider = "openai";
  config.default_model.api_key_env = "KH_EMPTY";
  // Two of the four fallbacks drop out: ollama names no variable and KH_SET holds a value. The
  // other two keep their configured order.
  config.fallback_providers = {fallback("groq", "KH_FB1"), fallback("ollama"), fallback("mistral", "KH_FB2"),
                               fallback("openrouter", "KH_SET")};
  config.web.search_provider = types::SearchProvider::Brave;
  EXPECT_EQ(missing_api_keys(config),
            (std::vector<std::string>{"LLM (openai): $KH_EMPTY", "LLM fallback (groq): $KH_FB1",
                                      "LLM fallback (mistral): $KH_FB2", "Search (Brave): $BRAVE_API_KEY"}));
  // Auto does not insist on the Brave key, so the count falls from four entries to three.
  config.web.search_provider = types::SearchProvider::Auto;
  testing::LogCapture log;
  const auto notice = report_missing_api_keys(config);
  EXPECT_EQ(notice, "⚠️ Startup: 3 API key(s) missing — LLM (openai): $KH_EMPTY, LLM fallback (groq): $KH_FB1, LLM "
                    "fallback (mistral): $KH_FB2. Set the env vars and restart.");
  EXPECT_EQ(log.count("Startup health check: missing API keys — affected services may fail"), 1u);
  EXPECT_EQ(log.count("↳ LLM fallback"), 2u);
  EXPECT_FALSE(report_missing_api_keys(local));
  EXPECT_EQ(log.count("Startup health check: all configured API keys present"), 1u);
}

}  // namespace
}  // namespace corvexa::kernel
