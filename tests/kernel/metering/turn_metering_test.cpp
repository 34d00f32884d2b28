/*
 * Runs whole agent turns through a booted kernel and a fake model server, then checks what each
 * turn cost, stored and logged. A turn passes the budget checks and reserves an estimate before
 * the model is asked; afterwards its real usage is priced and stored, and the reservation is given
 * back. The tests therefore look at four places: the returned error, the usage rows, the audit
 * trail and the number of requests that reached the server. Answers must be queued on the server
 * before the message that consumes them is sent.
 */
#include "kernel/metering/turn_metering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "kernel/kernel_fixture.h"

namespace corvexa::kernel {
namespace {

using testing::FakeOpenAiServer;
using testing::KernelTest;

class TurnMeteringTest : public KernelTest {
 protected:
  // Rows of the usage ledger as "model provider in out cost_usd".
  std::vector<std::string> usage_rows() {
    // Costs are printed with six decimals so that rows compare as plain strings. A failed step
    // counts as the end of the rows, so a read error shows up as missing rows in the comparison.
    std::vector<std::string> out;
    auto c = kernel_->memory_substrate()->pool()->get();
    auto stmt = (*c)->prepare(
        "SELECT model, provider, input_tokens, output_tokens, cost_usd FROM usage_events ORDER BY timestamp");
    while (stmt->step().value_or(false)) {
      out.push_back(fmt::format("{} {} {} {} {:.6f}", *stmt->get<std::string>(0), *stmt->get<std::string>(1),
                                *stmt->get<std::int64_t>(2), *stmt->get<std::int64_t>(3), *stmt->get<double>(4)));
    }
    return out;
  }
  // The audit trail as "action detail -> outcome", without the spawn of the
  // default assistant that an empty home boots with.
  std::vector<std::string> audit_lines() {
    std::vector<std::string> out;
    for (const auto& e : kernel_->audit_log().recent(100)) {
      std::string line = std::string(memory::audit_action_name(e.action)) + " " + e.detail + " -> " + e.outcome;
      if (line == "RadurSpawn name=assistant, parent=None -> ok") continue;
      out.push_back(std::move(line));
    }
    return out;
  }
  // A failed spawn is reported here, and a random id is returned so that the empty result is never
  // dereferenced; later steps then fail on an unknown agent.
  types::RadurId spawn_with(types::RadurManifest m) {
    auto id = kernel_->spawn_radur(std::move(m));
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : types::RadurId::random();
  }
};

TEST_F(TurnMeteringTest, TurnIsPricedFromTheCatalogueAndAudited) {
  // A model that calls tools itself: its turn is one priced call, with no
  // web search run for it first.
  testing::write_file(home_ / "providers" / "fake.toml",
                      "[provider]\nid = \"fake-local\"\n\n[[models]]\nid = \"gpt-4o\"\ndisplay_name = \"GPT-4o\"\n"
                      "tier = \"smart\"\ncontext_window = 128000\nmax_output_tokens = 16384\n"
                      "input_cost_per_m = 2.5\noutput_cost_per_m = 10.0\nsupports_tools = true\n");
  // The kernel has to boot after the provider file is written for its prices to be in the
  // catalogue.
  boot_kernel();
  const auto id = spawn();
  server_.enqueue_chat("Hello.", {}, FakeOpenAiServer::Usage{1000, 100});
  auto sent = kernel_->send_message(id, "Hi");
  ASSERT_TRUE(sent) << sent.error().display();

  // 1000 input tokens at 2.50 per million are 0.0025 and 100 output tokens at 10.00 are 0.0010,
  // together 0.0035.
  EXPECT_EQ(usage_rows(), std::vector<std::string>{"gpt-4o fake-local 1000 100 0.003500"});
  EXPECT_EQ(audit_lines(), (std::vector<std::string>{"RadurSpawn name=helper, parent=None -> ok",
                                                     "RadurMessage tokens_in=1000, tokens_out=100 -> ok"}));
  EXPECT_EQ(kernel_->metering().ledger().pending(), 0.0);
  EXPECT_TRUE(kernel_->audit_log().verify_integrity());
}

TEST_F(TurnMeteringTest, GlobalBudgetRefusesBeforeAnyModelCall) {
  boot_kernel("[budget]\nmax_daily_usd = 0.001\n");
  const auto id = spawn();
  // Unpriced model: 4096 tokens each way at 1 and 3 dollars per million.
  auto sent = kernel_->send_message(id, "Hi");
  ASSERT_FALSE(sent);
  // The estimate is 4096 x 1 + 4096 x 3 = 16384 millionths of a dollar, shown rounded as 0.0164
  // and far above the cap of 0.0010.
  EXPECT_EQ(sent.error().display(),
            "Resource quota exceeded: Global daily budget would be exceeded: spent $0.0000 + pending $0.0000 + this "
            "call $0.0164 > limit $0.0010");
  auto streamed = kernel_->send_message_streaming(id, "Hi");
  ASSERT_FALSE(streamed);
  EXPECT_TRUE(server_.requests().empty());
  // A refused reservation must leave nothing pending, or it would go on using up the budget of
  // later calls.
  EXPECT_EQ(kernel_->metering().ledger().pending(), 0.0);
}

TEST_F(TurnMeteringTest, OverQuotaTurnIsRecordedAuditedAndTheNextRefused) {
  auto m = manifest();
  // Nothing is spent yet, so the first turn passes the check made beforehand; its real cost of
  // 0.0040 then exceeds this quota forty times over.
  m.resources.max_cost_per_hour_usd = 0.0001;
  const auto id = spawn_with(m);
  server_.enqueue_chat("Costly.", {}, FakeOpenAiServer::Usage{1000, 1000});
  auto sent = kernel_->send_message(id, "Hi");
  ASSERT_TRUE(sent) << sent.error().display();  // the answer is not withheld
  EXPECT_EQ(usage_rows(), std::vector<std::string>{"gpt-4o fake-local 1000 1000 0.004000"});
  const auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 3u);
  // The check made after the turn shows the earlier spend and this call's cost separately, 0.0000
  // + 0.0040.
  EXPECT_EQ(lines[1], "BudgetExceeded Resource quota exceeded: Radur " + id.to_string() +
                          " exceeded hourly cost quota: $0.0000 + $0.0040 / $0.0001 -> denied");

  auto again = kernel_->send_message(id, "Again");
  ASSERT_FALSE(again);
  // The stored row now counts as spend, so the check made beforehand refuses and the server's
  // request count stays at one.
  EXPECT_EQ(again.error().display(), "Resource quota exceeded: Radur " + id.to_string() +
                                         " exceeded hourly cost quota: $0.0040 / $0.0001");
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(kernel_->metering().ledger().pending(), 0.0);
}

// A user's budget refuses the call that would spend past a window the user
// has used up, before the model is asked, and the spend of a call made for a
// user is the user's.
TEST_F(TurnMeteringTest, SpentUserBudgetRefusesTheNextCallBeforeItIsMade) {
  boot_kernel("[[users]]\nname = \"ops\"\nrole = \"user\"\n[users.budget]\nmax_daily_usd = 0.0001\n");
  const auto id = spawn();
  SendOptions options;
  // The id is derived from the name, so it must be spelled as in the configuration above for the
  // budget to apply.
  options.caller_user = types::UserId::from_name("ops");
  server_.enqueue_chat("Costly.", {}, FakeOpenAiServer::Usage{1000, 1000});
  ASSERT_TRUE(kernel_->send_message_full(id, "Hi", options));
  const auto spent = kernel_->metering().usage_store().user_spend(*options.caller_user, memory::UsageWindow::Day);
  ASSERT_TRUE(spent);
  EXPECT_GT(*spent, 0.0001);

  auto refused = kernel_->send_message_full(id, "Again", options);
  ASSERT_FALSE(refused);
  // The expected text is built from the spend read back from the store, so it holds whatever price
  // the turn was given.
  EXPECT_EQ(refused.error().display(),
            fmt::format("Resource quota exceeded: User {} exceeded daily cost budget: ${:.4f} / $0.0001",
                        options.caller_user->to_string(), *spent));
  auto streamed = kernel_->send_message_streaming(id, "Again", options);
  EXPECT_FALSE(streamed);
  EXPECT_EQ(server_.requests().size(), 1u) << "no model call for a user over budget";
  const auto lines = audit_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("BudgetExceeded Resource quota exceeded: User ") && l.ends_with("-> denied");
  }));
  // Another caller, or none, is not held by that user's budget.
  server_.enqueue_chat("Fine.");
  EXPECT_TRUE(kernel_->send_message(id, "Hello"));
}

TEST_F(TurnMeteringTest, SpentProviderBudgetBlocksAnAgentWithoutFallbacks) {
  boot_kernel("[budget.providers.fake-local]\nmax_cost_per_hour_usd = 0.0001\n");
  auto m = manifest();
  // An empty list that is set, not an absent one, gives this agent no fallback models to turn to.
  m.fallback_models = std::vector<types::FallbackModel>{};
  const auto id = spawn_with(m);
  server_.enqueue_stream({FakeOpenAiServer::text_chunk("ok"), FakeOpenAiServer::finish_chunk("stop"),
                          FakeOpenAiServer::usage_chunk(1000, 10)});
  auto turn = kernel_->send_message_streaming(id, "Hi");
  ASSERT_TRUE(turn) << turn.error().display();
  // The events are drained until the channel ends before the result is taken, so the turn has run
  // to its end when the rows are counted.
  while (turn->events.receive()) {
  }
  ASSERT_TRUE(turn->result.get());
  EXPECT_EQ(usage_rows().size(), 1u);
  EXPECT_EQ(kernel_->metering().ledger().pending(), 0.0);  // settled with the turn

  // The first turn cost 1000 x 1 + 10 x 3 = 1030 millionths, about 0.0010, which is past the
  // provider's hourly 0.0001.
  auto blocked = kernel_->send_message_streaming(id, "Again");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().display(),
            "Resource quota exceeded: Provider 'fake-local' hourly budget exhausted and the agent has no fallback "
            "chain");
  // Exhaustion alone does not block: one configured fallback provider is enough to let the call go
  // on, and a provider with budget left passes even without fallbacks.
  EXPECT_FALSE(provider_exhausted_blocks_call(true, manifest(), std::vector<types::FallbackProviderConfig>{{}}));
  EXPECT_FALSE(provider_exhausted_blocks_call(false, m, {}));
}

// A side question runs on no stored session, but its spend is still its
// user's, and a spent provider budget holds it like a turn.
TEST_F(TurnMeteringTest, SideQuestionIsChargedToItsUserAndHeldByTheProviderBudget) {
  // The user has no budget of their own here, so the refusal further down can come only from the
  // provider's cap.
  boot_kernel(
      "[[users]]\nname = \"ops\"\nrole = \"user\"\n"
      "[budget.providers.fake-local]\nmax_cost_per_hour_usd = 0.0001\n");
  auto m = manifest();
  m.fallback_models = std::vector<types::FallbackModel>{};
  const auto id = spawn_with(m);
  const auto user = types::UserId::from_name("ops");
  server_.enqueue_chat("Costly.", {}, FakeOpenAiServer::Usage{1000, 1000});
  auto answered = kernel_->send_message_ephemeral(id, "Quick one", std::nullopt, user);
  ASSERT_TRUE(answered) << answered.error().display();
  EXPECT_EQ(answered->result.response, "Costly.");
  const auto spent = kernel_->metering().usage_store().user_spend(user, memory::UsageWindow::Day);
  ASSERT_TRUE(spent);
  EXPECT_GT(*spent, 0.0);

  auto blocked = kernel_->send_message_ephemeral(id, "Another", std::nullopt, user);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().display(),
            "Resource quota exceeded: Provider 'fake-local' hourly budget exhausted and the agent has no fallback "
            "chain");
  EXPECT_EQ(server_.requests().size(), 1u) << "no model call past the provider's budget";
}

TEST_F(TurnMeteringTest, FailedTurnStoresItsPaidCallsAndAuditsTheFailure) {
  // With no retries the queued 400 is met once and ends the turn. The wrapper is needed because a
  // fatal assertion inside boot_kernel would return from that helper alone and let the test run
  // on.
  ASSERT_NO_FATAL_FAILURE(boot_kernel("[provider_max_retries]\nfake-failing = 0\n"));
  auto m = manifest();
  m.model.provider = "fake-failing";
  m.resources.max_cost_per_hour_usd = 0.0001;
  const auto id = spawn_with(m);
  // The first call is answered (and paid) with a tool call; the second fails.
  server_.enqueue_chat("", {{"call_1", "lookup", "{}"}}, FakeOpenAiServer::Usage{1000, 0});
  server_.enqueue_status(400, "bad request");
  auto sent = kernel_->send_message(id, "Hi");
  ASSERT_FALSE(sent);
  // Stored as it is: no cap check, so no budget refusal either.
  EXPECT_EQ(usage_rows(), std::vector<std::string>{"gpt-4o fake-failing 1000 0 0.001000"});
  const auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("RadurMessage radur loop failed -> error: ", 0), 0u) << lines[1];
  EXPECT_EQ(kernel_->metering().ledger().pending(), 0.0);
}

TEST_F(TurnMeteringTest, WrongBudgetOrAuditValuesRefuseTheConfiguration) {
  // The fixture's kernel is shut down and released first, since the boots below use the same home
  // directory.
  kernel_->shutdown();
  kernel_.reset();
  const std::pair<std::string, std::string> cases[] = {
      {"[budget]\ndefault_burst_ratio = 1.5\n",
       "default_burst_ratio must be in [0.0, 1.0] (got 1.5); 0.0 = unset, 1.0 = full hourly budget per minute"},
      {"[budget]\nmax_daily_usd = \"five\"\n", "invalid type"},
      {"[audit]\nretention_days = -1\n", "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& [toml, expected] : cases) {
    testing::write_file(home_ / "config.toml", toml);
    auto booted = kernel::boot(home_.path());
    ASSERT_FALSE(booted) << toml;
    // The expected text is searched for inside the message, so wording around it may change
    // without breaking the case.
    EXPECT_NE(booted.error().display().find(expected), std::string::npos) << booted.error().display();
  }
}

}  // namespace
}  // namespace corvexa::kernel
