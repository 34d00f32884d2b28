// The `[docker]` section: its defaults, its forms, its refusals, and the
// boot warning for a mode that routes nothing.

#include "types/config/sections/docker_sandbox.h"

#include <gtest/gtest.h>

#include <string>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "types/config/kernel_config.h"

namespace corvexa::types {
namespace {

std::string read_error(std::string_view toml) {
  auto r = serde::from_toml<DockerSandboxConfig>(toml);
  return r ? "ok" : r.error().error.message;
}

constexpr std::string_view kDefaultTable =
    "[docker]\n"
    "enabled = false\n"
    "image = \"python:3.12-slim\"\n"
    "container_prefix = \"corvexa-sandbox\"\n"
    "workdir = \"/workspace\"\n"
    "network = \"none\"\n"
    "memory_limit = \"512m\"\n"
    "cpu_limit = 1.0\n"
    "timeout_secs = 60\n"
    "read_only_root = true\n"
    "cap_add = []\n"
    "tmpfs = [\"/tmp:size=64m\"]\n"
    "pids_limit = 100\n"
    "mode = \"off\"\n"
    "scope = \"session\"\n"
    "reuse_cool_secs = 300\n"
    "idle_timeout_secs = 86400\n"
    "max_age_secs = 604800\n"
    "blocked_mounts = []\n";

class DockerSandboxConfigTest : public ::testing::Test {
 protected:
  testing::ScopedEnv env{{"RADUR_OSTREL_HOME", "/srv/ostrel-home"}, {"CORVEXA_HOME", std::nullopt}};
};

TEST_F(DockerSandboxConfigTest, AbsentOrEmptySectionHoldsEveryDefault) {
  const DockerSandboxConfig d;
  EXPECT_FALSE(d.enabled);
  EXPECT_EQ(d.image, "python:3.12-slim");
  EXPECT_EQ(d.container_prefix, "corvexa-sandbox");
  EXPECT_EQ(d.tmpfs, std::vector<std::string>{"/tmp:size=64m"});
  EXPECT_EQ(d.mode, DockerSandboxMode::Off);
  EXPECT_EQ(d.scope, DockerScope::Session);
  EXPECT_EQ(d.reuse_cool_secs, 300u);
  EXPECT_EQ(d.idle_timeout_secs, 86400u);
  EXPECT_EQ(d.max_age_secs, 604800u);

  for (std::string_view text : {"", "[docker]\n"}) {
    auto config = kernel_config_from_toml(text);
    ASSERT_TRUE(config.has_value()) << config.error().display();
    EXPECT_EQ(config->docker, d) << text;
  }
  DockerSandboxConfig enabled = d;
  enabled.enabled = true;
  EXPECT_EQ(serde::from_toml<DockerSandboxConfig>("enabled = true").value(), enabled);
  DockerSandboxConfig never;
  never.idle_timeout_secs = 0;
  never.max_age_secs = 0;
  EXPECT_EQ(serde::from_toml<DockerSandboxConfig>("idle_timeout_secs = 0\nmax_age_secs = 0").value(), never);
}

TEST_F(DockerSandboxConfigTest, WritesAllKeysInOrderAndDropsUnknownOnes) {
  auto text = serde::to_toml(DockerSandboxConfig{}, core::toml::WriteOptions{{"docker"}});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, kDefaultTable);

  auto config = kernel_config_from_toml("[docker]\nmode = \"all\"\nscope = \"shared\"\nsandbox = \"yes\"\n");
  ASSERT_TRUE(config.has_value()) << config.error().display();
  EXPECT_EQ(config->docker.mode, DockerSandboxMode::All);
  EXPECT_EQ(config->docker.scope, DockerScope::Shared);
  auto written = kernel_config_to_toml(*config);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->find("sandbox ="), std::string::npos);
  EXPECT_NE(written->find("mode = \"all\"\nscope = \"shared\"\n"), std::string::npos);

  DockerSandboxConfig full;
  full.mode = DockerSandboxMode::NonMain;
  full.cap_add = {"NET_ADMIN"};
  full.cpu_limit = 0.5;
  const Json json = serde::to_json_value(full);
  EXPECT_EQ(json.begin().key(), "enabled");
  EXPECT_EQ(json["mode"], "non_main");
  EXPECT_EQ(json["blocked_mounts"], Json::array());
  EXPECT_EQ(serde::from_json_value<DockerSandboxConfig>(json).value(), full);
}

TEST_F(DockerSandboxConfigTest, RefusesWrongKindsAndOtherSpellings) {
  const struct {
    std::string_view toml;
    std::string_view error;
  } cases[] = {
      {"mode = \"non_main\"\nscope = \"radur\"", "ok"},
      {"mode = \"non-main\"", "unknown variant `non-main`, expected one of `off`, `non_main`, `all`"},
      {"mode = \"All\"", "unknown variant `All`, expected one of `off`, `non_main`, `all`"},
      {"scope = \"SHARED\"", "unknown variant `SHARED`, expected one of `session`, `radur`, `shared`"},
      {"enabled = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
      {"timeout_secs = -1", "invalid value: integer `-1`, expected u64"},
      {"pids_limit = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"pids_limit = 4294967295", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.toml), c.error) << c.toml;
  EXPECT_FALSE(kernel_config_from_toml("[docker]\nmode = \"non-main\"\n").has_value());
}

TEST(DockerSandboxMode, NoModeIsWiredAndBootWarnsForEveryModeButOff) {
  for (auto mode : {DockerSandboxMode::Off, DockerSandboxMode::NonMain, DockerSandboxMode::All}) {
    EXPECT_FALSE(is_wired_into_dispatch(mode));
  }
  testing::LogCapture log(core::log::Level::Warn);
  DockerSandboxConfig config;
  EXPECT_FALSE(warn_if_docker_mode_unwired(config));
  EXPECT_EQ(log.count("[docker] mode is set"), 0u);
  config.mode = DockerSandboxMode::All;
  EXPECT_TRUE(warn_if_docker_mode_unwired(config));
  const std::string text = log.text();
  EXPECT_EQ(log.count("[docker] mode is set, but agent tool calls still execute on the daemon host"), 1u) << text;
  EXPECT_NE(text.find("it is not a sandbox."), std::string::npos) << text;
  EXPECT_NE(text.find("mode=all"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvexa::types
