// Autonomous limits: the section's forms and defaults, and the rules by which
// the agent loop, the pruning and the heartbeat monitor read it.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "core/serde/toml_codec.h"
#include "support/hex.h"
#include "types/identity/autonomous.h"

namespace corvexa::types {
namespace {

using corvexa::testing::hex;
using corvexa::testing::unhex;

// Gives the section a parent table, so the tests can tell an absent section (an empty optional)
// from one that is present but empty (a config full of defaults).
struct Manifest {
  std::optional<AutonomousConfig> autonomous;
};
// The name given here is the key in every form the tests compare, TOML header, JSON and
// MessagePack alike, so changing it breaks the expected texts below.
constexpr auto serde_describe(serde::Tag<Manifest>) {
  return serde::record<Manifest>("Manifest", serde::field("autonomous", &Manifest::autonomous));
}

// Puts the section header in front of the body, so the body holds only the section's own keys. A
// failed read is recorded without stopping the test, and the defaults come back, so a caller can
// compare fields without checking for a result first.
AutonomousConfig from_toml_text(std::string_view body) {
  auto m = serde::from_toml<Manifest>("[autonomous]\n" + std::string(body));
  EXPECT_TRUE(m) << body << ": " << m.error().display();
  return m && m->autonomous ? *m->autonomous : AutonomousConfig{};
}

// Returns only the inner message, without whatever display() adds around it. The "(no error)" text
// turns an unexpected success into an ordinary mismatch that shows up in the test output.
std::string toml_error(std::string_view body) {
  auto m = serde::from_toml<Manifest>("[autonomous]\n" + std::string(body));
  return m ? "(no error)" : m.error().error.message;
}

// Compared byte for byte in the test below, so a change to a field's name, order or default is
// noticed even where writing and reading back would still agree.
constexpr std::string_view kDefaultPack =
    "88ab71756965745f686f757273c0ae6d61785f697465726174696f6e7332ac6d61785f72657374617274730ab768656172746265"
    "61745f696e74657276616c5f736563731eb66865617274626561745f74696d656f75745f73656373c0b56865617274626561745f"
    "6b6565705f726563656e74c0b16865617274626561745f6368616e6e656cc0b9626c6f636b5f7374616c6c5f6465677261646"
    "55f616674657202";

TEST(Autonomous, EmptySectionIsTheDefaultInEveryForm) {
  // The unknown key holds a nested table and a mixed array, yet reading ignores it and yields
  // plain defaults.
  const AutonomousConfig a = from_toml_text("other_key = { anything = [1, \"x\"] }\n");
  EXPECT_EQ(a, AutonomousConfig{});
  EXPECT_EQ(a.block_stall_degrade_after, 2u);
  auto text = serde::to_toml(a);
  ASSERT_TRUE(text);
  // TOML leaves the empty optionals out altogether, while the JSON below writes each of them as
  // null.
  EXPECT_EQ(*text, "max_iterations = 50\nmax_restarts = 10\nheartbeat_interval_secs = 30\nblock_stall_degrade_after = 2\n");
  EXPECT_EQ(serde::to_json(a),
            R"({"quiet_hours":null,"max_iterations":50,"max_restarts":10,"heartbeat_interval_secs":30,)"
            R"("heartbeat_timeout_secs":null,"heartbeat_keep_recent":null,"heartbeat_channel":null,)"
            R"("block_stall_degrade_after":2})");
  EXPECT_EQ(hex(serde::to_msgpack(a)), kDefaultPack);
  // A manifest without the section.
  EXPECT_EQ(serde::to_json(Manifest{}), R"({"autonomous":null})");
  EXPECT_EQ(hex(serde::to_msgpack(Manifest{})), "81aa6175746f6e6f6d6f7573c0");
  auto none = serde::to_toml(Manifest{});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
}

// TOML has no null, so a cleared threshold is simply not written, and reading the text back fills
// in the default of 2. MessagePack writes the absence itself, so there the value comes back equal.
TEST(Autonomous, AbsentDegradeThresholdSurvivesMessagePackButNotToml) {
  AutonomousConfig a;
  a.block_stall_degrade_after.reset();
  a.quiet_hours = "22:00-06:00";
  // 2^64-1 lies above the signed 64-bit range of ordinary TOML integers, so this also checks that
  // the text form carries the whole unsigned range.
  a.heartbeat_keep_recent = std::numeric_limits<std::uint64_t>::max();
  auto packed = serde::from_msgpack<AutonomousConfig>(serde::to_msgpack(a));
  ASSERT_TRUE(packed) << packed.error().display();
  EXPECT_EQ(*packed, a);
  auto text = serde::to_toml(a);
  ASSERT_TRUE(text);
  auto back = serde::from_toml<AutonomousConfig>(*text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->block_stall_degrade_after, 2u);
  EXPECT_EQ(back->heartbeat_keep_recent, a.heartbeat_keep_recent);
}

TEST(Autonomous, ReadErrorsAndPositionalForms) {
  // -1 and 2^32 sit just outside the u32 range on either side; both are refused, not wrapped or
  // clamped.
  EXPECT_EQ(toml_error("max_iterations = -1\n"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(toml_error("max_iterations = 4294967296\n"), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(toml_error("heartbeat_interval_secs = 1.5\n"), "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(toml_error("quiet_hours = 5\n"), "invalid type: integer `5`, expected a string");
  // Reading sets no lower bound: zero is kept as written and not replaced by the default of 50.
  EXPECT_EQ(from_toml_text("max_iterations = 0\n").max_iterations, 0u);
  EXPECT_EQ(serde::from_json<Manifest>(R"({"autonomous": true})").error().message,
            "invalid type: boolean `true`, expected struct AutonomousConfig");
  // A repeated key is an error; the later value does not win.
  EXPECT_EQ(serde::from_json<AutonomousConfig>(R"({"max_restarts": 1, "max_restarts": 2})").error().message,
            "duplicate field `max_restarts`");

  // MessagePack ["q", 7, 3]: the first three fields, the rest defaults.
  auto three = serde::from_msgpack<AutonomousConfig>(unhex("93a1710703"));
  ASSERT_TRUE(three) << three.error().display();
  EXPECT_EQ(three->quiet_hours, "q");
  EXPECT_EQ(three->max_iterations, 7u);
  EXPECT_EQ(three->max_restarts, 3u);
  EXPECT_EQ(three->heartbeat_interval_secs, 30u);
  EXPECT_EQ(three->block_stall_degrade_after, 2u);
  // Nine elements: refused in MessagePack and TOML trees, dropped by TOML text.
  EXPECT_EQ(serde::from_msgpack<AutonomousConfig>(unhex("99c0010203c0c0c00209")).error().message,
            "invalid length 9, expected 8 elements in sequence");
  auto tree = core::toml::parse_to_value("autonomous = [\"q\", 1, 2, 3, 4, 5, \"c\", 6, 7]\n");
  ASSERT_TRUE(tree);
  EXPECT_EQ(serde::from_value<Manifest>(*tree, serde::Source::TomlValue).error().message,
            "invalid length 9, expected fewer elements in array");
  auto text = serde::from_toml<Manifest>("autonomous = [\"q\", 1, 2, 3, 4, 5, \"c\", 6, 7]\n");
  ASSERT_TRUE(text) << text.error().display();
  // The array fills fields in order, so the eighth element, 6, lands in the last field, and the
  // ninth, 7, is the one dropped.
  EXPECT_EQ(text->autonomous->block_stall_degrade_after, 6u);
  // Integer keys name fields by position ({1: 9, 8: true} skips the unknown 8);
  // a nil optional field reads as absent.
  auto keyed = serde::from_msgpack<AutonomousConfig>(unhex("830109" "08c3" "b9626c6f636b5f7374616c6c5f646567726164655f6166746572c0"));
  ASSERT_TRUE(keyed) << keyed.error().display();
  // Positions count from zero: key 1 is the second field, and key 8 is one past the last index, 7.
  EXPECT_EQ(keyed->max_iterations, 9u);
  // An explicit nil differs from a key left out: leaving it out would give the default of 2, while
  // nil clears the field.
  EXPECT_FALSE(keyed->block_stall_degrade_after.has_value());
}

TEST(Autonomous, LoopAndPruningRules) {
  const std::optional<AutonomousConfig> none;
  const std::optional<AutonomousConfig> empty = AutonomousConfig{};
  // Without a section the caller's value is used, and 50 stands in when there is none either.
  EXPECT_EQ(iteration_cap(none, std::nullopt), 50u);
  EXPECT_EQ(iteration_cap(none, 80u), 80u);
  // A section that is present wins even when its value is only the default, so 50 beats the
  // caller's 80.
  EXPECT_EQ(iteration_cap(empty, 80u), 50u);
  EXPECT_EQ(block_stall_threshold(none), 2u);
  AutonomousConfig off;
  off.block_stall_degrade_after.reset();
  // A section with the threshold cleared yields no threshold at all, whereas having no section
  // yields 2. The two cases must stay distinct.
  EXPECT_EQ(block_stall_threshold(off), std::nullopt);
  EXPECT_EQ(heartbeat_keep_recent(none), 10u);
  // The config field is empty by default, so the 10 comes from the function and not from the
  // section.
  EXPECT_EQ(heartbeat_keep_recent(empty), 10u);
  AutonomousConfig keep;
  keep.heartbeat_keep_recent = 3;
  EXPECT_EQ(heartbeat_keep_recent(keep), 3u);
}

// With a section, the threshold is the timeout if set, otherwise twice the interval: 30 gives 60.
// Without one, the caller's fallback applies. Results stop at 2^63-1, the largest signed 64-bit
// value.
TEST(Autonomous, UnresponsiveThreshold) {
  constexpr std::uint64_t kCap = 9223372036854775807ull;
  auto with = [](std::uint64_t interval, std::optional<std::uint32_t> timeout) {
    AutonomousConfig a;
    a.heartbeat_interval_secs = interval;
    a.heartbeat_timeout_secs = timeout;
    return std::optional<AutonomousConfig>(a);
  };
  EXPECT_EQ(unresponsive_threshold_secs(std::nullopt, 180), 180u);
  EXPECT_EQ(unresponsive_threshold_secs(std::nullopt, std::numeric_limits<std::uint64_t>::max()), kCap);
  EXPECT_EQ(unresponsive_threshold_secs(AutonomousConfig{}, 180), 60u);
  // The timeout is taken as it stands, even when it is shorter than the 30-second interval.
  EXPECT_EQ(unresponsive_threshold_secs(with(30, 7u), 180), 7u);
  // A zero interval doubles to zero; it does not bring back the fallback of 180.
  EXPECT_EQ(unresponsive_threshold_secs(with(0, std::nullopt), 180), 0u);
  // These two neighbours straddle the cap: doubling the first gives 2^63-2, which still fits, and
  // doubling the second gives 2^63, which is cut to 2^63-1.
  EXPECT_EQ(unresponsive_threshold_secs(with(4611686018427387903ull, std::nullopt), 0), 9223372036854775806ull);
  EXPECT_EQ(unresponsive_threshold_secs(with(4611686018427387904ull, std::nullopt), 0), kCap);
  EXPECT_EQ(unresponsive_threshold_secs(with(std::numeric_limits<std::uint64_t>::max(), std::nullopt), 0), kCap);
}

// Dereferences the parse result unchecked, so pass only well-formed RFC 3339 text.
core::Timestamp at(std::string_view rfc3339) { return *core::parse_rfc3339(rfc3339); }

// The start minute is inside the window and the end minute outside it; a start later than the end
// runs past midnight, and equal ends make an empty window. Times are compared in UTC. Text that
// does not parse means no quiet hours, not an error.
TEST(Autonomous, QuietHours) {
  struct Case {
    std::string_view window;
    std::string_view now;
    bool quiet;
  };
  // The parser takes one-digit fields, a leading plus and spaces around each time, so "7:5" is
  // 07:05. It refuses a space inside a time, a minus sign, hour 24, minute 60, seconds and a third
  // part.
  const Case cases[] = {
      {"22:00-06:00", "2025-03-01T22:00:00Z", true},
      {"22:00-06:00", "2025-03-01T21:59:59Z", false},
      {"22:00-06:00", "2025-03-02T05:59:59Z", true},
      {"22:00-06:00", "2025-03-02T06:00:00Z", false},
      {"22:00-06:00", "2025-03-02T01:00:00+03:00", true},  // 22:00 UTC
      {"08:00-08:00", "2025-03-01T08:00:00Z", false},
      {"7:5-9:30", "2025-03-01T07:05:00Z", true},
      {"+7:00-09:00", "2025-03-01T08:00:00Z", true},
      {" 07:00 - 09:00 ", "2025-03-01T08:00:00Z", true},
      {"24:00-01:00", "2025-03-01T00:30:00Z", false},
      {"22:60-23:00", "2025-03-01T22:30:00Z", false},
      {"22:00-06:00-07:00", "2025-03-01T23:00:00Z", false},
      {"22:00--06:00", "2025-03-01T23:00:00Z", false},
      {"0 22 * * *", "2025-03-01T23:00:00Z", false},
      {"7 :00-09:00", "2025-03-01T08:00:00Z", false},
      {"-7:00-09:00", "2025-03-01T08:00:00Z", false},
      {"07:00:00-09:00", "2025-03-01T08:00:00Z", false},
  };
  for (const auto& c : cases) {
    AutonomousConfig a;
    a.quiet_hours = std::string(c.window);
    EXPECT_EQ(in_quiet_hours(a, at(c.now)), c.quiet) << c.window << " at " << c.now;
  }
  EXPECT_FALSE(in_quiet_hours(std::nullopt, at("2025-03-01T23:00:00Z")));
  EXPECT_FALSE(in_quiet_hours(AutonomousConfig{}, at("2025-03-01T23:00:00Z")));
  // Minutes count from midnight, so the last one of the day is 1439.
  EXPECT_EQ(QuietHours::parse("01:02-23:59").value().end_minute, 23u * 60 + 59);
}

// The split is at the first colon, so later colons stay in the recipient, as in "#ops:alerts".
// Both halves are trimmed: a blank recipient counts as none, but a blank channel voids the whole
// target.
TEST(Autonomous, AlertTarget) {
  EXPECT_EQ(parse_alert_target(" telegram : 12345 "), (AlertTarget{"telegram", "12345"}));
  EXPECT_EQ(parse_alert_target("slack:#ops:alerts"), (AlertTarget{"slack", "#ops:alerts"}));
  EXPECT_EQ(parse_alert_target("discord"), (AlertTarget{"discord", std::nullopt}));
  EXPECT_EQ(parse_alert_target("discord:  "), (AlertTarget{"discord", std::nullopt}));
  EXPECT_EQ(parse_alert_target(":bob"), std::nullopt);
  EXPECT_EQ(parse_alert_target("   "), std::nullopt);
}

}  // namespace
}  // namespace corvexa::types
