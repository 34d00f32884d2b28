// The `[auto_reply]` section: its defaults, its readers' refusals, and its
// writers, which write every key and drop unknown ones.

#include "types/config/sections/auto_reply.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "types/config/kernel_config.h"

namespace corvexa::types {
namespace {

std::string read_error(std::string_view toml) {
  auto r = serde::from_toml<AutoReplyConfig>(toml);
  return r ? "ok" : r.error().error.message;
}

// The section as the configuration root read it, as its record.
std::expected<AutoReplyConfig, std::string> section_of(std::string_view toml) {
  auto config = kernel_config_from_toml(toml);
  if (!config) return std::unexpected(config.error().display());
  return auto_reply_config_of(config->auto_reply);
}

TEST(AutoReplyConfigTest, AbsentEmptyAndPartialSections) {
  const AutoReplyConfig d;
  EXPECT_FALSE(d.enabled);
  EXPECT_EQ(d.max_concurrent, 3u);
  EXPECT_EQ(d.timeout_secs, 120u);
  EXPECT_EQ(d.suppress_patterns, (std::vector<std::string>{"/stop", "/pause"}));
  for (std::string_view text : {"", "[auto_reply]\n"}) EXPECT_EQ(section_of(text), d) << text;
  EXPECT_EQ(serde::from_json_value<AutoReplyConfig>(Json::object()).value(), d);

  // A given list replaces the default one whole; 0 is accepted; an unknown
  // key is skipped.
  const auto partial = section_of("[auto_reply]\nmax_concurrent = 0\nsuppress_patterns = [\"/mute\"]\nextra = 1\n");
  ASSERT_TRUE(partial) << partial.error();
  EXPECT_EQ(partial->max_concurrent, 0u);
  EXPECT_EQ(partial->suppress_patterns, std::vector<std::string>{"/mute"});
  EXPECT_EQ(partial->timeout_secs, 120u);
  auto written = serde::to_toml(*partial, core::toml::WriteOptions{{"auto_reply"}});
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, "[auto_reply]\nenabled = false\nmax_concurrent = 0\ntimeout_secs = 120\nsuppress_patterns = "
                      "[\"/mute\"]\n");
  EXPECT_FALSE(section_of("[auto_reply]\nenabled = 1\n")) << "a wrong kind under the root is refused by the record";
}

TEST(AutoReplyConfigTest, WrongKindsAreRefused) {
  const struct {
    std::string_view toml;
    std::string_view error;
  } cases[] = {
      {"enabled = true\ntimeout_secs = 0", "ok"},
      {"enabled = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
      {"max_concurrent = -1", "invalid value: integer `-1`, expected u64"},
      {"timeout_secs = 1.5", "invalid type: floating point `1.5`, expected u64"},
      {"suppress_patterns = \"/stop\"", "invalid type: string \"/stop\", expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.toml), c.error) << c.toml;
}

TEST(AutoReplyConfigTest, TheJsonFormHoldsEveryKeyInOrder) {
  AutoReplyConfig config;
  config.enabled = true;
  config.suppress_patterns = {};
  const Json json = serde::to_json_value(config);
  EXPECT_EQ(json.dump(), R"({"enabled":true,"max_concurrent":3,"timeout_secs":120,"suppress_patterns":[]})");
  EXPECT_EQ(serde::from_json_value<AutoReplyConfig>(json).value(), config);
}

}  // namespace
}  // namespace corvexa::types
