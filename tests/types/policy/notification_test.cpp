// The notification section: its defaults, the shapes it reads, and its
// stored forms in TOML and JSON.

#include "types/policy/notification.h"

#include <gtest/gtest.h>

#include <string>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "support/record_forms.h"

namespace corvexa::types {
namespace {

using testing::expect_round_trips;
using testing::json_error;
using testing::kNoError;
using testing::toml_error;

TEST(NotificationConfig, EveryKeyMayBeLeftOutAndUnknownKeysAreIgnored) {
  // An empty document, an unknown key and a key set to its own default must all give the same
  // record.
  for (std::string_view toml : {"", "colour = \"red\"\n", "approval_channels = []\n"}) {
    auto read = serde::from_toml<NotificationConfig>(toml);
    ASSERT_TRUE(read) << toml << ": " << read.error().display();
    EXPECT_EQ(*read, NotificationConfig{}) << toml;
  }
  auto json = serde::from_json<NotificationConfig>("{}");
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, NotificationConfig{});
}

// Both records also read positionally; a rule needs all three values.
TEST(NotificationConfig, RecordsReadFromTablesOrArrays) {
  // A row holds an input and what its error must contain; the special value kNoError marks the
  // rows that must read.
  struct Case {
    std::string_view json;
    std::string_view error;  // a part of the reader's error; kNoError: reads
  };
  // The first two rows show a positional rule and a positional section. The next three break the
  // rule: two values instead of three, a table without events, and four values. The last puts a
  // string where a list is required.
  const Case cases[] = {
      {R"({"radur_rules":[["*",[],["task_failed"]]]})", kNoError},
      {R"([[{"channel_type":"slack","recipient":"#a"}]])", kNoError},
      {R"({"radur_rules":[["*",[]]]})", "invalid length 2, expected struct RadurNotificationRule with 3 elements"},
      {R"({"radur_rules":[{"radur_pattern":"*","channels":[]}]})", "missing field `events`"},
      {R"({"radur_rules":[["*",[],["a"],1]]})", "invalid length"},
      {R"({"alert_channels":"slack"})", "invalid type"},
  };
  for (const auto& c : cases) {
    const std::string error = json_error<NotificationConfig>(c.json);
    // Success needs an exact match. Searching for the marker would not do, as a real error could
    // not be told from it reliably.
    if (c.error == kNoError) {
      EXPECT_EQ(error, kNoError) << c.json;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.json << ": " << error;
    }
  }
  auto positional = serde::from_json<NotificationConfig>(R"([[{"channel_type":"slack","recipient":"#a"}]])");
  ASSERT_TRUE(positional);
  // The table above shows only that this input reads. Here the value is checked too: the first
  // element is approval_channels, and a target without thread_id gets nullopt.
  EXPECT_EQ(positional->approval_channels, (std::vector<NotificationTarget>{{"slack", "#a", std::nullopt}}));
  // The rule lacks channels, which is an error in TOML as well: the keys of the section have
  // defaults, those of a rule do not.
  EXPECT_NE(toml_error<NotificationConfig>("radur_rules = [{ radur_pattern = \"*\", events = [] }]"), kNoError);
}

TEST(NotificationConfig, StoredForms) {
  NotificationConfig section;
  section.alert_channels = {{"telegram", "42", "7"}};
  // The second rule has no channels on purpose, since an empty list is written differently from
  // one with entries in TOML.
  section.radur_rules = {{"ops-*", {{"slack", "#ops", std::nullopt}}, {"task_failed"}}, {"*", {}, {"custom"}}};
  EXPECT_EQ(serde::to_json(section),
            R"({"approval_channels":[],"alert_channels":[{"channel_type":"telegram","recipient":"42","thread_id":"7"}],)"
            R"("radur_rules":[{"radur_pattern":"ops-*","channels":[{"channel_type":"slack","recipient":"#ops",)"
            R"("thread_id":null}],"events":["task_failed"]},{"radur_pattern":"*","channels":[],"events":["custom"]}]})");
  // Empty lists are written out and not left away.
  EXPECT_EQ(serde::to_json(NotificationConfig{}), R"({"approval_channels":[],"alert_channels":[],"radur_rules":[]})");
  auto toml = serde::to_toml(section, core::toml::WriteOptions{{"notification"}});
  ASSERT_TRUE(toml.has_value());
  // In the first rule events moves ahead of channels, because channels is written as tables and a
  // key after their header would belong to the target. In the second rule the empty list is a
  // plain value and keeps its place before events. The missing thread_id has no line, though JSON
  // writes null.
  EXPECT_EQ(*toml, R"([notification]
approval_channels = []

[[notification.alert_channels]]
channel_type = "telegram"
recipient = "42"
thread_id = "7"

[[notification.radur_rules]]
radur_pattern = "ops-*"
events = ["task_failed"]

[[notification.radur_rules.channels]]
channel_type = "slack"
recipient = "#ops"

[[notification.radur_rules]]
radur_pattern = "*"
channels = []
events = ["custom"]
)");
  // This also covers the moved keys: the reader must restore the same record from either order.
  expect_round_trips(section);
  expect_round_trips(NotificationConfig{});
}

}  // namespace
}  // namespace corvexa::types
