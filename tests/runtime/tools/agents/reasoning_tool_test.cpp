/*
 * Checks how tool_memory_reason turns model input into a memory_reason call and the result into
 * text. A fake kernel keeps the arguments it receives and echoes the level in its JSON answer, so
 * the tests can compare what went in with what came out. The refusals cover a null kernel, an
 * unusable query and an error raised by the kernel.
 */
#include "runtime/tools/agents/reasoning_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/handle/memory_reasoning.h"

namespace corvexa::runtime::tools::agents {
namespace {

// Remembers what the tool passed on and answers `answer` (or refuses).
class RecordingReasoning final : public handle::MemoryReasoning {
 public:
  std::expected<Json, types::CorvexaError> memory_reason(std::string_view question, std::string_view level,
                                                         const std::optional<std::string>& radur_id,
                                                         std::optional<std::size_t> max_facts) override {
    // The views are copied into strings because the text behind them need not outlive the call.
    question_ = question;
    level_ = level;
    radur_ = radur_id;
    max_facts_ = max_facts;
    if (refuse) return std::unexpected(types::CorvexaError::quota_exceeded("spent"));
    return Json{{"answer", "teal"}, {"level", level_}};
  }
  bool refuse = false;
  std::string question_;
  std::string level_;
  std::optional<std::string> radur_;
  std::optional<std::size_t> max_facts_;
};

TEST(MemoryReasonTool, PassesTheQuestionLevelAndCapOn) {
  struct Case {
    Json input;
    std::string level;
    std::optional<std::size_t> max_facts;
  };
  // Only the type of "level" is checked: 3 falls back to "medium", while " High" passes with its
  // space and capital. A max_facts of 0 is a real cap and differs from no cap; -2 and 2.5 are
  // treated as not given.
  const std::vector<Case> cases = {
      {{{"query", "q"}}, "medium", std::nullopt},
      {{{"query", "q"}, {"level", 3}}, "medium", std::nullopt},
      {{{"query", "q"}, {"level", " High"}}, " High", std::nullopt},
      {{{"query", "q"}, {"max_facts", 7}}, "medium", 7},
      {{{"query", "q"}, {"max_facts", 0}}, "medium", 0},
      {{{"query", "q"}, {"max_facts", -2}}, "medium", std::nullopt},
      {{{"query", "q"}, {"max_facts", 2.5}}, "medium", std::nullopt},
  };
  for (const Case& c : cases) {
    RecordingReasoning kernel;
    auto answer = tool_memory_reason(c.input, &kernel, std::string("radur-1"));
    ASSERT_TRUE(answer) << c.input.dump();
    EXPECT_EQ(kernel.question_, "q");
    EXPECT_EQ(kernel.level_, c.level) << c.input.dump();
    EXPECT_EQ(kernel.max_facts_, c.max_facts) << c.input.dump();
    EXPECT_EQ(kernel.radur_, "radur-1");
    EXPECT_EQ(*answer, Json({{"answer", "teal"}, {"level", c.level}}).dump(2));
  }
}

TEST(MemoryReasonTool, RefusalsArePlainTexts) {
  RecordingReasoning kernel;
  EXPECT_EQ(tool_memory_reason({{"query", "q"}}, nullptr, std::nullopt).error(), "memory_reason requires kernel access");
  EXPECT_EQ(tool_memory_reason({{"query", 1}}, &kernel, std::nullopt).error(), "Missing 'query' parameter");
  // An array has no "query" key, so it gets the same refusal as a query of the wrong type.
  EXPECT_EQ(tool_memory_reason(Json::array(), &kernel, std::nullopt).error(), "Missing 'query' parameter");
  kernel.refuse = true;
  EXPECT_EQ(tool_memory_reason({{"query", "q"}}, &kernel, std::nullopt).error(), "Resource quota exceeded: spent");
}

}  // namespace
}  // namespace corvexa::runtime::tools::agents
