#include "runtime/tools/builtin/tool_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/tools/tool_call_metrics.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools;
using namespace corvexa::runtime::tools::builtin;
using namespace corvexa::runtime::turn;
namespace {

using namespace std::chrono_literals;

// Answers "<name>:<id>" after the input's "ms" milliseconds, tracking how
// many calls run at once; "boom" fails the call itself.
class SlowTools : public ToolExecutor {
 public:
  std::expected<ExecutedToolCall, types::CorvexaError> execute(const types::ToolCall& call, TurnContext&) override {
    const int now = ++in_flight;
    int seen = max_in_flight.load();
    while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(call.input.value("ms", 0)));
    --in_flight;
    ++ran;
    if (call.name == "boom") return std::unexpected(types::CorvexaError::internal("tool runner crashed"));
    ExecutedToolCall out;
    out.result.tool_use_id = call.id;
    out.result.content = call.name + ":" + call.id;
    out.model_text = out.result.content;
    return out;
  }
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};
  std::atomic<int> ran{0};
};

class ToolGroupTest : public ::testing::Test {
 protected:
  ToolCallStage stage() {
    return {&tools_, context_, guard_, LoopGuardTurn{session_, nullptr, nullptr, "helper", "group-test", options_, false}};
  }
  static std::vector<types::ToolCall> calls(std::vector<int> delays, std::string name = "work") {
    std::vector<types::ToolCall> out;
    for (std::size_t i = 0; i < delays.size(); ++i) {
      out.push_back({"c" + std::to_string(i), name, Json{{"ms", delays[i]}, {"i", i}}});
    }
    return out;
  }

  SlowTools tools_;
  TurnContext context_;
  LoopGuard guard_;
  memory::Session session_ = memory::Session::create(types::RadurId::from_name("helper"));
  LoopOptions options_;
};

TEST_F(ToolGroupTest, BoundedConcurrencyResultsInIndexOrder) {
  const auto batch = calls({60, 40, 5, 30, 1});
  const std::vector<std::size_t> group = {0, 1, 2, 3, 4};
  auto s = stage();
  auto out = execute_tool_group(batch, group, 2, s);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(tools_.max_in_flight.load(), 2);
  ASSERT_EQ(out->size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ((*out)[i].first, i);
    EXPECT_EQ((*out)[i].second.result.content, "work:c" + std::to_string(i));
    EXPECT_TRUE((*out)[i].second.execution_secs);
  }
  tools_.max_in_flight = 0;
  auto all = execute_tool_group(calls({30, 30, 30}), std::vector<std::size_t>{0, 1, 2}, 0, s);
  ASSERT_TRUE(all);
  EXPECT_EQ(tools_.max_in_flight.load(), 3);
}

TEST_F(ToolGroupTest, PrecheckFailureRunsNothing) {
  LoopGuardConfig config;
  config.global_circuit_breaker = 2;
  guard_ = LoopGuard(config);
  auto s = stage();
  const ToolCallMetrics::CallKey broken{"group-test", "work", "failure", "circuit_break"};
  const auto before = ToolCallMetrics::process().calls(broken);
  auto out = execute_tool_group(calls({0, 0, 0}), std::vector<std::size_t>{0, 1, 2}, 4, s);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().display().find("Circuit breaker:"), std::string::npos);
  EXPECT_EQ(tools_.ran.load(), 0);
  EXPECT_EQ(ToolCallMetrics::process().calls(broken), before + 1);
}

TEST_F(ToolGroupTest, CallErrorWaitsForTheRestThenFails) {
  auto batch = calls({0, 40, 40});
  batch[0].name = "boom";
  auto s = stage();
  auto out = execute_tool_group(batch, std::vector<std::size_t>{0, 1, 2}, 1, s);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().display().find("tool runner crashed"), std::string::npos);
  EXPECT_EQ(tools_.ran.load(), 3);
}

TEST_F(ToolGroupTest, BlockedMembersKeepTheirPlaceAndWarningsReachTheModel) {
  // Two identical earlier calls: the third warns, the guard's blocked list
  // answers the fourth without running it.
  auto s = stage();
  const types::ToolCall same{"x", "work", Json{{"ms", 0}}};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(execute_single_tool_call(same, s));
  auto warned = execute_single_tool_call(same, s);
  ASSERT_TRUE(warned);
  EXPECT_NE(warned->model_text.find("\n\n[LOOP GUARD] Warning: tool 'work' has been called 3 times"),
            std::string::npos);
  // The third identical result also blocked the call for the rest of the turn.
  EXPECT_NE(warned->model_text.find("returning identical results"), std::string::npos);
  std::vector<types::ToolCall> batch = {{"a", "work", Json{{"ms", 0}, {"n", 1}}}, same, {"b", "work", Json{{"ms", 0}, {"n", 2}}}};
  const int before = tools_.ran.load();
  auto out = execute_tool_group(batch, std::vector<std::size_t>{0, 1, 2}, 4, s);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(tools_.ran.load(), before + 2);
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ((*out)[1].first, 1u);
  EXPECT_EQ((*out)[1].second.result.status, types::ToolExecutionStatus::Skipped);
  EXPECT_FALSE((*out)[1].second.execution_secs);
  EXPECT_EQ((*out)[2].second.result.content, "work:b");

  // Without an executor every call is answered as unavailable.
  ToolCallStage none{nullptr, context_, guard_, s.turn};
  auto missing = execute_single_tool_call({"m", "ghost", Json::object()}, none);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->result.content, "Tool 'ghost' is not available in this turn");
  EXPECT_TRUE(missing->result.is_error);
}

}  // namespace
}  // namespace corvexa::runtime
