#include "runtime/turn/turn_routines.h"

#include <gtest/gtest.h>

namespace corvexa::runtime {
using namespace corvexa::runtime::turn;
namespace {

TEST(TurnRoutines, StripProviderPrefix) {
  struct Case {
    std::string_view model, provider, expected;
  };
  const Case cases[] = {
      {"openai/gpt-4o", "openai", "gpt-4o"},
      {"ollama:llama3", "ollama", "llama3"},
      {"claude-sonnet-4", "openrouter", "anthropic/claude-sonnet-4"},
      {"qwen-max:free", "openrouter", "qwen/qwen-max:free"},
      {"o3", "openrouter", "openai/o3"},
      {"llama3", "openrouter", "llama3"},
      {"openrouter/meta-llama/llama-3", "openrouter", "meta-llama/llama-3"},
      {"claude-sonnet-4", "OpenRouter", "claude-sonnet-4"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_provider_prefix(c.model, c.provider), c.expected) << c.model;
}

TEST(TurnRoutines, Windows) {
  EXPECT_EQ(resolve_effective_context_window(0, 0), 0u);
  EXPECT_EQ(resolve_effective_context_window(std::nullopt, std::nullopt), kFallbackContextWindow);
  EXPECT_EQ(resolve_effective_context_window(1'000'000, 5), kMaxContextWindow);
  types::RadurManifest m;
  EXPECT_EQ(resolve_max_history(m, std::nullopt), 60u);
  m.max_history_messages = 2;
  EXPECT_EQ(resolve_max_history(m, 100), 4u);
  m.max_history_messages = 1000;
  EXPECT_EQ(resolve_max_history(m, std::nullopt), 500u);
}

TEST(TurnRoutines, TextOnlyModelsGetPlaceholders) {
  std::vector<types::Message> messages{types::Message::user_with_blocks(
      {types::ContentBlock::Image{"image/png", "AAAA"}, types::ContentBlock::Text{"look", std::nullopt}})};
  const auto out = redact_images_for_text_only(messages, "m1");
  const auto& blocks = *out[0].content.blocks();
  EXPECT_EQ(blocks[0].get_if<types::ContentBlock::Text>()->text, "[image omitted: model `m1` has no vision support]");
  EXPECT_EQ(blocks[1], messages[0].content.blocks()->at(1));
}

TEST(TurnRoutines, SmallTexts) {
  EXPECT_EQ(build_automation_marker_prefix(std::string("cron")), "[Scheduled trigger]\n");
  EXPECT_EQ(build_automation_marker_prefix(std::string("Cron")), std::nullopt);
  llm::CompletionResponse blank;
  blank.content.push_back(types::ContentBlock::Text{"  \n", std::nullopt});
  EXPECT_EQ(max_tokens_response_text(blank), kPartialResponseText);
}

}  // namespace
}  // namespace corvexa::runtime
