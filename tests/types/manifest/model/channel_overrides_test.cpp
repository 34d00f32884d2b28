// Channel overrides: defaults, the TOML reader, the stored MessagePack form
// byte for byte and its lenient corners, the JSON form, and round trips.

#include "types/manifest/model/channel_overrides.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/record_forms.h"
#include "support/hex.h"

namespace corvexa::types {
namespace {

using corvexa::testing::hex;
using corvexa::testing::unhex;
using testing::expect_round_trips;
using testing::toml_error;

// A MessagePack map of one entry: a key (hex) and a value (hex).
std::vector<std::uint8_t> one_entry(std::string_view key_hex, std::string_view value_hex) {
  // The marker 0x81 opens a MessagePack map of exactly one entry, so each argument has to be one
  // complete value. Spaces inside the hex only group it for reading.
  return unhex(fmt::format("81 {} {}", key_hex, value_hex));
}
// In this key and the next the first byte is the string marker with its length: 0xa9 is 0xa0 + 9
// and 0xb5 is 0xa0 + 21. Changing the text without the marker would shift every byte that follows.
constexpr std::string_view kDmPolicyKey = "a9 646d5f706f6c696379";
constexpr std::string_view kRateKey = "b5 726174655f6c696d69745f7065725f6d696e757465";

// Reading an empty text must fill every field from its default, so whole-record equality comes
// first. The single checks after it pin the defaults that are neither zero, false nor empty, which
// equality alone would let drift.
TEST(ChannelOverrides, EmptyTableIsTheDefaultRecord) {
  auto c = serde::from_toml<ChannelOverrides>("");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, ChannelOverrides{});
  EXPECT_TRUE(c->thread_ownership_enabled);
  EXPECT_EQ(c->message_debounce_max_ms, 30000u);
  EXPECT_EQ(c->message_debounce_max_buffer, 64u);
  EXPECT_EQ(c->auto_route_ttl_minutes, 30u);
  EXPECT_EQ(c->conversation_ownership_ttl_seconds, 600u);
  // Written back: the 21 keys that are not optional, in declaration order.
  const std::string text = serde::to_toml(*c).value();
  // TOML has no null, so optionals without a value are left out. The stored form below has 27
  // entries, six of them nil, and 27 - 6 gives 21 lines. One newline per key also means that empty
  // lists stay on the line of their key.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 21);
  // The four fields declared before this one are optional and unset here, so the first list
  // becomes the first line.
  EXPECT_EQ(text.substr(0, text.find('\n')), "group_trigger_patterns = []");
}

TEST(ChannelOverrides, TomlReading) {
  // Two rules are mixed in with the plain values: an enumeration may be given as a table whose
  // single key names the variant, as group_policy is here, and an unknown key is skipped whatever
  // its value.
  auto c = serde::from_toml<ChannelOverrides>(
      "dm_policy = \"ignore\"\ngroup_policy = { mention_only = {} }\ntyping_mode = \"never\"\n"
      "usage_footer = \"cost\"\nallowed_commands = [\"/help\"]\nunknown = [1, 2]\n");
  ASSERT_TRUE(c.has_value()) << c.error().display();
  EXPECT_EQ(c->dm_policy, DmPolicy::Ignore);
  EXPECT_EQ(c->group_policy, GroupPolicy::MentionOnly);
  EXPECT_EQ(c->typing_mode, TypingMode::Never);
  EXPECT_EQ(c->usage_footer, UsageFooterMode::Cost);
  // The length 21 covers nine characters of key, three for the equals sign with its spaces, eight
  // for the quoted value and the newline. It is the first line because model and system_prompt are
  // unset.
  EXPECT_EQ(serde::to_toml(*c).value().substr(0, 21), "dm_policy = \"ignore\"\n");
  // Each text breaks one field. Variant names match by exact case, a single string is not wrapped
  // into a list, and 1.0 is refused for an integer field although it has no fraction. An empty
  // table names no variant, hence the message about one element.
  const struct {
    std::string_view toml;
    std::string_view message;
  } errors[] = {
      {"dm_policy = \"Ignore\"", "unknown variant `Ignore`, expected one of `respond`, `allowed_only`, `ignore`"},
      {"typing_mode = \"THINKING\"",
       "unknown variant `THINKING`, expected one of `instant`, `message`, `thinking`, `never`"},
      {"allowed_commands = \"help\"", R"(invalid type: string "help", expected a sequence)"},
      {"rate_limit_per_user = 1.0", "invalid type: floating point `1.0`, expected u32"},
      {"auto_route = {}", "wanted exactly 1 element, found 0 elements"},
  };
  for (const auto& e : errors) EXPECT_EQ(toml_error<ChannelOverrides>(e.toml), e.message) << e.toml;
  // A value that is no record at all is refused with the name of the record type, not of a field.
  EXPECT_EQ(testing::json_error<ChannelOverrides>(R"("x")"), R"(invalid type: string "x", expected struct ChannelOverrides)");
}

// The default record's stored bytes, one entry a line.
constexpr std::string_view kDefaultEntries =
    "a56d6f64656cc0"                                                                   // model: nil
    "ad73797374656d5f70726f6d7074c0"                                                   // system_prompt: nil
    "b667726f75705f747269676765725f7061747465726e7390"                                 // group_trigger_patterns
    "ae7265706c795f707265636865636bc2"                                                 // reply_precheck
    "b47265706c795f707265636865636b5f6d6f64656cc0"                                     // reply_precheck_model
    "b5726174655f6c696d69745f7065725f6d696e75746500"                                   // rate_limit_per_minute
    "b3726174655f6c696d69745f7065725f7573657200"                                       // rate_limit_per_user
    "a9746872656164696e67c2"                                                           // threading
    "ad6f75747075745f666f726d6174c0"                                                   // output_format
    "ac75736167655f666f6f746572c0"                                                     // usage_footer
    "ab747970696e675f6d6f6465c0"                                                       // typing_mode
    "b36d6573736167655f6465626f756e63655f6d7300"                                       // message_debounce_ms
    "b76d6573736167655f6465626f756e63655f6d61785f6d73cd7530"                           // ..._max_ms: 30000
    "bb6d6573736167655f6465626f756e63655f6d61785f62756666657240"                       // ..._max_buffer: 64
    "b3636c6561725f646f6e655f7265616374696f6ec2"                                       // clear_done_reaction
    "b064697361626c655f636f6d6d616e6473c2"                                             // disable_commands
    "b0616c6c6f7765645f636f6d6d616e647390"                                             // allowed_commands
    "b0626c6f636b65645f636f6d6d616e647390"                                             // blocked_commands
    "aa6175746f5f726f757465a36f6666"                                                   // auto_route: "off"
    "b66175746f5f726f7574655f74746c5f6d696e757465731e"                                 // auto_route_ttl_minutes
    "bf6175746f5f726f7574655f636f6e666964656e63655f7468726573686f6c6406"               // ..._confidence_threshold
    "b76175746f5f726f7574655f737469636b795f626f6e757304"                               // auto_route_sticky_bonus
    "bb6175746f5f726f7574655f646976657267656e63655f636f756e7402"                       // ..._divergence_count
    "b17072656669785f72616475725f6e616d65a36f6666"                                     // prefix_radur_name
    "b87468726561645f6f776e6572736869705f656e61626c6564c3"                             // thread_ownership_enabled
    "d922636f6e766572736174696f6e5f6f776e6572736869705f74746c5f7365636f6e6473cd0258"   // ..._ttl_seconds: 600
    "d922636f6e766572736174696f6e5f6f776e6572736869705f696e636c7564655f646d73c2";      // ..._include_dms

// Any change to the order, names, defaults or number widths of the fields shows up here as a
// difference in bytes, which matters because records already stored have to stay readable.
TEST(ChannelOverrides, StoredFormIsPinnedByteForByte) {
  const auto bytes = serde::to_msgpack(ChannelOverrides{});
  EXPECT_EQ(bytes.size(), 586u);
  // The header de 00 1b is a map with a two-byte count, 0x001b = 27, needed because the short map
  // marker reaches only 15 entries. The two policies are missing from the 27: when unset they are
  // left out, while the other optionals are written as nil.
  EXPECT_EQ(hex(bytes), fmt::format("de001b{}", kDefaultEntries));

  // Setting one policy adds one entry: ten bytes of key and seven of value, so 586 + 17 = 603, and
  // the count in the header goes from 1b to 1c.
  ChannelOverrides ignore;
  ignore.dm_policy = DmPolicy::Ignore;
  const auto with_policy = serde::to_msgpack(ignore);
  EXPECT_EQ(with_policy.size(), 603u);
  const std::string entries(kDefaultEntries);
  // The new entry belongs after model and system_prompt, so the default text is cut at the marker
  // of the entry that follows them. The first match is the right one, as the two earlier entries
  // do not contain these digits.
  const std::size_t third = entries.find("b667");  // group_trigger_patterns
  EXPECT_EQ(hex(with_policy),
            fmt::format("de001c{}a9646d5f706f6c696379a669676e6f7265{}", entries.substr(0, third), entries.substr(third)));
  // Positional writers are not used for this record, but what they write reads back.
  expect_round_trips(ignore);
}

// The reader takes more shapes than the writer produces: maps keyed by name or by position,
// arrays, and binary data standing for a text or a sequence.
TEST(ChannelOverrides, StoredFormReading) {
  const auto read = [](std::string_view hex_bytes) { return serde::from_msgpack<ChannelOverrides>(unhex(hex_bytes)); };
  // An empty map, an empty array and an empty binary value all count as a record with nothing set,
  // so each gives the defaults. Nil does not, and neither does a bare key and value without a map
  // around them.
  EXPECT_EQ(read("80").value(), ChannelOverrides{});
  EXPECT_EQ(read("90").value(), ChannelOverrides{});
  EXPECT_EQ(read("c4 00").value(), ChannelOverrides{});
  EXPECT_FALSE(read("c0").has_value());
  EXPECT_FALSE(read("1a c2").has_value());  // integer key 26, no map

  // Integer keys name positions; unknown keys of any form are skipped.
  EXPECT_FALSE(read("81 1a c2").value().thread_ownership_enabled);
  // Three entries that change nothing. The first key differs from model only in its capital
  // letter, 0x1d = 29 is one past the last position (28), and model is nil. The nested value under
  // 29 must be skipped as a whole, or the reader would take its inside for the next key.
  EXPECT_EQ(read("83 a54d6f64656c a178 1d 91 81 a161 90 a5 6d6f64656c c0").value(), ChannelOverrides{});
  // Key 0 and the name model mean the same field, so duplicates are found by field and not by the
  // spelling of the key.
  EXPECT_EQ(read("82 a56d6f64656c a178 00 a179").error().message, "duplicate field `model`");
  // The byte ff is the integer -1. A negative key is an error, unlike a position that is merely
  // too high.
  EXPECT_EQ(read("81 ff c2").error().message, "invalid type: integer `-1`, expected field identifier");

  // The positional form.
  auto three = read("93 a161 a162 a6 69676e6f7265");
  // Three elements fill the first three fields in declaration order, and the rest keep their
  // defaults. An optional field takes its place in this form even though the map form may leave it
  // out.
  ASSERT_TRUE(three.has_value()) << three.error().message;
  EXPECT_EQ(three->model, "a");
  EXPECT_EQ(three->system_prompt, "b");
  EXPECT_EQ(three->dm_policy, DmPolicy::Ignore);
  // The marker dc carries a two-byte count, 0x001e = 30, and the loop adds one nil for each
  // element. The record has 29 positions, so this array is one too long.
  std::string thirty = "dc001e";
  for (int i = 0; i < 30; ++i) thirty += "c0";
  EXPECT_FALSE(read(thirty).has_value());
  // Binary data is read as a sequence of integers, one for each byte. The single byte 0x41 arrives
  // as 65 at position 0, where model wants a string. This is also why the empty binary value above
  // gives the defaults.
  EXPECT_EQ(read("c4 01 41").error().message, "invalid type: integer `65`, expected a string");

  // Enumeration forms.
  for (const auto* value : {"02", "c4 06 69676e6f7265", "81 a6 69676e6f7265 c0"}) {
    // All three forms mean the same variant: the index 2, counting from respond = 0, the name as
    // binary data, and a map of one entry from the name to nil.
    auto c = serde::from_msgpack<ChannelOverrides>(one_entry(kDmPolicyKey, value));
    ASSERT_TRUE(c.has_value()) << value << ": " << c.error().message;
    EXPECT_EQ(c->dm_policy, DmPolicy::Ignore) << value;
  }
  EXPECT_EQ(serde::from_msgpack<ChannelOverrides>(one_entry(kDmPolicyKey, "a6 49676e6f7265")).error().message,
            "unknown variant `Ignore`, expected one of `respond`, `allowed_only`, `ignore`");
  // Three variants leave 0, 1 and 2 as valid indexes, so 3 is the first one refused.
  EXPECT_EQ(serde::from_msgpack<ChannelOverrides>(one_entry(kDmPolicyKey, "03")).error().message,
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  // The map form is taken only when the value beside the variant name is empty, because these
  // variants carry no data.
  EXPECT_EQ(serde::from_msgpack<ChannelOverrides>(one_entry(kDmPolicyKey, "81 a6 69676e6f7265 01")).error().message,
            "invalid type: integer `1`, expected unit");

  // Numbers, texts and lists.
  EXPECT_EQ(serde::from_msgpack<ChannelOverrides>(one_entry(kRateKey, "d0 05")).value().rate_limit_per_minute, 5u);
  // The signed form of 5 was accepted above since only the value counts. Here -1 is below the
  // range, 0x100000000 is one more than 32 bits can hold, and the last is 5.0 as a double, refused
  // like 1.0 in TOML.
  for (const auto* bad : {"ff", "cf 0000000100000000", "cb 4014000000000000"}) {
    EXPECT_FALSE(serde::from_msgpack<ChannelOverrides>(one_entry(kRateKey, bad)).has_value()) << bad;
  }
  // Binary data is accepted where a text is expected, while a text is not accepted where a list is
  // expected.
  EXPECT_EQ(serde::from_msgpack<ChannelOverrides>(one_entry("a5 6d6f64656c", "c4 02 6869")).value().model, "hi");
  EXPECT_EQ(
      serde::from_msgpack<ChannelOverrides>(one_entry("b0 616c6c6f7765645f636f6d6d616e6473", "a4 68656c70")).error().message,
      R"(invalid type: string "help", expected a sequence)");
}

TEST(ChannelOverrides, JsonForm) {
  const Json defaults = serde::to_json_value(ChannelOverrides{});
  // The record has 29 fields and the two unset policies are left out, which gives 27. Other unset
  // optionals stay as null, so a consumer can tell model is there but empty.
  EXPECT_EQ(defaults.size(), 27u);
  EXPECT_TRUE(defaults.at("model").is_null());
  EXPECT_FALSE(defaults.contains("dm_policy"));
  EXPECT_EQ(defaults.at("auto_route"), "off");
  // Every enumeration field except usage_footer gets a value other than its default, so the text
  // below pins how several names of more than one word are spelt.
  ChannelOverrides c;
  c.dm_policy = DmPolicy::Ignore;
  c.group_policy = GroupPolicy::CommandsOnly;
  c.typing_mode = TypingMode::Thinking;
  c.output_format = OutputFormat::SlackMrkdwn;
  c.prefix_radur_name = PrefixStyle::BoldBracket;
  c.auto_route = AutoRouteStrategy::StickyHeuristic;
  EXPECT_EQ(serde::to_json(c),
            R"({"model":null,"system_prompt":null,"dm_policy":"ignore","group_policy":"commands_only",)"
            R"("group_trigger_patterns":[],"reply_precheck":false,"reply_precheck_model":null,)"
            R"("rate_limit_per_minute":0,"rate_limit_per_user":0,"threading":false,"output_format":"slack_mrkdwn",)"
            R"("usage_footer":null,"typing_mode":"thinking","message_debounce_ms":0,"message_debounce_max_ms":30000,)"
            R"("message_debounce_max_buffer":64,"clear_done_reaction":false,"disable_commands":false,)"
            R"("allowed_commands":[],"blocked_commands":[],"auto_route":"sticky_heuristic",)"
            R"("auto_route_ttl_minutes":30,"auto_route_confidence_threshold":6,"auto_route_sticky_bonus":4,)"
            R"("auto_route_divergence_count":2,"prefix_radur_name":"bold_bracket","thread_ownership_enabled":true,)"
            R"("conversation_ownership_ttl_seconds":600,"conversation_ownership_include_dms":false})");
  // With both policies set no key is left out, so the count reaches all 29 fields.
  EXPECT_EQ(serde::to_json_value(c).size(), 29u);
  expect_round_trips(c);
}

}  // namespace
}  // namespace corvexa::types
