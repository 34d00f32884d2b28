/*
 * Checks the parts of a session that need no database: the change counter of its history, the
 * label drawn from its messages, the time its messages span and the decoding of stored routing
 * records. The last three are free functions fed with lists of inputs, so no case depends on
 * another. Decoding is judged by two results together, the parsed map and whether a warning
 * reached the log.
 */
#include "memory/session/session_store.h"

#include <gtest/gtest.h>

#include "memory/session/session_store_fixture.h"
#include "support/log_capture.h"

namespace corvexa::memory {
namespace {

using namespace corvexa::memory::testing;

TEST(Session, HistoryChangesRaiseTheGeneration) {
  Session s = Session::create(types::RadurId::random());
  EXPECT_EQ(s.messages_generation, 0u);
  s.push_message(Message::user("a"));
  s.push_message(Message::user("b"));
  EXPECT_EQ(s.messages_generation, 2u);
  s.replace_messages({Message::user("c")});
  s.mark_messages_changed();
  EXPECT_EQ(s.messages_generation, 4u);
  ASSERT_EQ(s.messages.size(), 1u);
  // The counter is unsigned and wraps, so the change after the largest value reads 0; generations
  // can be compared for equality but not for order across that point.
  s.messages_generation = UINT64_MAX;
  s.mark_messages_changed();
  EXPECT_EQ(s.messages_generation, 0u);
}

TEST(Session, LabelComesFromTheFirstUserMessage) {
  using B = ContentBlock;
  const std::string sixty(60, 'a');
  struct Case {
    std::vector<Message> messages;
    std::optional<std::string> label;
  };
  // A label is cut only past 60 characters: 60 letters come back as they are, 61 give the first 60
  // and an ellipsis. A blank first user message yields no label, and later user messages are not
  // tried.
  const Case cases[] = {
      {{text_message(Role::User, "  hello \n\n world  ")}, "hello world"},
      {{text_message(Role::User, sixty + "b")}, sixty + "\u2026"},
      {{text_message(Role::User, sixty)}, sixty},
      // Characters, not bytes: 61 two-byte letters are cut after 60.
      {{text_message(Role::User, repeat("\u00e9", 61))}, repeat("\u00e9", 60) + "\u2026"},
      {{Message::user_with_blocks({B::Text{"one", {}}, B::Image{"image/png", "A"}, B::Text{"two", {}}})}, "one two"},
      // The walk stops once 60 bytes are gathered.
      {{Message::user_with_blocks({B::Text{sixty, {}}, B::Text{"later", {}}})}, sixty},
      {{text_message(Role::Assistant, "no user")}, std::nullopt},
      {{text_message(Role::User, " \n\t"), text_message(Role::User, "later text")}, std::nullopt},
      {{Message::user_with_blocks({B::Image{"image/png", "A"}})}, std::nullopt},
      {{text_message(Role::System, "sys"), text_message(Role::User, "first"), text_message(Role::User, "second")},
       "first"},
  };
  for (const Case& c : cases) EXPECT_EQ(derive_session_label(c.messages), c.label) << c.messages.size();
}

TEST(Session, DurationSpansTheFirstAndLastTimestamps) {
  auto stamped = [](std::optional<std::string_view> t) {
    Message m = text_message(Role::User, "x");
    if (t) m.timestamp = at(*t);
    return m;
  };
  // Messages without a time are skipped at both ends, and the 1500.999 ms between the two stamps
  // is truncated, not rounded, to 1500.
  EXPECT_EQ(session_duration_ms(std::vector{stamped(std::nullopt), stamped("2025-01-01T00:00:00Z"),
                                            stamped("2025-01-01T00:00:01.500999Z"), stamped(std::nullopt)}),
            1500);
  // A span must be positive: one stamp, two equal stamps or a last stamp earlier than the first
  // give no duration rather than 0 or a negative number.
  EXPECT_EQ(session_duration_ms(std::vector{stamped("2025-01-01T00:00:00Z")}), std::nullopt);
  EXPECT_EQ(session_duration_ms(std::vector{stamped("2025-01-01T00:00:00Z"), stamped("2025-01-01T00:00:00Z")}),
            std::nullopt);
  EXPECT_EQ(session_duration_ms(std::vector{stamped("2025-01-01T00:00:02Z"), stamped("2025-01-01T00:00:00Z")}),
            std::nullopt);
  EXPECT_EQ(session_duration_ms(std::vector{stamped(std::nullopt)}), std::nullopt);
}

TEST(Session, RoutingRecordsReadLeniently) {
  const RoutingRecords one{{2, {"a", "r"}}};
  const RoutingRecords two{{2, {"a", "r"}}, {5, {"b", ""}}};
  struct Case {
    const char* what;
    std::optional<std::string> hex;
    RoutingRecords expected;
    bool warns;
  };
  // Records: 82 "served_model" "a" "routing_reason" "r".
  const std::string rec_a = "82ac7365727665645f6d6f64656ca161ae726f7574696e675f726561736f6ea172";
  const std::string rec_b = "82ac7365727665645f6d6f64656ca162ae726f7574696e675f726561736f6ea0";
  // Spare data is tolerated but wrong shapes are not: an unknown key and bytes after the map are
  // ignored, while a missing field, a third positional element or a negative key empties the
  // result and warns.
  const Case cases[] = {
      {"NULL", std::nullopt, {}, false},
      {"zero bytes", "", {}, true},
      {"empty map", "80", {}, false},
      {"indices out of order", "82 05" + rec_b + "02" + rec_a, two, false},
      {"extra key skipped", "81 02 83a178c0" + rec_a.substr(2), one, false},
      {"missing reason", "81 02 81ac7365727665645f6d6f64656ca161", {}, true},
      {"model not a string", "81 02 82ac7365727665645f6d6f64656c05ae726f7574696e675f726561736f6ea172", {}, true},
      {"positional record", "81 02 92a161a172", one, false},
      {"positional record of three", "81 02 93a161a172a173", {}, true},
      {"negative key", "81 ff" + rec_a, {}, true},
      {"text key", "81 a131" + rec_a, {}, true},
      {"index given twice", "82 02" + rec_b + "02" + rec_a, one, false},
      {"trailing bytes", "81 02" + rec_a + "c3c3", one, false},
      {"not a map", "91" + rec_a, {}, true},
      {"truncated", "81 02" + rec_a.substr(0, 20), {}, true},
  };
  for (const Case& c : cases) {
    corvexa::testing::LogCapture warnings;
    std::vector<std::uint8_t> bytes;
    if (c.hex) bytes = unhex(*c.hex);
    // A column of zero bytes is an engaged optional over an empty span and warns; nullopt is SQL
    // NULL and stays silent. The span only borrows from `bytes`, which therefore lives outside it.
    const auto blob = c.hex ? std::optional<std::span<const std::uint8_t>>(bytes) : std::nullopt;
    EXPECT_EQ(parse_routing_records(blob), c.expected) << c.what;
    const bool warned = warnings.text().find("ignoring malformed sessions.routing_records") != std::string::npos;
    EXPECT_EQ(warned, c.warns) << c.what;
  }
}

}  // namespace
}  // namespace corvexa::memory
