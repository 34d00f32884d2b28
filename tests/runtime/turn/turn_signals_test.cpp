#include "runtime/turn/turn_signals.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::text_calls;
using namespace corvexa::runtime::turn;
namespace {

using namespace std::chrono_literals;
using types::ContentBlock;
using types::Message;
using types::ToolExecutionStatus;
using Signal = RadurLoopSignal;

Signal user(std::string text) { return {Signal::UserMessage{std::move(text)}}; }

Signal resolution(std::string id, std::string tool, ToolExecutionStatus status = ToolExecutionStatus::Completed,
                  std::string content = "done") {
  return {Signal::ApprovalResolution{std::move(id), std::move(tool), "approved", std::move(content),
                                     types::sets_error_flag(status), status}};
}

Message waiting_results(std::vector<std::pair<std::string, std::string>> calls) {
  std::vector<ContentBlock> blocks;
  for (auto& [id, tool] : calls) {
    blocks.push_back(ContentBlock::ToolResult{id, tool, "pending", false, ToolExecutionStatus::WaitingApproval, "req"});
  }
  return Message::user_with_blocks(std::move(blocks));
}

const ContentBlock::ToolResult& result_at(const Message& m, std::size_t i) {
  return *m.content.blocks()->at(i).get_if<ContentBlock::ToolResult>();
}

class SignalTest : public ::testing::Test {
 protected:
  SignalTest() {
    auto [tx, rx] = make_turn_signal_channel();
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }

  // A turn whose history holds a call of `tool` waiting for approval.
  void with_waiting(std::vector<std::pair<std::string, std::string>> calls) {
    std::vector<ContentBlock> uses;
    for (auto& [id, tool] : calls) uses.push_back(ContentBlock::ToolUse{id, tool, Json::object(), std::nullopt});
    Message assistant = Message::assistant("");
    assistant.content = std::move(uses);
    for (Message m : {Message::user("go"), assistant, waiting_results(calls)}) {
      session_.push_message(m);
      working_.push_back(m);
    }
  }

  StagedToolUseTurn staged(std::vector<std::string> ids) {
    llm::CompletionResponse r;
    for (const auto& id : ids) {
      r.content.push_back(ContentBlock::ToolUse{id, "lookup", Json::object(), std::nullopt});
      r.tool_calls.push_back({id, "lookup", Json::object()});
    }
    return StagedToolUseTurn(r, session_, {}, ToolResultLimits{}, dir_ / "a");
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : session_.messages) out.push_back(m.content.text_content());
    return out;
  }

  testing::TempDir dir_;
  memory::Session session_ = memory::Session::create(types::RadurId::from_name("a"));
  std::vector<Message> working_;
  TurnSignalSender tx_;
  std::unique_ptr<TurnSignalReceiver> rx_;
};

TEST_F(SignalTest, MidTurnUserMessageInterruptsAndCommits) {
  auto batch = staged({"1", "2", "3"});
  EXPECT_FALSE(handle_mid_turn_signal(nullptr, "a", session_, working_, batch).interrupted);
  EXPECT_FALSE(handle_mid_turn_signal(rx_.get(), "a", session_, working_, batch).interrupted);
  StagedResult first;
  first.block = {"1", "lookup", "found", false, ToolExecutionStatus::Completed, std::nullopt};
  batch.append_result(first);
  ASSERT_TRUE(tx_.try_send(user("stop and do this instead")));
  {
    // Held elsewhere: the check does not wait and the signal stays queued.
    auto held = rx_->hold();
    EXPECT_FALSE(handle_mid_turn_signal(rx_.get(), "a", session_, working_, batch).interrupted);
  }
  const MidTurnOutcome out = handle_mid_turn_signal(rx_.get(), "a", session_, working_, batch);
  EXPECT_TRUE(out.interrupted);
  EXPECT_EQ(out.outcome, (ToolBatchOutcome{2, 1, 0}));
  EXPECT_TRUE(batch.committed());
  ASSERT_GE(session_.messages.size(), 3u);
  const Message& results = session_.messages[1];
  EXPECT_EQ(result_at(results, 0).content, "found");
  EXPECT_EQ(result_at(results, 1).content, kInterruptedCallText);
  EXPECT_EQ(result_at(results, 2).content, kInterruptedCallText);
  EXPECT_EQ(session_.messages.back().content.text_content(), "stop and do this instead");
  EXPECT_EQ(working_, session_.messages);
}

TEST_F(SignalTest, MidTurnDropsOtherSessionsDecisions) {
  auto batch = staged({"1", "2"});
  ASSERT_TRUE(tx_.try_send(resolution("elsewhere", "shell_exec")));
  EXPECT_FALSE(handle_mid_turn_signal(rx_.get(), "a", session_, working_, batch).interrupted);
  EXPECT_FALSE(batch.committed());
  EXPECT_TRUE(session_.messages.empty());
  EXPECT_FALSE(rx_->try_take().signal);  // consumed

  // A staged waiting result makes the decision this turn's own.
  StagedResult parked;
  parked.block = {"1", "shell_exec", "pending", false, ToolExecutionStatus::WaitingApproval, "req"};
  batch.append_result(parked);
  ASSERT_TRUE(tx_.try_send(resolution("1", "shell_exec", ToolExecutionStatus::Completed, "ran")));
  EXPECT_TRUE(handle_mid_turn_signal(rx_.get(), "a", session_, working_, batch).interrupted);
  const auto& patched = result_at(session_.messages[1], 0);
  EXPECT_EQ(patched.status, ToolExecutionStatus::Completed);
  EXPECT_EQ(patched.content, "ran");
  EXPECT_FALSE(patched.approval_request_id);
  EXPECT_EQ(texts().back(), "[System] Tool 'shell_exec' approval resolved (approved). Result: ran");
}

TEST_F(SignalTest, ApplyPatchesNewestInBothListsAndCutsText) {
  with_waiting({{"w1", "shell_exec"}});
  session_.push_message(waiting_results({{"w1", "shell_exec"}}));
  const auto generation = session_.messages_generation;
  EXPECT_TRUE(apply_approval_resolution_signal(session_, working_, "w1", "out", false, ToolExecutionStatus::Completed));
  EXPECT_EQ(session_.messages_generation, generation + 1);
  EXPECT_EQ(result_at(session_.messages[3], 0).content, "out");
  EXPECT_EQ(result_at(session_.messages[2], 0).status, ToolExecutionStatus::WaitingApproval);
  EXPECT_EQ(result_at(working_[2], 0).content, "out");
  EXPECT_FALSE(apply_approval_resolution_signal(session_, working_, "nope", "x", false, ToolExecutionStatus::Completed));
  EXPECT_EQ(session_.messages_generation, generation + 1);

  // 299 ASCII bytes and a two-byte character straddling byte 300.
  auto long_one = resolution("w1", "t", ToolExecutionStatus::Completed, std::string(299, 'x') + "é" + "tail");
  const std::string text = resolution_text(std::get<Signal::ApprovalResolution>(long_one.value));
  EXPECT_TRUE(text.ends_with("Result: " + std::string(299, 'x'))) << text;
}

TEST_F(SignalTest, LateExpiredDecisionPatchesButAddsNothing) {
  with_waiting({{"w1", "shell_exec"}});
  session_.push_message(Message::system(approval_wait_elapsed_marker("shell_exec")));
  EXPECT_TRUE(session_already_marked_approval_terminal(session_.messages, "shell_exec"));
  EXPECT_FALSE(session_already_marked_approval_terminal(session_.messages, "file_write"));
  const std::size_t before = session_.messages.size();
  ASSERT_TRUE(tx_.try_send(resolution("w1", "shell_exec", ToolExecutionStatus::Expired, "expired")));
  EXPECT_FALSE(handle_end_turn_signal(rx_.get(), "a", session_, working_, "Answer."));
  EXPECT_EQ(session_.messages.size(), before);
  EXPECT_EQ(result_at(session_.messages[2], 0).status, ToolExecutionStatus::Expired);

  auto batch = staged({"9"});
  with_waiting({{"w2", "shell_exec"}});
  ASSERT_TRUE(tx_.try_send(resolution("w2", "shell_exec", ToolExecutionStatus::Expired, "expired")));
  const std::size_t now = session_.messages.size();
  EXPECT_TRUE(handle_mid_turn_signal(rx_.get(), "a", session_, working_, batch).interrupted);
  EXPECT_EQ(session_.messages.size(), now + 2);  // only the committed batch
}

TEST_F(SignalTest, EndTurnKeepsTheAnswerAndContinues) {
  EXPECT_FALSE(handle_end_turn_signal(rx_.get(), "a", session_, working_, "Done."));
  ASSERT_TRUE(tx_.try_send(user("one more thing")));
  EXPECT_TRUE(handle_end_turn_signal(rx_.get(), "a", session_, working_, "Done."));
  EXPECT_EQ(texts(), (std::vector<std::string>{"Done.", "one more thing"}));
  EXPECT_EQ(session_.messages[0].role, types::Role::Assistant);
  ASSERT_TRUE(tx_.try_send({Signal::TaskCompletion{"[System] [ASYNC_RESULT] task t finished"}}));
  EXPECT_TRUE(handle_end_turn_signal(rx_.get(), "a", session_, working_, "  \n"));
  EXPECT_EQ(texts().back(), "[System] [ASYNC_RESULT] task t finished");
  EXPECT_EQ(session_.messages.size(), 3u);
  EXPECT_EQ(working_, session_.messages);

  // A decision this session never mentioned, and one whose waiting block is
  // gone (the call is mentioned but no longer waits), both end the turn.
  ASSERT_TRUE(tx_.try_send(resolution("ghost", "t")));
  EXPECT_FALSE(handle_end_turn_signal(rx_.get(), "a", session_, working_, "x"));
  with_waiting({{"w1", "t"}});
  apply_approval_resolution_signal(session_, working_, "w1", "reset", true, ToolExecutionStatus::Error);
  ASSERT_TRUE(tx_.try_send(resolution("w1", "t")));
  const std::size_t before = session_.messages.size();
  EXPECT_FALSE(handle_end_turn_signal(rx_.get(), "a", session_, working_, "x"));
  EXPECT_EQ(session_.messages.size(), before);
}

TEST_F(SignalTest, WaitReturnsAtOnceWithoutWaitingResults) {
  testing::LogCapture log;
  session_.push_message(Message::user("hi"));
  const auto started = std::chrono::steady_clock::now();
  wait_for_approval_resolutions(10s, "a", session_, working_, rx_.get(), nullptr, {});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(log.count("Waiting in-loop"), 0u);
}

TEST_F(SignalTest, WaitGivesUpWithOneMarkerPerTool) {
  with_waiting({{"w1", "shell_exec"}, {"w2", "shell_exec"}, {"w3", "file_write"}});
  session_.push_message(Message::system(approval_wait_elapsed_marker("file_write")));
  auto [events_tx, events_rx] = core::bounded_channel<llm::StreamEvent>(64);
  ASSERT_TRUE(tx_.try_send(user("still there?")));
  wait_for_approval_resolutions(150ms, "a", session_, working_, rx_.get(), &events_tx, {}, 20ms);
  std::size_t phases = 0;
  while (auto e = events_rx.try_receive()) {
    const auto* p = e->get_if<llm::StreamEvent::PhaseChange>();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->phase, "waiting_approval");
    EXPECT_EQ(p->detail, "waiting for operator approval (up to 0s)");
    ++phases;
  }
  EXPECT_GE(phases, 1u);
  const auto all = texts();
  EXPECT_EQ(std::count(all.begin(), all.end(), "still there?"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), approval_wait_elapsed_marker("shell_exec")), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), approval_wait_elapsed_marker("file_write")), 1);
  EXPECT_EQ(working_.back().content.text_content(), "still there?");  // markers stay out of the working list
  EXPECT_TRUE(history_has_waiting_approval(session_.messages, working_));
}

TEST_F(SignalTest, WaitAppliesDecisionsAsTheyCome) {
  with_waiting({{"w1", "shell_exec"}, {"w2", "file_write"}});
  std::jthread operator_thread([tx = tx_]() mutable {
    std::this_thread::sleep_for(20ms);
    (void)tx.send(resolution("other-session", "x"));
    (void)tx.send(resolution("w1", "shell_exec", ToolExecutionStatus::Completed, "listed"));
    (void)tx.send(resolution("w2", "file_write", ToolExecutionStatus::Expired, "too late"));
  });
  wait_for_approval_resolutions(10s, "a", session_, working_, rx_.get(), nullptr, {}, 50ms);
  EXPECT_FALSE(history_has_waiting_approval(session_.messages, working_));
  const auto all = texts();
  const std::vector<std::string> tail(all.end() - 3, all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"[System] Tool 'shell_exec' approval resolved (approved). Result: listed",
                                            approval_timed_out_marker("file_write"),
                                            "[System] Tool 'file_write' approval resolved (approved). Result: too late"}));
  EXPECT_EQ(working_.size(), session_.messages.size() - 1);
}

TEST_F(SignalTest, WaitEndsWhenChannelOrConsumerGoes) {
  with_waiting({{"w1", "shell_exec"}});
  const auto started = std::chrono::steady_clock::now();
  tx_.reset();
  wait_for_approval_resolutions(10s, "a", session_, working_, rx_.get(), nullptr, {}, 20ms);
  auto [events_tx, events_rx] = core::bounded_channel<llm::StreamEvent>(4);
  events_rx.close();
  auto [tx2, rx2] = make_turn_signal_channel();
  wait_for_approval_resolutions(10s, "a", session_, working_, rx2.get(), &events_tx, {}, 20ms);
  std::stop_source stop;
  stop.request_stop();
  wait_for_approval_resolutions(10s, "a", session_, working_, rx2.get(), nullptr, stop.get_token(), 20ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(session_already_marked_approval_terminal(session_.messages, "shell_exec"));
}

}  // namespace
}  // namespace corvexa::runtime
