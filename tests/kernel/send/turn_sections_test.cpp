// Configuration sections that every kind of kernel turn runs under, seen in
// what the model was sent: `[gateway_compression]` prunes a history that
// outgrew the window before the first call, the prompt-cache switch and
// `[prompt_cache]` shape each request, `[harness]` governs side questions as
// it governs ordinary turns (and leaves messages from other agents to the
// loop's own harness), `[parallel_tools]` reads as its typed record, and
// each turn resolves on whose behalf it acts (a bad manifest `owner` is
// reported on every turn that meets it without a signed-in caller).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "support/log_capture.h"
#include "support/scripted_driver.h"
#include "types/identity/principal.h"
#include "types/config/kernel_config.h"

namespace corvexa::kernel {
namespace {

using types::ContentBlock;
using types::Message;

constexpr std::size_t kLongResult = 20'000;

class TurnSectionsTest : public testing::KernelTest {
 protected:
  // An agent whose model window is small enough for one long tool result
  // to overflow it.
  types::RadurId spawn_small_window(std::string name) {
    auto m = manifest(std::move(name));
    m.model.context_window = 4000;
    auto id = kernel_->spawn_radur(m);
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : types::RadurId::random();
  }

  // Stores, as the agent's current session, an exchange whose tool result
  // alone is larger than the agent's window.
  void store_long_tool_exchange(const types::RadurId& id) {
    const auto entry = kernel_->radur_registry().get(id);
    ASSERT_TRUE(entry);
    memory::Session session = memory::Session::create(id);
    session.id = entry->session_id;
    ContentBlock::ToolResult result;
    result.tool_use_id = "t1";
    result.tool_name = "file_read";
    result.content = std::string(kLongResult, 'r');
    Message call = Message::assistant("");
    call.content = types::MessageContent::Blocks{
        ContentBlock::ToolUse{"t1", "file_read", Json{{"path", "log.txt"}}, std::nullopt}};
    session.messages = {Message::user("Read the log."), call, Message::user_with_blocks({result}),
                        Message::assistant("It is long.")};
    ASSERT_TRUE(kernel_->memory_substrate()->save_session(session));
  }

  // The content of the first tool message a recorded request carried.
  static std::string tool_content(const testing::RecordedRequest& request) {
    const Json body = request.json();
    for (const auto& m : body["messages"]) {
      if (m.value("role", "") == "tool") return m.value("content", "");
    }
    return {};
  }
};

struct GatewayCase {
  std::string label;
  std::string config;
  bool stubbed;
};

class GatewayTurn : public TurnSectionsTest, public ::testing::WithParamInterface<GatewayCase> {};

// The stored history is pruned before the model sees it, as the section
// says; an incognito turn keeps the summarising compaction out of the way.
TEST_P(GatewayTurn, TheSectionDecidesWhetherAnOversizedResultReachesTheModel) {
  boot_kernel(GetParam().config);
  const auto id = spawn_small_window("keeper");
  ASSERT_NO_FATAL_FAILURE(store_long_tool_exchange(id));
  server_.enqueue_chat("Done.");
  SendOptions options;
  options.incognito = true;
  auto sent = kernel_->send_message_full(id, "And now?", options);
  ASSERT_TRUE(sent) << sent.error().display();
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  const std::string content = tool_content(requests[0]);
  if (GetParam().stubbed) {
    EXPECT_EQ(content, "[Gateway-pruned tool result — 20000 chars elided]");
  } else {
    EXPECT_FALSE(content.starts_with("[Gateway-pruned")) << content.substr(0, 80);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sections, GatewayTurn,
    ::testing::Values(GatewayCase{"on_by_default", "", true},
                      GatewayCase{"switched_off", "[gateway_compression]\nenabled = false\n", false},
                      GatewayCase{"result_under_the_limit", "[gateway_compression]\nmax_tool_result_chars = 50000\n",
                                  false}),
    [](const auto& info) { return info.param.label; });

struct CacheCase {
  std::string label;
  std::string config;
  bool caching;
  std::string strategy;
  std::optional<std::string> ttl;
};

class PromptCacheTurn : public TurnSectionsTest, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(PromptCacheTurn, EachRequestCarriesTheConfiguredCaching) {
  boot_kernel(GetParam().config);
  auto driver = std::make_shared<testing::ScriptedDriver>(std::vector<testing::Attempt>{testing::ok("Cached.")});
  kernel_->set_driver_override(driver);
  const auto id = spawn("cacher");
  ASSERT_TRUE(kernel_->send_message(id, "hello"));
  const auto requests = driver->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].prompt_caching, GetParam().caching);
  ASSERT_TRUE(requests[0].prompt_cache_strategy);
  EXPECT_EQ(requests[0].prompt_cache_strategy->to_string(), GetParam().strategy);
  EXPECT_EQ(requests[0].cache_ttl, GetParam().ttl);
}

INSTANTIATE_TEST_SUITE_P(
    Sections, PromptCacheTurn,
    ::testing::Values(CacheCase{"defaults", "", true, "system_and_3", std::nullopt},
                      CacheCase{"switched_off", "prompt_caching = false\n", false, "system_and_3", std::nullopt},
                      CacheCase{"tuned",
                                "[prompt_cache]\nstrategy = \"system_only\"\ncache_ttl_hint_secs = 3600\n", true,
                                "system_only", "1h"}),
    [](const auto& info) { return info.param.label; });

// An empty reply gets one "continue" call unless `[harness]` turns the
// nudge off: for a side question as for an ordinary turn. The operator's
// harness is for the turns people start, so a message from another agent
// keeps the loop's own (which nudges).
TEST_F(TurnSectionsTest, TheHarnessGovernsSideQuestionsButNotMessagesFromAgents) {
  enum class Kind { SideQuestion, FromAgent };
  const struct {
    std::string label;
    std::string config;
    Kind kind;
    std::size_t calls;  // model calls of a turn whose first reply is empty
  } rows[] = {
      {"side_question_nudged", "", Kind::SideQuestion, 2},
      {"from_agent_keeps_the_loops_harness", "[harness]\nempty_content_nudge = false\n", Kind::FromAgent, 2},
      // Last: its unused second reply stays queued.
      {"side_question_honest_stop", "[harness]\nempty_content_nudge = false\n", Kind::SideQuestion, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    boot_kernel(row.config.empty() ? "# defaults\n" : row.config);
    const auto target = spawn("target-" + row.label);
    const auto before = server_.turn_requests().size();
    server_.enqueue_chat("");
    server_.enqueue_chat("Finished after all.");
    if (row.kind == Kind::SideQuestion) {
      auto sent = kernel_->send_message_ephemeral(target, "Quick one?", std::nullopt, std::nullopt);
      ASSERT_TRUE(sent) << sent.error().display();
    } else {
      const auto caller = spawn("caller-" + row.label);
      auto sent = kernel_->send_message_as(target, "From a peer.", caller);
      ASSERT_TRUE(sent) << sent.error().display();
    }
    EXPECT_EQ(server_.turn_requests().size() - before, row.calls);
  }
}

TEST(ParallelToolsSection, ReadsAsItsTypedRecord) {
  struct Case {
    std::string toml;
    bool ok;
    types::ParallelToolsConfig expected;
  };
  types::ParallelToolsConfig tuned;
  tuned.enabled = true;
  tuned.max_concurrent = 0;
  tuned.mcp_default_safety = "read_only";
  tuned.mcp_readonly_allowlist = {"mcp__github__get_issue"};
  const std::vector<Case> cases = {
      {"", true, {}},
      {"[parallel_tools]\nenabled = true\nmax_concurrent = 0\nmcp_default_safety = \"read_only\"\n"
       "mcp_readonly_allowlist = [\"mcp__github__get_issue\"]\nextra = 1\n",
       true, tuned},
      {"[parallel_tools]\nenabled = \"yes\"\n", false, {}},
      {"[parallel_tools]\nmax_concurrent = -1\n", false, {}},
      {"[parallel_tools]\nmax_concurrent = 4294967296\n", false, {}},
      {"parallel_tools = 3\n", false, {}},
  };
  for (const Case& c : cases) {
    auto read = types::kernel_config_from_toml(c.toml);
    ASSERT_EQ(read.has_value(), c.ok) << c.toml;
    if (read) {
      EXPECT_EQ(read->parallel_tools, c.expected) << c.toml;
    }
  }
}


TEST_F(TurnSectionsTest, AnInvalidManifestOwnerIsReportedOnlyWhenNoCallerIsSignedIn) {
  auto m = manifest("owned");
  m.owner = "Team:ops";
  auto id = kernel_->spawn_radur(m);
  ASSERT_TRUE(id) << id.error().display();

  testing::LogCapture log;
  SendOptions signed_in;
  signed_in.caller_user = types::UserId::from_name("ada");
  blocking_turn_request(*id, "first", signed_in);
  EXPECT_EQ(log.count(std::string(types::kInvalidOwnerWarning)), 0u) << log.text();
  blocking_turn_request(*id, "second");
  blocking_turn_request(*id, "third");
  EXPECT_EQ(log.count(std::string(types::kInvalidOwnerWarning)), 2u) << log.text();
}

}  // namespace
}  // namespace corvexa::kernel
