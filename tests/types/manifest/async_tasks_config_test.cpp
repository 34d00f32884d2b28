// Async-task settings and the trajectory export override: their forms, the
// defaults of every way of leaving them out, and the readers' refusals.

#include "types/manifest/async_tasks_config.h"

#include <gtest/gtest.h>

#include "support/subsection_doc.h"

namespace corvexa::types {
namespace {

using testing::msgpack_hex;
using testing::read_toml;
using testing::toml_error;
using testing::SubsectionDoc;

// TOML has no null, so an unset timeout loses its key there, while JSON and MessagePack keep the
// key with a null value. A change of key name or member order breaks these literals, which pin the
// stored form.
TEST(AsyncTasksConfig, GoldenFormsWriteTheUnsetTimeoutAsNullExceptInToml) {
  const AsyncTasksConfig unset;
  EXPECT_EQ(msgpack_hex(unset), "82b464656661756c745f74696d656f75745f73656373c0b16e6f746966795f6f6e5f74696d656f7574c3");
  EXPECT_EQ(serde::to_json(unset), R"({"default_timeout_secs":null,"notify_on_timeout":true})");
  EXPECT_EQ(testing::toml_text(unset), "notify_on_timeout = true\n");
  const AsyncTasksConfig set{600, false};
  EXPECT_EQ(msgpack_hex(set), "82b464656661756c745f74696d656f75745f73656373cd0258b16e6f746966795f6f6e5f74696d656f7574c2");
  EXPECT_EQ(serde::to_json(set), R"({"default_timeout_secs":600,"notify_on_timeout":false})");
  EXPECT_EQ(testing::toml_text(set), "default_timeout_secs = 600\nnotify_on_timeout = false\n");
  // Reading back what was written must give an equal record both with and without a timeout, so
  // null has to return as unset and not as 0.
  for (const auto& c : {unset, set}) EXPECT_EQ(serde::from_msgpack<AsyncTasksConfig>(serde::to_msgpack(c)).value(), c);
}

// The override has three states: unset, false and true. Unset writes no key at all, so a stored
// false stays distinct from no override.
TEST(RlExportOverride, GoldenFormsHoldEnabledOnlyWhenSet) {
  EXPECT_EQ(msgpack_hex(RlExportOverride{}), "80");
  EXPECT_EQ(serde::to_json(RlExportOverride{}), "{}");
  EXPECT_EQ(msgpack_hex(RlExportOverride{false}), "81a7656e61626c6564c2");
  EXPECT_EQ(serde::to_json(RlExportOverride{true}), R"({"enabled":true})");
  EXPECT_EQ(serde::from_msgpack<RlExportOverride>(corvexa::testing::unhex("81a7656e61626c6564c2")).value().enabled, false);
}

TEST(AsyncTasksConfig, EveryWayOfLeavingThemOutGivesTheDefaults) {
  // Array entries fill members in order and the rest keep their defaults: [30] sets the timeout to
  // 30 and leaves notify_on_timeout true, while [30, false] sets both. An unknown key such as
  // extra is skipped, and a timeout of 0 is a set value, not unset.
  const std::pair<std::string_view, AsyncTasksConfig> cases[] = {
      {"", {}},
      {"[async_tasks]\ndefault_timeout_secs = 600\nextra = 1", {600, true}},
      {"async_tasks = [30]", {30, true}},
      {"async_tasks = [30, false]", {30, false}},
      {"async_tasks = []", {}},
      {"[async_tasks]\ndefault_timeout_secs = 0", {0, true}},
  };
  for (const auto& [text, want] : cases) {
    auto doc = read_toml(text);
    // Stops the test here on a failed read, since the next line dereferences doc.
    ASSERT_TRUE(doc) << text << ": " << doc.error();
    EXPECT_EQ(doc->async_tasks, want) << text;
  }
  auto rl = read_toml("[rl_export]\ntarget = \"x\"\n");
  ASSERT_TRUE(rl);
  // Tests only whether a value is present. The unknown key target does not set it.
  EXPECT_FALSE(rl->rl_export.enabled);
  // Comparing the optional with false passes only when it holds false; an unset one would fail,
  // which separates this case from the one above.
  EXPECT_EQ(read_toml("rl_export = { enabled = false }")->rl_export.enabled, false);
  // JSON null reads as unset.
  EXPECT_EQ(serde::from_json<AsyncTasksConfig>(R"({"default_timeout_secs": null})").value(), AsyncTasksConfig{});
  // The defaults written back: the TOML tables of a document without them.
  const std::string text = testing::toml_text(SubsectionDoc{});
  // The empty [rl_export] header is written even though the override has nothing set, and the
  // unset timeout leaves no line under [async_tasks].
  EXPECT_NE(text.find("\n[async_tasks]\nnotify_on_timeout = true\n\n[rl_export]\n\n"), std::string::npos) << text;
}

TEST(AsyncTasksConfig, Refusals) {
  // A number of the right kind but out of range is an invalid value, as with -1 for u64. A value
  // of another kind is an invalid type, as with 1.5 or a string; 1 is not taken as a boolean.
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {"async_tasks = { default_timeout_secs = -1 }", "invalid value: integer `-1`, expected u64"},
      {"async_tasks = { default_timeout_secs = 1.5 }", "invalid type: floating point `1.5`, expected u64"},
      {"async_tasks = { notify_on_timeout = \"yes\" }", "invalid type: string \"yes\", expected a boolean"},
      {"async_tasks = \"x\"", "invalid type: string \"x\", expected struct AsyncTasksConfig"},
      {"rl_export = 1", "invalid type: integer `1`, expected struct RlExportOverride"},
      {"rl_export = { enabled = 1 }", "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& [text, message] : refusals) EXPECT_EQ(toml_error(text), message) << text;
  // Surplus values: ignored in radur.toml text, refused in a parsed tree.
  EXPECT_EQ(read_toml("async_tasks = [120, false, 1]")->async_tasks, (AsyncTasksConfig{120, false}));
  // The same text goes through a generic value tree first. The two routes differ on purpose in how
  // they treat the third element, so a change to one must not be carried over to the other
  // unnoticed.
  auto tree = core::toml::parse_to_value("async_tasks = [120, false, 1]");
  ASSERT_TRUE(tree);
  EXPECT_EQ(serde::from_value<SubsectionDoc>(*tree, serde::Source::TomlValue).error().message,
            "invalid length 3, expected fewer elements in array");
  // {"enabled": true, "enabled": true}
  EXPECT_EQ(testing::msgpack_error<RlExportOverride>("82a7656e61626c6564c3a7656e61626c6564c3"), "duplicate field `enabled`");
}

}  // namespace
}  // namespace corvexa::types
