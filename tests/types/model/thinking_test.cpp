// Thinking settings and the reasoning mode: defaults, spellings, the array
// form, errors and the written forms.

#include "types/model/thinking.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/record_forms.h"
#include "support/hex.h"

namespace corvexa::types {
namespace {

using corvexa::testing::hex;
using corvexa::testing::unhex;
using testing::expect_round_trips;
using testing::json_error;
using testing::toml_error;

TEST(ThinkingConfig, DefaultsAndArrayForm) {
  auto empty = serde::from_toml<ThinkingConfig>("");
  ASSERT_TRUE(empty.has_value());
  // The three values in order are budget_tokens, stream_thinking and reasoning_mode. Writing them
  // out pins the defaults themselves, which a comparison with ThinkingConfig{} would not do.
  EXPECT_EQ(*empty, (ThinkingConfig{10000, false, std::nullopt}));
  EXPECT_EQ(serde::from_json<ThinkingConfig>(R"([2048, true, "max"])").value(),
            (ThinkingConfig{2048, true, ReasoningMode::Max}));
  // Elements left off the end take their defaults, so an empty array reads like an empty table.
  EXPECT_EQ(serde::from_json<ThinkingConfig>("[]").value(), ThinkingConfig{});
  // Zero is kept as a given value and not replaced by the default of 10000. The unknown effort key
  // is skipped.
  EXPECT_EQ(serde::from_toml<ThinkingConfig>("budget_tokens = 0\neffort = \"x\"").value().budget_tokens, 0u);
  EXPECT_FALSE(serde::from_json<ThinkingConfig>(R"({"reasoning_mode":null})").value().reasoning_mode);
  // A null for the whole record gives an empty optional, not a record full of defaults.
  EXPECT_FALSE(serde::from_json<std::optional<ThinkingConfig>>("null").value().has_value());
  // A stored map without the mode, and a mode given by its position.
  EXPECT_FALSE(serde::from_msgpack<ThinkingConfig>(unhex("81 ad 627564676574 5f746f6b656e73 cd0800"))
                   .value()
                   .reasoning_mode);
  // Positions count from zero over none, low, high, max, so 1 selects Low.
  EXPECT_EQ(serde::from_msgpack<ThinkingConfig>(unhex("81 ae 726561736f6e696e675f6d6f6465 01")).value().reasoning_mode,
            ReasoningMode::Low);
}

TEST(ThinkingConfig, ReaderErrors) {
  constexpr std::string_view kModes = "expected one of `none`, `low`, `high`, `max`";
  // Spellings are matched by exact case: high is a mode, High is not.
  EXPECT_EQ(toml_error<ThinkingConfig>("reasoning_mode = \"High\""), fmt::format("unknown variant `High`, {}", kModes));
  EXPECT_EQ(toml_error<ThinkingConfig>("reasoning_mode = \"medium\""),
            fmt::format("unknown variant `medium`, {}", kModes));
  EXPECT_EQ(toml_error<ThinkingConfig>("budget_tokens = -1"), "invalid value: integer `-1`, expected u32");
  // 4294967296 is 2^32, one above the largest u32. It is refused as a bad value, just as -1 is,
  // and does not wrap round to 0.
  EXPECT_EQ(toml_error<ThinkingConfig>("budget_tokens = 4294967296"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(toml_error<ThinkingConfig>("stream_thinking = \"yes\""),
            R"(invalid type: string "yes", expected a boolean)");
  EXPECT_EQ(json_error<ThinkingConfig>("5"), "invalid type: integer `5`, expected struct ThinkingConfig");
  // Leaving elements out is allowed, but a fourth one has no field to go to and is refused.
  EXPECT_EQ(json_error<ThinkingConfig>(R"([1, true, "max", 4])"), "invalid length 4, expected 3 elements in sequence");
  // The four modes take positions 0 to 3, so 4 is the first one out of range.
  EXPECT_EQ(serde::from_msgpack<ThinkingConfig>(unhex("81 ae 726561736f6e696e675f6d6f6465 04")).error().message,
            "invalid value: integer `4`, expected variant index 0 <= i < 4");
}

TEST(ThinkingConfig, GoldenForms) {
  const ThinkingConfig defaults;
  EXPECT_EQ(serde::to_json(defaults), R"({"budget_tokens":10000,"stream_thinking":false,"reasoning_mode":null})");
  // The absent mode has no line in the TOML text, whereas JSON spells it out as null.
  EXPECT_EQ(serde::to_toml(defaults).value(), "budget_tokens = 10000\nstream_thinking = false\n");
  EXPECT_EQ(hex(serde::to_msgpack(ThinkingConfig{2048, true, ReasoningMode::High})),
            "83"
            "ad6275646765745f746f6b656e73cd0800"
            "af73747265616d5f7468696e6b696e67c3"
            "ae726561736f6e696e675f6d6f6465a468696768");
  EXPECT_EQ(hex(serde::to_msgpack(defaults)),
            "83ad6275646765745f746f6b656e73cd2710af73747265616d5f7468696e6b696e67c2ae726561736f6e696e675f6d6f6465c0");
  // The other two fields hold values that differ from the defaults (1 and true), so a field lost
  // on the way would come back as 10000 or false and fail the comparison.
  for (const auto mode : {ReasoningMode::None, ReasoningMode::Low, ReasoningMode::High, ReasoningMode::Max}) {
    expect_round_trips(ThinkingConfig{1, true, mode});
  }
  expect_round_trips(defaults);
}

}  // namespace
}  // namespace corvexa::types
