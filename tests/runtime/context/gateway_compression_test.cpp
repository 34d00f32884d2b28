// The safety-net pass over a history that outgrew its window: when it fires,
// what it stubs, what it drops, and what it must never touch (pinned and
// system messages, a call whose result a pinned message keeps, the pairing of
// calls and results).

#include "runtime/context/gateway_compression.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/context/token_estimate.h"
#include "support/message_builders.h"

namespace corvexa::runtime::context {
namespace {

using types::ContentBlock;
using types::GatewayCompressionConfig;
using types::Message;
using types::Role;

constexpr std::size_t kBulk = 40'000;  // characters: far above any window below

// Builds a message with plain string content, which has no block list; blocks() below builds the
// other form.
Message text(Role role, std::string body, bool pinned = false) {
  Message m = testing::plain_message(role, std::move(body));
  m.pinned = pinned;
  return m;
}

ContentBlock call(std::string id) { return ContentBlock::ToolUse{std::move(id), "lookup", Json::object(), std::nullopt}; }

ContentBlock result(std::string id, std::size_t length) {
  ContentBlock::ToolResult r;
  r.tool_use_id = std::move(id);
  r.tool_name = "lookup";
  r.content = std::string(length, 'r');
  // Set to a value other than the usual false, so the stub test can see that the flag survives the
  // replacement.
  r.is_error = true;
  return r;
}

Message blocks(Role role, std::vector<ContentBlock> content, bool pinned = false) {
  Message m;
  m.role = role;
  m.content = std::move(content);
  m.pinned = pinned;
  return m;
}

// "U*: call(t1) result(t2) stub(t3) text" for a pinned user message: each
// block by kind, tool blocks with their id.
std::vector<std::string> shape(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const Message& m : messages) {
    // The role is cut to its first letter, with a star for a pinned message, so a whole history
    // can be compared as a few short strings.
    std::string line = std::string(1, types::display_name(m.role)[0]) + (m.pinned ? "*:" : ":");
    const auto* list = m.content.blocks();
    if (list == nullptr) line += " text";
    // The conditional yields a temporary copy of the list, which the loop keeps alive to its end,
    // so the pointers taken from a block are valid within the iteration. A plain string message
    // has no list and loops over nothing.
    for (const ContentBlock& b : list ? *list : std::vector<ContentBlock>{}) {
      if (const auto* u = b.get_if<ContentBlock::ToolUse>()) line += " call(" + u->id + ")";
      if (const auto* r = b.get_if<ContentBlock::ToolResult>()) {
        // A stub is recognised by the opening words of its text alone, so a change to that wording
        // would make stubs show up here as results.
        line += (r->content.starts_with("[Gateway-pruned") ? " stub(" : " result(") + r->tool_use_id + ")";
      }
      if (b.get_if<ContentBlock::Text>()) line += " text";
    }
    out.push_back(line);
  }
  return out;
}

// Sets how many of the newest messages are protected from dropping: keeping(10) rules out drops in
// the short histories below, while keeping(0) allows them almost everywhere.
GatewayCompressionConfig keeping(std::size_t recent) {
  GatewayCompressionConfig c;
  c.keep_recent_messages = recent;
  return c;
}

struct Case {
  // Also becomes the test's name, so it must be unique and use only letters, digits and
  // underscores.
  std::string label;
  // A function and not a stored value, so the messages are built only when the case runs.
  std::function<std::vector<Message>()> history;
  std::uint32_t window;
  GatewayCompressionConfig config;
  std::vector<std::string> after;
  bool fired;
  std::size_t stubbed;
  std::size_t dropped;
};

class GatewayPass : public ::testing::TestWithParam<Case> {};

TEST_P(GatewayPass, PrunesOnlyWhatItMay) {
  const Case& c = GetParam();
  std::vector<Message> messages = c.history();
  // The pass edits the messages in place and returns only counts and token figures, so both have
  // to be checked.
  const GatewayCompressionStats stats = apply_if_needed(messages, c.window, c.config);
  EXPECT_EQ(shape(messages), c.after);
  EXPECT_EQ(stats.fired, c.fired);
  EXPECT_EQ(stats.tool_results_stubbed, c.stubbed);
  EXPECT_EQ(stats.messages_dropped, c.dropped);
  std::size_t estimate = 0;
  // Recomputed from the remaining messages, each with its fixed overhead, so the figure does not
  // rely on the pass's own bookkeeping.
  for (const Message& m : messages) estimate += estimate_message_tokens(m) + kPerMessageOverheadTokens;
  if (c.fired) {
    EXPECT_EQ(stats.tokens_after, estimate) << "the report matches what is left";
  } else {
    // A pass that did not fire must report the same figure before and after.
    EXPECT_EQ(stats.tokens_after, stats.tokens_before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Histories, GatewayPass,
    ::testing::Values(
        Case{"disabled",
             [] { return std::vector{text(Role::User, std::string(kBulk, 'x'))}; },
             100,
             [] {
               GatewayCompressionConfig c;
               // The text is far over a window of 100 tokens, so only this switch keeps the pass
               // from firing.
               c.enabled = false;
               return c;
             }(),
             {"U: text"}, false, 0, 0},
        Case{"fits_the_window",
             [] { return std::vector{blocks(Role::User, {result("t1", 5000)})}; },
             1'000'000, {}, {"U: result(t1)"}, false, 0, 0},
        // Pinned results keep their text; recent ones are stubbed all the same.
        Case{"stubs_unpinned_results_only",
             [] {
               // The floor of ten covers all three messages, which prevents drops but not stubs:
               // t2 is shortened and t1 is spared by its pin alone.
               return std::vector{blocks(Role::User, {result("t1", 10'000)}, true),
                                  blocks(Role::User, {result("t2", 10'000)}), text(Role::Assistant, "done")};
             },
             100, keeping(10), {"U*: result(t1)", "U: stub(t2)", "A: text"}, true, 1, 0},
        Case{"a_result_at_the_limit_stays",
             [] { return std::vector{blocks(Role::User, {result("t1", 200)}), text(Role::User, std::string(kBulk, 'x'))}; },
             100, keeping(10), {"U: result(t1)", "U: text"}, true, 0, 0},
        // The call's result sits in a later pinned message: the call stays
        // and the next droppable message goes instead.
        Case{"a_call_answered_in_a_pinned_message_stays",
             [] {
               // The oldest message is the call for t1. Dropping it would orphan the result in the
               // pinned message, so the large assistant text goes, and that single drop is enough
               // for the window.
               return std::vector{blocks(Role::Assistant, {call("t1")}), blocks(Role::User, {result("t1", 10)}, true),
                                  text(Role::Assistant, std::string(kBulk, 'x')), text(Role::User, "next")};
             },
             2000, keeping(0), {"A: call(t1)", "U*: result(t1)", "U: text"}, true, 0, 1},
        Case{"the_results_of_a_dropped_call_go_with_it",
             [] {
               // Dropping the first message takes the calls t1 and t2 with it, so both results
               // have to leave the next one. Its text "see" remains, so that message stays and
               // only one drop is counted.
               return std::vector{blocks(Role::Assistant, {ContentBlock::Text{std::string(kBulk, 'x'), std::nullopt},
                                                           call("t1"), call("t2")}),
                                  blocks(Role::User, {result("t1", 10), result("t2", 10),
                                                      ContentBlock::Text{"see", std::nullopt}}),
                                  text(Role::User, "next")};
             },
             2000, keeping(0), {"U: text", "U: text"}, true, 0, 1},
        Case{"a_message_left_without_blocks_goes_too",
             [] {
               // Without extra text the second message loses all its blocks and is removed too,
               // which brings the count of dropped messages to 2.
               return std::vector{blocks(Role::Assistant, {ContentBlock::Text{std::string(kBulk, 'x'), std::nullopt},
                                                           call("t1"), call("t2")}),
                                  blocks(Role::User, {result("t1", 10), result("t2", 10)}), text(Role::User, "next")};
             },
             2000, keeping(0), {"U: text"}, true, 0, 2},
        // A result whose call comes before it is not dropped ahead of the call.
        Case{"a_result_never_goes_before_its_call",
             [] {
               // The pinned call cannot go, so its unpinned result has to stay as well, or the
               // call would be left unanswered. The large user text behind it is dropped in its
               // place.
               return std::vector{text(Role::System, "rules"), blocks(Role::Assistant, {call("t1")}, true),
                                  blocks(Role::User, {result("t1", 10)}), text(Role::User, std::string(kBulk, 'x')),
                                  text(Role::User, "next")};
             },
             2000, keeping(0), {"S: text", "A*: call(t1)", "U: result(t1)", "U: text"}, true, 0, 1},
        Case{"the_recent_floor_is_kept",
             [] {
               // Six large messages with a floor of five leave only the oldest to drop. The rest
               // is still far over the window, but the floor wins over fitting.
               std::vector<Message> out;
               for (int i = 0; i < 6; ++i) out.push_back(text(i % 2 ? Role::Assistant : Role::User, std::string(kBulk, 'x')));
               return out;
             },
             100, keeping(5), {"A: text", "U: text", "A: text", "U: text", "A: text"}, true, 0, 1},
        Case{"pinned_and_system_messages_are_never_dropped",
             [] {
               // Neither message may be touched, yet the case expects the pass to have fired: that
               // flag tells that the threshold was passed, not that anything was removed.
               return std::vector{text(Role::System, std::string(kBulk, 's')), text(Role::User, std::string(kBulk, 'p'), true)};
             },
             100, keeping(0), {"S: text", "U*: text"}, true, 0, 0}),
    [](const auto& info) { return info.param.label; });

// A window whose threshold, for `ratio`, is exactly `tokens`.
std::uint32_t window_with_threshold(std::size_t tokens, float ratio) {
  // Dividing and truncating starts the search at or just below the answer, and the loop then steps
  // up until the rounded-down threshold equals the tokens. Trying each window avoids relying on an
  // inverse that float rounding could put off by one.
  for (auto w = static_cast<std::uint32_t>(static_cast<double>(tokens) / static_cast<double>(ratio));; ++w) {
    const auto threshold = static_cast<std::size_t>(static_cast<double>(ratio) * static_cast<double>(w));
    if (threshold == tokens) return w;
    // Zero marks that no window gives this threshold exactly; the test asserts against it before
    // using the row.
    if (threshold > tokens) return 0;
  }
}

TEST(GatewayThreshold, TheRatioIsHeldToItsRangeAndTheThresholdItselfFits) {
  const std::vector<Message> history = {text(Role::User, std::string(kBulk, 'x'))};
  // Adds up tokens the way the parameterised test does, so the rows can place their windows a
  // single token either side of the limit.
  std::size_t estimate = 0;
  for (const Message& m : history) estimate += estimate_message_tokens(m) + kPerMessageOverheadTokens;
  struct Row {
    std::string label;
    float ratio;
    std::uint32_t window;
    bool fires;
  };
  const std::vector<Row> rows = {
      // 0.5 of this window lies below the estimate, 0.7 above it.
      {"low_ratio_acts_as_0.7", 0.5F, static_cast<std::uint32_t>(static_cast<double>(estimate) / 0.6), false},
      // Unclamped, 1.5 of the window would hold the estimate; 0.99 does not.
      {"high_ratio_acts_as_0.99", 1.5F, static_cast<std::uint32_t>(estimate + 1), true},
      {"at_the_threshold_exactly", 0.85F, window_with_threshold(estimate, 0.85F), false},
      {"one_token_over", 0.85F, window_with_threshold(estimate - 1, 0.85F), true},
  };
  for (const Row& row : rows) {
    ASSERT_NE(row.window, 0u) << row.label;
    // Each row needs a fresh copy, as the pass may change the messages it is given.
    std::vector<Message> messages = history;
    GatewayCompressionConfig config;
    config.threshold_ratio = row.ratio;
    // The floor covers the only message, so nothing can be dropped and the rows differ in nothing
    // but whether the pass fires.
    config.keep_recent_messages = 10;
    EXPECT_EQ(apply_if_needed(messages, row.window, config).fired, row.fires) << row.label;
  }
}

TEST(GatewayStub, NamesWhatItReplacesAndKeepsTheResultsIdentity) {
  std::vector<Message> messages = {blocks(Role::User, {result("t1", 10'000)})};
  const auto stats = apply_if_needed(messages, 100, keeping(10));
  const auto& r = *(*messages[0].content.blocks())[0].get_if<ContentBlock::ToolResult>();
  // The stub states the length of the text it replaced, while the call id, tool name and error
  // flag stay, so the result still answers its call.
  EXPECT_EQ(r.content, "[Gateway-pruned tool result — 10000 chars elided]");
  EXPECT_EQ(r.tool_use_id, "t1");
  EXPECT_EQ(r.tool_name, "lookup");
  EXPECT_TRUE(r.is_error);
  // The saving is net of the stub's own length and counted in bytes; the dash in the stub takes
  // more than one byte, so counting characters would give another number.
  EXPECT_EQ(stats.tool_result_bytes_elided, 10'000 - r.content.size());
}

}  // namespace
}  // namespace corvexa::runtime::context
