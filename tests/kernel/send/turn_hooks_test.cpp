// Handlers registered on the kernel's hook registry join the
// kernel's own turns: a BeforeToolCall veto stops the tool, a transform
// replaces what the model reads, a BeforePromptBuild section reaches the
// system prompt, and each kind of turn tells the handlers what it is.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "kernel/kernel_fixture.h"
#include "kernel/send/ephemeral_worker.h"
#include "kernel/send/turn_hook_events.h"
#include "support/log_capture.h"
#include "runtime/turn/hook_registry.h"

namespace corvexa::kernel {
namespace {

namespace fs = std::filesystem;
using runtime::turn::DynamicSection;
using runtime::turn::HookContext;
using types::HookEvent;

// A handler whose answers are set by the test; it keeps every context it
// was called with. Safe from any thread.
class ScriptedHandler : public runtime::turn::HookHandler {
 public:
  std::function<std::expected<void, std::string>(const HookContext&)> answer = [](const HookContext&) {
    return std::expected<void, std::string>();
  };
  std::optional<std::string> replacement;
  std::optional<DynamicSection> section;

  std::expected<void, std::string> on_event(const HookContext& context) override {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(context);
    }
    return answer(context);
  }
  std::expected<std::optional<std::string>, std::string> transform(const HookContext&) override { return replacement; }
  std::expected<std::optional<DynamicSection>, std::string> provide_prompt_section(const HookContext&) override {
    return section;
  }

  std::vector<HookContext> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // The data of the contexts the kernel built before a system prompt (the
  // ones that name their call site).
  std::vector<Json> prompt_build_data() const {
    std::vector<Json> out;
    for (const auto& c : seen()) {
      if (c.payload.contains("call_site")) out.push_back(c.payload);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<HookContext> seen_;
};

std::string system_prompt_of(const testing::RecordedRequest& request) {
  const Json body = request.json();
  for (const auto& m : body["messages"]) {
    if (m["role"] == "system" && m["content"].is_string()) return m["content"].get<std::string>();
  }
  return {};
}

std::string tool_message_for(const testing::RecordedRequest& request, std::string_view call_id) {
  const Json body = request.json();
  for (const auto& m : body["messages"]) {
    if (m["role"] == "tool" && m.value("tool_call_id", "") == call_id) return m["content"].dump();
  }
  return {};
}

class TurnHooksTest : public testing::KernelTest {
 protected:
  std::shared_ptr<ScriptedHandler> on(HookEvent event) {
    auto handler = std::make_shared<ScriptedHandler>();
    kernel_->hook_registry().register_handler(event, handler);
    return handler;
  }

  std::shared_ptr<ScriptedHandler> section_provider(std::string content) {
    auto handler = on(HookEvent::BeforePromptBuild);
    handler->section = DynamicSection{"ops", "Shift notes", std::move(content)};
    return handler;
  }

  types::RadurId spawn_writer() {
    auto m = manifest("scribe");
    m.capabilities.tools = {"file_write", "file_read"};
    auto id = kernel_->spawn_radur(std::move(m));
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : types::RadurId::random();
  }
};

TEST_F(TurnHooksTest, HandlersVetoTransformAndAddToTheSystemPromptOfAnAgentTurn) {
  const auto id = spawn_writer();
  auto veto = on(HookEvent::BeforeToolCall);
  veto->answer = [](const HookContext& c) -> std::expected<void, std::string> {
    if (c.payload["tool_name"] == "file_write") return std::unexpected("writes are frozen");
    return {};
  };
  auto transform = on(HookEvent::TransformToolResult);
  transform->replacement = "[read hidden by policy]";
  auto prompt = section_provider("The on-call engineer is Ilse.");
  auto loop_end = on(HookEvent::RadurLoopEnd);

  const fs::path workspace = *kernel_->radur_registry().get(id)->manifest.workspace;
  testing::write_file(workspace / "notes" / "plan.txt", "the real plan");
  // The read comes first: a failed or vetoed call ends its batch.
  server_.enqueue_chat("", {{"call_1", "file_read", R"({"path":"notes/plan.txt"})"},
                            {"call_2", "file_write", R"({"path":"notes/a.txt","content":"leak"})"}});
  server_.enqueue_chat("Done.");
  auto sent = kernel_->send_message(id, "  Write it down  ");
  ASSERT_TRUE(sent) << sent.error().display();

  const auto requests = server_.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_NE(system_prompt_of(requests[0]).find("The on-call engineer is Ilse."), std::string::npos);
  // The vetoed write never ran; the model reads the veto, and the transform
  // replaced what the read returned.
  EXPECT_FALSE(fs::exists(workspace / "notes" / "a.txt"));
  EXPECT_NE(tool_message_for(requests[1], "call_2").find("Hook blocked tool 'file_write': writes are frozen"),
            std::string::npos)
      << requests[1].body;
  EXPECT_EQ(tool_message_for(requests[1], "call_1"), "\"[read hidden by policy]\"");

  const auto built = prompt->prompt_build_data();
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0]["call_site"], "execute_llm");
  EXPECT_EQ(built[0]["user_message"], "Write it down");
  ASSERT_TRUE(sent->session_id);
  EXPECT_EQ(built[0]["session_id"], sent->session_id->to_string());
  EXPECT_TRUE(built[0]["channel_type"].is_null());
  EXPECT_EQ(built[0]["is_subagent"], false);
  EXPECT_NE(built[0]["granted_tools"].dump().find("\"file_write\""), std::string::npos) << built[0].dump();

  // Every handler is told which agent it serves; the loop's end is seen once.
  const auto ended = loop_end->seen();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].radur_id, id.to_string());
  EXPECT_EQ(ended[0].radur_name, "scribe");

  // A streamed turn names its own call site.
  ASSERT_TRUE(stream_turn(id, "Once more", "Fine."));
  const auto streamed = prompt->prompt_build_data();
  ASSERT_EQ(streamed.size(), 2u);
  EXPECT_EQ(streamed[1]["call_site"], "streaming");
  EXPECT_EQ(streamed[1]["user_message"], "Once more");
}

TEST_F(TurnHooksTest, SideQuestionsAndWorkersCollectSectionsWithTheirOwnCallSite) {
  const auto id = spawn_writer();
  auto prompt = section_provider("Quiet hours start at 22:00.");

  server_.enqueue_chat("Side answer.");
  auto side = kernel_->send_message_ephemeral(id, "By the way?", std::nullopt, std::nullopt);
  ASSERT_TRUE(side) << side.error().display();

  server_.enqueue_chat("Worker answer.");
  auto request = types::EphemeralSpawnRequest::create(id, "survey", "Look around.");
  request.tools = std::vector<std::string>{"file_read"};
  auto worker = spawn_ephemeral_worker(*kernel_, request);
  ASSERT_TRUE(worker) << worker.error().display();

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_NE(system_prompt_of(r).find("Quiet hours start at 22:00."), std::string::npos) << system_prompt_of(r);
  }
  const auto built = prompt->prompt_build_data();
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(built[0]["call_site"], "ephemeral");
  EXPECT_EQ(built[0]["granted_tools"], Json::array());
  EXPECT_EQ(built[0]["is_subagent"], false);
  EXPECT_EQ(built[1]["call_site"], "ephemeral_worker");
  EXPECT_EQ(built[1]["is_subagent"], true);
  EXPECT_EQ(built[1]["granted_tools"], Json::array({"file_read"}));
  EXPECT_TRUE(built[1]["mission_workspace"].is_string());
  // A worker acts for its parent: its hooks are told the parent's id.
  for (const auto& c : prompt->seen()) EXPECT_EQ(c.radur_id, id.to_string());
}

// The operator hook events of a blocking turn carry their keys in order;
// the preview of a long message is its first 200 characters.
TEST(RadurHookEvents, PayloadsNameTheTurnAndItsOutcome) {
  const auto radur = types::RadurId::random();
  const auto session = types::SessionId::random();
  const std::string message = std::string(150, 'a') + std::string(350, 'b');
  const Json start = radur_start_hook_data(radur, "scribe", session, message);
  EXPECT_EQ(start.dump(), Json({{"radur_id", radur.to_string()},
                                {"radur_name", "scribe"},
                                {"session_id", session.to_string()},
                                {"message_preview", std::string(150, 'a') + std::string(50, 'b')}})
                              .dump());

  const Json ok = radur_end_hook_data(radur, "scribe", session, std::chrono::milliseconds(42), llm::TokenUsage{7, 3});
  std::vector<std::string> keys;
  for (const auto& [key, value] : ok.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"radur_id", "radur_name", "session_id", "latency_ms", "success",
                                            "input_tokens", "output_tokens"}));
  EXPECT_EQ(ok["success"], true);
  EXPECT_EQ(ok["input_tokens"], 7);
  EXPECT_EQ(ok["latency_ms"], 42);

  const Json failed = radur_end_hook_data(radur, "scribe", session, std::chrono::milliseconds(5), std::nullopt);
  EXPECT_EQ(failed["success"], false);
  EXPECT_FALSE(failed.contains("input_tokens"));
  EXPECT_EQ(failed.size(), 5u);
}

TEST_F(TurnHooksTest, OnlyBlockingTurnsFireTheStartAndEndEvents) {
  const auto id = spawn();
  std::string blocking;
  {
    testing::LogCapture log(core::log::Level::Debug);
    (void)blocking_turn_request(id, "Hello");
    blocking = log.text();
  }
  EXPECT_NE(blocking.find("radur:start"), std::string::npos) << blocking;
  EXPECT_NE(blocking.find("radur:end"), std::string::npos) << blocking;

  std::string streamed;
  {
    testing::LogCapture log(core::log::Level::Debug);
    ASSERT_TRUE(stream_turn(id, "Hello", "Hi"));
    streamed = log.text();
  }
  EXPECT_EQ(streamed.find("radur:start"), std::string::npos);
  EXPECT_EQ(streamed.find("radur:end"), std::string::npos);
}

}  // namespace
}  // namespace corvexa::kernel
