// What a turn leaves in the agent's semantic memory and what a later turn
// recalls from it, seen in the store and in the requests the fake provider
// receives: one "[Past exchange]" row per stored turn (none for an incognito
// turn, one whose message is only a chat envelope, or an agent that may not
// write its own memory), recalled by text into the system prompt of a later
// turn of the same session whose message it holds.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "kernel/kernel_fixture.h"
#include "kernel/sessions/session_ops.h"

namespace corvexa::kernel {
namespace {

using testing::FakeOpenAiServer;

class TurnMemoryTest : public testing::KernelTest {
 protected:
  // The system prompt of one blocking turn.
  std::string prompt_of_turn(const types::RadurId& radur, const std::string& message, const SendOptions& options = {},
                             std::string reply = "Noted.") {
    return system_text_of(blocking_turn_request(radur, message, options, std::move(reply)));
  }

  std::vector<std::string> episodic_rows(const types::RadurId& radur) {
    std::vector<std::string> out;
    auto rows = kernel_->memory_substrate()->recall("", 50, types::MemoryFilter::radur(radur));
    EXPECT_TRUE(rows) << rows.error().display();
    if (!rows) return out;
    for (const auto& row : *rows) {
      if (row.scope == "episodic") out.push_back(row.content);
    }
    return out;
  }
};

TEST_F(TurnMemoryTest, AStoredTurnLeavesOneEpisodicRow) {
  struct Case {
    std::string label;
    std::string message;
    bool incognito;
    bool may_write_memory;
    std::optional<std::string> row;
  };
  const std::vector<Case> cases{
      {"a plain exchange", "We plant apple trees in the north orchard.", false, true,
       "[Past exchange]\nThem: We plant apple trees in the north orchard.\nYou: Noted."},
      {"an incognito turn", "Keep this between us.", true, true, std::nullopt},
      {"a message that is only a chat envelope", "[Group message from Ann in Orchard]", false, true, std::nullopt},
      {"an agent without the right to write its own memory", "We plant pears.", false, false, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = manifest("rememberer" + std::to_string(n++));
    if (!c.may_write_memory) m.capabilities.memory_write = std::vector<std::string>{};
    auto spawned = kernel_->spawn_radur(std::move(m));
    ASSERT_TRUE(spawned) << spawned.error().display();
    const auto id = *spawned;
    SendOptions options;
    options.incognito = c.incognito;
    (void)prompt_of_turn(id, c.message, options);
    const auto rows = episodic_rows(id);
    if (c.row) {
      EXPECT_EQ(rows, std::vector<std::string>{*c.row});
    } else {
      EXPECT_TRUE(rows.empty()) << rows.front();
    }
  }
}

TEST_F(TurnMemoryTest, AStreamedTurnLeavesItsRowToo) {
  const auto id = spawn();
  ASSERT_TRUE(stream_turn(id, "Which fruit for the south slope?", "Pears."));
  EXPECT_EQ(episodic_rows(id),
            std::vector<std::string>{"[Past exchange]\nThem: Which fruit for the south slope?\nYou: Pears."});
}

// Recall is scoped to the session by default: the exchange comes back in
// its own session, not in another one.
TEST_F(TurnMemoryTest, ALaterTurnOfTheSessionRecallsTheExchangeIntoItsPrompt) {
  const auto id = spawn();
  (void)prompt_of_turn(id, "We plant apple trees in the north orchard.", {}, "Apple trees suit the north orchard.");
  const std::string exchange = "Them: We plant apple trees in the north orchard.";
  EXPECT_NE(prompt_of_turn(id, "north orchard").find(exchange), std::string::npos);
  auto fresh = create_radur_session(*kernel_, id, "later");
  ASSERT_TRUE(fresh) << fresh.error().display();
  SendOptions options;
  options.session_id = fresh->id;
  EXPECT_EQ(prompt_of_turn(id, "north orchard", options).find(exchange), std::string::npos);
}

}  // namespace
}  // namespace corvexa::kernel
