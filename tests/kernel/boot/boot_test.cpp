#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "core/base64.h"
#include "kernel/boot/boot_stages.h"
#include "kernel/boot/first_stage.h"
#include "kernel/registry/dir_migrations.h"
#include "memory/store_support.h"
#include "kernel/drivers/stub_driver.h"
#include "kernel/kernel_fixture.h"
#include "support/log_capture.h"

namespace corvexa::kernel {
namespace {

namespace fs = std::filesystem;
using testing::KernelTest;

TEST_F(KernelTest, BootPreparesAnEmptyHome) {
  EXPECT_EQ(kernel_->home_dir(), home_.path());
  EXPECT_EQ(kernel_->config_path(), home_ / "config.toml");
  EXPECT_EQ(kernel_->data_dir(), home_ / "data");
  EXPECT_TRUE(fs::is_regular_file(home_ / "data" / "corvexa.db"));
  for (const auto* dir : {"workspaces", "workspaces/agents", "workspaces/hands"}) {
    EXPECT_TRUE(fs::is_directory(home_ / dir)) << dir;
  }
  EXPECT_EQ(fs::status(home_ / "data").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(kernel_->radur_registry().count(), 0u);
  // No key for the default provider: the stub driver answers.
  EXPECT_FALSE(kernel_->default_driver()->is_configured());
}

TEST_F(KernelTest, BootSweepsLeftoversAndAppliesEnvironmentOverrides) {
  testing::write_file(home_ / "transient" / "mission-1" / "f.txt", "x");
  testing::write_file(home_ / "daemon.log", "old");
  testing::ScopedEnv env{{"CORVEXA_API_KEY", " abc "}, {"RADUR_OSTREL_LISTEN", "127.0.0.1:9"}};
  boot_kernel("api_key = \"from-file\"\n");
  EXPECT_TRUE(fs::is_empty(home_ / "transient"));
  EXPECT_FALSE(fs::exists(home_ / "daemon.log"));
  EXPECT_EQ(kernel_->config_snapshot()->api_key, "abc");
  EXPECT_EQ(kernel_->config_snapshot()->api_listen, "127.0.0.1:9");
}

TEST_F(KernelTest, BlankApiKeyVariableKeepsTheConfiguredKey) {
  testing::ScopedEnv env{{"CORVEXA_API_KEY", "   "}};
  boot_kernel("api_key = \"from-file\"\n");
  EXPECT_EQ(kernel_->config_snapshot()->api_key, "from-file");
}

TEST(StateSecret, OnlyThirtyTwoBytesOfBase64Serve) {
  EXPECT_EQ(judge_state_secret(std::nullopt), "unset");
  EXPECT_TRUE(judge_state_secret("not base64!")->starts_with("not base64: "));
  EXPECT_EQ(judge_state_secret(core::base64_encode(std::string(16, 'a'))),
            "the wrong length (got 16 bytes, expected 32)");
  EXPECT_EQ(judge_state_secret(" " + core::base64_encode(std::string(32, 'a')) + "\n"), std::nullopt);
}

TEST_F(KernelTest, BootMovesWhatEarlierLayoutsLeftAndSeedsChannelDefaults) {
  testing::write_file(home_ / "agents" / "old" / "radur.toml", "name = \"old\"\n");
  testing::write_file(home_ / "agents" / "stray" / "notes.txt", "x");
  testing::write_file(home_ / "config.toml.bak.1", "b");
  testing::write_file(home_ / "cron_jobs.json", "[]");
  boot_kernel("[[sidecar_channels]]\nname = \"tg\"\nradur = \"helper\"\n");
  EXPECT_TRUE(fs::is_regular_file(home_ / "workspaces" / "agents" / "old" / "radur.toml"));
  EXPECT_TRUE(fs::is_directory(home_ / "agents" / "stray"));  // no manifest: left alone, and so is the folder
  EXPECT_TRUE(fs::is_regular_file(home_ / "backups" / "config.toml.bak.1"));
  EXPECT_TRUE(fs::is_regular_file(home_ / "data" / "cron_jobs.json"));
  EXPECT_FALSE(fs::exists(home_ / "cron_jobs.json"));

  auto c = memory::borrow(*kernel_->memory_substrate()->pool());
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->query_row<std::string>(
                "SELECT radur_name FROM channel_instance_defaults WHERE instance_name = 'tg' AND bound_by = 'config'"),
            "helper");
}

TEST(DirMigrations, LegacyFoldersAreNeverMergedAndSplitManifestsMoveOnlyWhenSafe) {
  testing::TempDir home;
  const fs::path ws = home / "workspaces" / "agents";
  testing::write_file(home / "agents" / "a" / "radur.toml", "name = \"a\"\n");
  testing::write_file(ws / "a" / "keep.txt", "existing");
  migrate_legacy_radur_dirs(home.path(), ws);
  EXPECT_TRUE(fs::exists(home / "agents" / "a" / "radur.toml"));
  EXPECT_FALSE(fs::exists(ws / "a" / "radur.toml"));

  const auto split = [&](const std::string& dir, const std::string& workspace) {
    testing::write_file(ws / dir / "radur.toml", "name = \"" + dir + "\"\nworkspace = \"" + workspace + "\"\n");
  };
  fs::create_directories(ws / "target");
  split("moves", (ws / "target").string());
  split("relative", "target");
  split("outside", (home / "elsewhere").string());
  split("escapes", (ws / ".." / ".." / "target").string());
  split("self", (ws / "self").string());
  split("missing", (ws / "nothing-here").string());
  migrate_split_manifest_dirs(ws);
  EXPECT_TRUE(fs::is_regular_file(ws / "target" / "radur.toml"));
  EXPECT_FALSE(fs::exists(ws / "moves"));
  for (const char* dir : {"relative", "outside", "escapes", "self", "missing"}) {
    EXPECT_TRUE(fs::is_regular_file(ws / dir / "radur.toml")) << dir;
  }

  const struct {
    const char* name;
    bool selected;
  } backups[] = {{"config.toml.bak", true},       {"integrations.toml.bak.3", true}, {"config.toml.ba", false},
                 {"xconfig.toml.bak", false},      {"integrations.toml.ba", false}};
  for (const auto& b : backups) {
    testing::write_file(home / b.name, "x");
    EXPECT_EQ(select_backup_file(fs::directory_entry(home / b.name)).has_value(), b.selected) << b.name;
  }
  fs::create_directories(home / "config.toml.bak.dir");
  EXPECT_FALSE(select_backup_file(fs::directory_entry(home / "config.toml.bak.dir")));
}

TEST_F(KernelTest, BootRefusals) {
  struct Case {
    std::string config;
    std::string_view text;
  };
  const Case cases[] = {
      {"[memory]\nvector_backend = \"HTTP\"\n", "Boot failed: Unknown vector_backend: \"HTTP\""},
      {"[memory]\nvector_backend = \"http\"\n", "Boot failed: vector_backend = \"http\" requires vector_store_url"},
      {"api_listen = [\n", ""},  // a configuration that does not read
      {"[external_auth]\nenabled = true\n", "Boot failed: [external_auth] is enabled but CORVEXA_STATE_SECRET is unset."},
      {"[tool_exec]\nkind = \"ssh\"\n",
       "Boot failed: Invalid [tool_exec] config: tool_exec.kind = \"ssh\" but [tool_exec.ssh] subtable is missing"},
      {"[tool_exec]\nkind = \"daytona\"\n[tool_exec.daytona]\napi_url = \" \"\n",
       "Boot failed: Invalid [tool_exec] config: tool_exec.daytona.api_url is empty"},
      {"[tool_exec]\ndefault_timeout_secs = 0\n",
       "Boot failed: Invalid [tool_exec] config: tool_exec.default_timeout_secs is 0, which would fail every local "
       "command immediately; omit the key to inherit tool_timeout_secs"},
  };
  for (const auto& c : cases) {
    testing::write_file(home_ / "config.toml", c.config);
    auto booted = boot(home_.path());
    ASSERT_FALSE(booted) << c.config;
    if (c.text.ends_with('.')) {
      EXPECT_TRUE(booted.error().display().starts_with(c.text)) << booted.error().display();
    } else if (!c.text.empty()) {
      EXPECT_EQ(booted.error().display(), c.text);
    } else {
      ASSERT_NE(booted.error().corvexa(), nullptr);
      EXPECT_EQ(booted.error().corvexa()->kind(), types::CorvexaError::Kind::Config);
    }
  }
}

TEST(BootStages, LaterSubsystemsKeepTheirPlaceInTheOrder) {
  std::vector<std::string_view> names;
  for (const auto& s : boot_stages()) names.push_back(s.name);
  auto at = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("memory_substrate"), at("default_driver_chain"));
  EXPECT_LT(at("default_driver_chain"), at("assembly"));
  EXPECT_LT(at("assembly"), at("agent_restoration"));
  EXPECT_LT(at("agent_restoration"), at("default_assistant"));
  for (const auto* later : {"skills", "hands", "mcp_servers", "channels", "workflows"}) {
    EXPECT_LT(at(later), static_cast<long>(names.size())) << later;
  }
}

TEST(KernelErrorText, EachVariantShowsItsText) {
  EXPECT_EQ(KernelError(types::CorvexaError::radur_not_found("x")).display(),
            types::CorvexaError::radur_not_found("x").display());
  EXPECT_EQ(KernelError(KernelError::Hand{"no hand"}).display(), "no hand");
  EXPECT_EQ(KernelError(KernelError::WasmSandbox{"WASM execution failed: t"}).display(),
            "WASM execution failed: WASM execution failed: t");
  EXPECT_EQ(KernelError(KernelError::Python{"timeout"}).display(), "Python execution failed: timeout");
  EXPECT_EQ(KernelError(KernelError::Backpressure{""}).display(), "Backpressure: ");
}

TEST(StubDriverTest, FailsWithTheMissingKeyText) {
  StubDriver stub;
  auto r = stub.complete({});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find(kNoProviderConfigured), std::string::npos);
  EXPECT_FALSE(stub.is_configured());
}

TEST_F(KernelTest, NonLocalToolExecBootsWithTheWarningThatCommandsStayOnTheHost) {
  testing::LogCapture log(core::log::Level::Warn);
  boot_kernel("[tool_exec]\nkind = \"ssh\"\n[tool_exec.ssh]\nhost = \"build.example\"\nuser = \"ci\"\n");
  EXPECT_EQ(log.count(std::string(types::kNonLocalToolExecWarning) + " configured_backend=ssh"), 1u) << log.text();
  boot_kernel("[tool_exec]\nkind = \"local\"\n");
  EXPECT_EQ(log.count("configured_backend="), 1u);
}

TEST_F(KernelTest, ConfigWarningsAreLoggedAfterClampingInCheckOrder) {
  testing::LogCapture log(core::log::Level::Warn);
  // The cron job count is clamped to 10000 before the checks, so only the two
  // other findings are logged, in the order of the checks.
  boot_kernel("max_cron_jobs = 20000\ncron_session_max_messages = 2001\nlog_level = \"LOUD\"\n");
  const std::string logged = log.text();
  const auto level = logged.find("Config: log_level 'loud' is not a recognised level");
  const auto cron = logged.find("Config: cron_session_max_messages = 2001 exceeds the substrate persistence ceiling");
  EXPECT_NE(level, std::string::npos) << logged;
  EXPECT_NE(cron, std::string::npos) << logged;
  EXPECT_LT(level, cron);
  EXPECT_EQ(log.count("max_cron_jobs"), 0u);
  EXPECT_EQ(kernel_->config_snapshot()->max_cron_jobs, 10000u);
}

}  // namespace
}  // namespace corvexa::kernel
