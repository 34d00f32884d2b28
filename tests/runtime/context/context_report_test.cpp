/*
 * Checks how the system prompt, messages and tool definitions add up to a context report, and how
 * that total is judged against the window. Prompts are built to hit an exact token estimate, so
 * each pressure level can be tested right at its boundary. Message and tool counts are compared
 * with the estimator's own figures, and the window is tested when known, absent and zero.
 */
#include "runtime/context/context_report.h"

#include <gtest/gtest.h>

#include "runtime/context/token_estimate.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::context;
namespace {

// A prompt whose estimate is exactly `tokens`.
std::string prompt_of(std::uint64_t tokens) {
  // The estimate grows with the length: the shortest run of letters that reaches `tokens`.
  std::size_t low = 0;
  // The search needs an upper end whose estimate already reaches the target; eight letters per
  // token are taken as enough.
  std::size_t high = tokens * 8;
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if (estimate_text_tokens(std::string(mid, 'a')) < tokens) low = mid + 1;
    else high = mid;
  }
  std::string text(low, 'a');
  // Fails if the estimate jumps past the target from one length to the next, since the boundary
  // cases need the exact number.
  EXPECT_EQ(estimate_text_tokens(text), tokens);
  return text;
}

// Upper bounds are inclusive: 500 of 1000 is still low and 501 is medium. 8501 of 10000 is 85.01%,
// reported as 85.0 but already critical, while an exact 85% is only high. Twice the window is
// capped at 100%.
TEST(ContextReport, LevelsAreJudgedOnTheCappedUnroundedPercentage) {
  struct Case {
    std::uint64_t used, window;
    ContextPressure pressure;
    double percent;
  };
  const Case cases[] = {
      {500, 1000, ContextPressure::Low, 50.0},       {501, 1000, ContextPressure::Medium, 50.1},
      {700, 1000, ContextPressure::Medium, 70.0},    {850, 1000, ContextPressure::High, 85.0},
      {8501, 10000, ContextPressure::Critical, 85.0}, {2000, 1000, ContextPressure::Critical, 100.0},
  };
  const auto half = build_context_report(prompt_of(500), {}, {}, KnownWindow{1000, ContextWindowSource::Catalog});
  std::string bar;
  // The bar has twenty cells of 5% each, so half usage fills ten.
  for (int i = 0; i < 20; ++i) bar += i < 10 ? "\u2588" : "\u2591";
  EXPECT_TRUE(format_context_report(half).starts_with("**Context Usage:** " + bar + " 50.0% (500 / 1000 tokens)\n\n"))
      << format_context_report(half);
  EXPECT_TRUE(format_context_report(half).ends_with("**Pressure:** Low\n**Recommendation:** Context usage is healthy."));
  for (const auto& c : cases) {
    const auto report =
        build_context_report(prompt_of(c.used), {}, {}, KnownWindow{c.window, ContextWindowSource::Catalog});
    EXPECT_EQ(report.total_tokens, c.used);
    EXPECT_EQ(report.pressure, c.pressure) << c.used << "/" << c.window;
    EXPECT_DOUBLE_EQ(report.usage_percent, c.percent) << c.used << "/" << c.window;
  }
}

TEST(ContextReport, CountsMessagesToolsAndTheWindowSource) {
  const std::vector<types::Message> messages = {types::Message::user("hello"), types::Message::assistant("hi")};
  const std::vector<types::ToolDefinition> tools = {{"file_read", "Read a file", Json{{"type", "object"}}}};
  const auto report = build_context_report("", messages, tools, std::nullopt);
  EXPECT_EQ(report.message_count, 2u);
  // The messages' own estimates are not the whole cost: 8 more tokens are counted for the two of
  // them.
  EXPECT_EQ(report.message_tokens, estimate_message_tokens(messages[0]) + estimate_message_tokens(messages[1]) + 8);
  // A tool costs its name, its description and its schema as compact JSON without spaces, each
  // estimated separately.
  EXPECT_EQ(report.tool_tokens, estimate_text_tokens("file_read") + estimate_text_tokens("Read a file") +
                                    estimate_text_tokens(R"({"type":"object"})"));
  // Without a known window the report falls back to a default size and says so in its source.
  EXPECT_EQ(report.context_window, kUnknownModelContextWindow);
  EXPECT_EQ(report.window_source, ContextWindowSource::Fallback);
  EXPECT_EQ(report.recommendation, "Context usage is healthy.");
  const auto zero = build_context_report("abc", {}, {}, KnownWindow{0, ContextWindowSource::RadurOverride});
  // A window of zero is raised to 1, so the usage percentage never has a zero divisor.
  EXPECT_EQ(zero.context_window, 1u);
  EXPECT_EQ(to_json(zero)["window_source"], "radur_override");
}

}  // namespace
}  // namespace corvexa::runtime
