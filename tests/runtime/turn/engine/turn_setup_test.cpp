// What a turn's set-up fixes for the rest of the turn, read from the
// manifest, its metadata and the caller's options, and what it leaves for
// the first iteration; no model is called.

#include "runtime/turn/engine/turn_setup.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "support/scripted_driver.h"
#include "support/turn_fixture.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::turn;
using namespace corvexa::runtime::turn::engine;
namespace {

using Text = std::optional<std::string>;

// The defaults are what set-up gives for an untouched manifest and untouched options, so a case
// names just the values it changes. An empty optional means the field is expected to be absent,
// not that it goes unchecked.
struct Expected {
  std::uint32_t max_iterations = kDefaultMaxIterations;
  std::optional<std::uint32_t> block_stall_after = kDefaultBlockStallDegradeAfter;
  std::uint32_t tool_only_turns = kDefaultConvergenceToolOnlyTurns;
  Text user_id{}, channel{}, chat_id{}, account_id{}, chat_scope{};
  std::optional<std::uint64_t> timeout_secs{};
};

// One row of the table. The arrange function gets the manifest, the options and the tool list by
// reference and edits them before set-up runs. The sender is a field of its own because it travels
// in TurnInputs, not in the manifest.
struct Case {
  std::string what;
  std::function<void(types::RadurManifest&, LoopOptions&, std::vector<types::ToolDefinition>&)> arrange;
  Expected want;
  TurnSender sender{};  // as the kernel typed it for the turn
};

// The manifest, session, memory store and temporary directory are inherited from the base fixture;
// only the context is added here.
class TurnSetupTest : public testing::TurnTest<> {
 protected:
  // A fatal assertion inside a helper returns from that helper only. The wrapper makes SetUp
  // return as well, so the lines below don't run without an open memory store.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_memory());
    use_local_model();
    manifest_.web_search_augmentation = types::WebSearchAugmentationMode::Off;
  }

  // The result points at the fixture's own manifest, session and memory store, so it must not
  // outlive the test. Changes a test makes to those members later are seen through it too.
  TurnInputs inputs(std::shared_ptr<llm::LlmDriver> driver, std::vector<types::ToolDefinition> tools = {}) {
    TurnInputs in;
    in.manifest = &manifest_;
    in.user_message = "What changed?";
    in.session = &session_;
    in.memory = memory_.get();
    in.driver = std::move(driver);
    in.available_tools = std::move(tools);
    in.cooldown = nullptr;
    in.artifact_dir = dir_ / "artifacts";
    return in;
  }

  // Kept in the fixture so a test can still read what set-up wrote here after the call; the table
  // test empties it before each row.
  TurnContext context_;
};

// Every row is compared against the whole Expected, so a row fails too when its change leaks into
// a setting it doesn't mention.
TEST_F(TurnSetupTest, FixesWhatTheManifestAndOptionsSay) {
  const std::vector<Case> cases = {
      {"defaults", [](auto&, auto&, auto&) {}, {}},
      {"the sender, with the channel as the chat scope",
       [](auto&, auto&, auto&) {},
       {.user_id = "u1", .channel = "telegram", .chat_id = "c1", .account_id = "a1", .chat_scope = "telegram"},
       {.user_id = "u1", .channel = "telegram", .chat_id = "c1", .account_id = "a1"}},
      {"a chat scope of its own wins over the channel",
       [](auto&, auto&, auto&) {},
       {.channel = "telegram", .chat_scope = "group:9"},
       {.channel = "telegram", .chat_scope = "group:9"}},
      {"sender keys in the metadata are not the sender",
       [](types::RadurManifest& m, auto&, auto&) {
         // The row expects plain defaults: the sender comes from TurnInputs alone, and manifest
         // metadata that looks like one must not fill it.
         m.metadata["sender_user_id"] = "u9";
         m.metadata["sender_channel"] = "telegram";
       },
       {}},
      {"values of the wrong JSON type count as absent",
       [](types::RadurManifest& m, auto&, auto&) { m.metadata["timeout_secs"] = "30"; },
       {}},
      {"the request timeout",
       [](types::RadurManifest& m, auto&, auto&) {
         // Counts are unsigned, as a JSON parser reads a non-negative integer.
         m.metadata["timeout_secs"] = 30U;
       },
       {.timeout_secs = 30}},
      {"a browser tool gets ten minutes",
       [](auto&, auto&, std::vector<types::ToolDefinition>& tools) {
         // No timeout_secs is set in this row, so the 600 seconds come from the presence of this
         // tool alone.
         tools.push_back({"browser_open", "d", Json::object()});
       },
       {.timeout_secs = 600}},
      {"the operator's cap and harness",
       [](auto&, LoopOptions& o, auto&) {
         // Both options are set in one row. The harness value 5 must show up in the harness
         // settings and in the convergence limits derived from them.
         o.max_iterations = 7;
         o.harness = HarnessSettings{.convergence_tool_only_turns = 5};
       },
       {.max_iterations = 7, .tool_only_turns = 5}},
      {"a harness tool-only limit of 0 reads as the default",
       [](auto&, LoopOptions& o, auto&) { o.harness = HarnessSettings{.convergence_tool_only_turns = 0}; },
       {}},
      {"an autonomous section replaces the cap and sets the stall limit",
       [](types::RadurManifest& m, LoopOptions& o, auto&) {
         // The operator's cap of 7 is set first so that the expected 9 proves the autonomous
         // section overrides it and doesn't merely fill a gap.
         o.max_iterations = 7;
         m.autonomous = types::AutonomousConfig{};
         m.autonomous->max_iterations = 9;
         // Here 0 is kept as a real value: the expected optional holds 0, it isn't empty and
         // doesn't fall back to the default. The harness limit in the row above treats 0 the other
         // way.
         m.autonomous->block_stall_degrade_after = 0;
       },
       {.max_iterations = 9, .block_stall_after = 0}},
  };
  // The rows edit manifest_ in place, so each one starts again from this copy. Without it the 30
  // seconds of the timeout row would still be there when the browser row runs.
  const auto base_manifest = manifest_;
  for (const Case& c : cases) {
    manifest_ = base_manifest;
    // Set-up appends the user's message to the session, so a reused one would grow from row to
    // row.
    session_ = memory::Session::create(types::RadurId::from_name("helper"));
    context_ = TurnContext{};
    LoopOptions options;
    std::vector<types::ToolDefinition> tools;
    c.arrange(manifest_, options, tools);
    TurnInputs in = inputs(std::make_shared<testing::ScriptedDriver>(std::vector<testing::Attempt>{}), tools);
    in.sender = c.sender;
    // Set-up works on the fixture's session and context through this bundle, which is why results
    // can be read from those members afterwards.
    const TurnBorrowed turn{in, manifest_, session_, options, context_};
    auto prepared = set_up_turn(turn);
    // The variant holds either a prepared turn or an already finished result. It is checked first
    // because std::get throws on the other alternative; a failure here ends the test, so later
    // rows don't run.
    ASSERT_TRUE(std::holds_alternative<PreparedTurn>(prepared)) << c.what;
    const PreparedTurn& p = std::get<PreparedTurn>(prepared);
    const TurnSetup& s = p.setup;
    const Expected& w = c.want;
    EXPECT_EQ(s.max_iterations, w.max_iterations) << c.what;
    EXPECT_EQ(s.convergence.block_stall_after, w.block_stall_after) << c.what;
    EXPECT_EQ(s.convergence.tool_only_turns, w.tool_only_turns) << c.what;
    // The same number is expected in both places, which makes the row with limit 0 check that the
    // default replaces it in the harness settings as well.
    EXPECT_EQ(s.harness.convergence_tool_only_turns, w.tool_only_turns) << c.what;
    EXPECT_EQ(s.sender.user_id, w.user_id) << c.what;
    EXPECT_EQ(s.sender.channel, w.channel) << c.what;
    EXPECT_EQ(s.sender.chat_id, w.chat_id) << c.what;
    EXPECT_EQ(s.sender.account_id, w.account_id) << c.what;
    EXPECT_EQ(s.sender.chat_scope, w.chat_scope) << c.what;
    EXPECT_EQ(s.timeout_secs, w.timeout_secs) << c.what;
  }
}

// Set-up stores the user's message, starts the working list with it, and
// tells the turn's tool calls who and what the turn is.
TEST_F(TurnSetupTest, LeavesTheMessageStoredAndTheContextFilled) {
  LoopOptions options;
  // An odd value that can be recognised when it turns up in the context below.
  options.tool_results = ToolResultLimits{.spill_threshold_bytes = 99};
  TurnInputs in = inputs(std::make_shared<testing::ScriptedDriver>(std::vector<testing::Attempt>{}));
  in.context_window_tokens = 64'000;
  const TurnBorrowed turn{in, manifest_, session_, options, context_};
  auto prepared = set_up_turn(turn);
  ASSERT_TRUE(std::holds_alternative<PreparedTurn>(prepared));
  const PreparedTurn& p = std::get<PreparedTurn>(prepared);
  // Fatal, because front() on an empty vector is undefined.
  ASSERT_EQ(session_.messages.size(), 1U);
  EXPECT_EQ(session_.messages.front().content.text_content(), "What changed?");
  // The user's message sits at index 0, so 1 is the position just past it.
  EXPECT_EQ(p.setup.turn_start_index, 1U);
  ASSERT_FALSE(p.working.messages.empty());
  // Only the last entry is compared, which leaves room for set-up to put other messages in front
  // of the user's.
  EXPECT_EQ(p.working.messages.back().content.text_content(), "What changed?");
  EXPECT_GT(p.working.last_context_tokens, 0U);
  EXPECT_EQ(p.setup.request_model, "gpt-4o");
  EXPECT_FALSE(p.setup.system_prompt.empty());
  EXPECT_EQ(context_.radur_id, session_.radur_id.to_string());
  EXPECT_EQ(context_.session_id, session_.id.to_string());
  EXPECT_EQ(context_.radur_name, "helper");
  EXPECT_EQ(context_.tool_results.spill_threshold_bytes, 99U);
  // The context must carry the same window that set-up settled on; the test requires the two to
  // agree and not be zero, without fixing the number itself.
  EXPECT_EQ(context_.context_window_tokens, p.setup.context_window);
  EXPECT_NE(p.setup.context_window, 0U);
}

// Without a configured provider nothing is stored and the silent "not
// configured" result comes back; the turn's identity is still filled.
TEST_F(TurnSetupTest, AnUnconfiguredProviderStoresNothing) {
  // Differs from the scripted driver only in its answer to is_configured(), so that answer alone
  // must decide the outcome.
  class Unconfigured : public testing::ScriptedDriver {
   public:
    Unconfigured() : ScriptedDriver({}) {}
    bool is_configured() const override { return false; }
  };
  LoopOptions options;
  TurnInputs in = inputs(std::make_shared<Unconfigured>());
  const TurnBorrowed turn{in, manifest_, session_, options, context_};
  auto prepared = set_up_turn(turn);
  ASSERT_TRUE(std::holds_alternative<RadurLoopResult>(prepared));
  const RadurLoopResult& result = std::get<RadurLoopResult>(prepared);
  EXPECT_TRUE(result.provider_not_configured);
  EXPECT_TRUE(result.silent);
  // Nothing was stored, so index 0 refers to no message here. A caller has to look at
  // provider_not_configured before using it.
  EXPECT_EQ(result.user_message_index, 0U);
  EXPECT_TRUE(session_.messages.empty());
  // The context is filled although set-up returned early, so the identity can't depend on the
  // message having been stored.
  EXPECT_EQ(context_.session_id, session_.id.to_string());
}

}  // namespace
}  // namespace corvexa::runtime
