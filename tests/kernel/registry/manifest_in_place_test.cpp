// The in-place edits of top-level keys of an agent's "radur.toml".

#include "kernel/registry/manifest_in_place.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvexa::kernel {
namespace {

TEST(ManifestInPlace, EditsOnlyTheFlagAndRefusesWhatItCannotEditSafely) {
  struct Case {
    std::string text;
    bool enabled;
    std::optional<std::string> expected;  // none: refused
  };
  const Case cases[] = {
      // Absent: a first line, the rest byte for byte (a table follows).
      {"# mine\nname = \"a\"\n[model]\nmodel = \"m\"\n", false,
       "enabled = false\n# mine\nname = \"a\"\n[model]\nmodel = \"m\"\n"},
      // Present: only its value changes, the comment beside it stays.
      {"name = \"a\"\nenabled   =   false # off for now\n", true, "name = \"a\"\nenabled   =   true # off for now\n"},
      {"enabled = true\n", true, "enabled = true\n"},
      // A key of a table is not the top-level flag.
      {"[model]\nenabled = true\n", false, "enabled = false\n[model]\nenabled = true\n"},
      // Not a boolean, repeated, or not TOML at all: refused.
      {"enabled = \"yes\"\n", false, std::nullopt},
      {"enabled = true\nenabled = false\n", false, std::nullopt},
      {"name = [\n", true, std::nullopt},
      {"[enabled]\nx = 1\n", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto out = with_enabled_flag(c.text, c.enabled);
    if (!c.expected) {
      EXPECT_FALSE(out) << c.text;
      continue;
    }
    ASSERT_TRUE(out) << c.text << out.error();
    EXPECT_EQ(*out, *c.expected);
  }
}

TEST(ManifestInPlace, McpServerListReplacesOnlyItsValue) {
  // A list over several lines with comments: only the value's bytes change.
  const auto spread = with_mcp_servers("# top\nmcp_servers = [\n  \"a\", # first\n]\nname = \"x\"\n", {"b", "c\"q"});
  ASSERT_TRUE(spread) << spread.error();
  EXPECT_EQ(*spread, "# top\nmcp_servers = [\"b\", 'c\"q']\nname = \"x\"\n");
  // Only inside a table: a top-level key goes first.
  const auto nested = with_mcp_servers("[model]\nmcp_servers = []\n", {});
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(*nested, "mcp_servers = []\n[model]\nmcp_servers = []\n");
  EXPECT_FALSE(with_mcp_servers("mcp_servers = \"all\"\n", {"a"}));
  EXPECT_FALSE(with_mcp_servers("[[mcp_servers]]\nx = 1\n", {"a"}));
}

}  // namespace
}  // namespace corvexa::kernel
