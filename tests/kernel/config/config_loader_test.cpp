/*
 * Follows a configuration file through load_config and checks what comes out of it: the returned
 * record, the log lines and the text left on disk. The disk matters because loading an old file
 * upgrades it and writes it back, unless the file is deployment-managed or declares includes. An
 * unreadable file, a failed upgrade or a failed include falls back with a log line, while invalid
 * TOML, unknown fields in strict mode and values of the wrong type refuse the load. The closing
 * tests cover how the path and the mode are taken from the environment.
 */
#include "kernel/config/config_loader.h"

#include <gtest/gtest.h>

#include <string>

#include "core/fs.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/scoped_home.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::kernel {
namespace {

namespace stdfs = std::filesystem;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The upgrade and the write-back are logged separately because the first can happen without the
// second.
constexpr std::string_view kMigrated = "Config migrated successfully";
constexpr std::string_view kWroteBack = "Wrote migrated config to disk";

// A temporary folder holding config.toml, in mutable mode whatever the
// environment running the tests says.
class ConfigLoaderTest : public ::testing::Test {
 protected:
  stdfs::path config() const { return dir_ / "config.toml"; }
  std::string on_disk() const { return core::read_file(config()).value(); }

  TempDir dir_;
  ScopedEnv env_{{kConfigModeVar, std::nullopt}};
  // Collects for the whole test, so counts add up over repeated loads: a count that is still 1
  // after a second load means the second load did not log the line.
  LogCapture log_;
};

TEST_F(ConfigLoaderTest, AMissingFileGivesTheDefaultsAndWritesNothing) {
  const auto loaded = load_config(config());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->config_version, types::kConfigVersion);
  EXPECT_EQ(loaded->api_listen, types::kDefaultApiListen);
  // Loading must not create the file; a missing one is a normal state, answered with the defaults.
  EXPECT_FALSE(stdfs::exists(config()));
  EXPECT_EQ(log_.count("Config file not found, using defaults"), 1u);
}

TEST_F(ConfigLoaderTest, AnUnreadableFileGivesTheDefaults) {
  // A folder in the file's place makes the read fail whatever the rights of the user running the
  // tests.
  stdfs::create_directory(config());
  EXPECT_TRUE(load_config(config()).has_value());
  stdfs::remove(config());
  // The byte 0xff never occurs in UTF-8, so this counts as a failed read and gives the defaults.
  // Text that is readable but not valid TOML is refused instead.
  write_file(config(), "api_listen = \"\xff\"\n");
  EXPECT_TRUE(load_config(config()).has_value());
  EXPECT_EQ(log_.count("Failed to read config file, using defaults"), 2u);
}

TEST_F(ConfigLoaderTest, AnOldFileIsUpgradedAndWrittenBackOnce) {
  // Without a config_version key the file counts as version 1, which kept api_listen under [api].
  // The upgrade moves it to the top level, where the record reads it.
  write_file(config(), "# a comment that the rewrite drops\n[api]\napi_listen = \"127.0.0.1:9999\"\n");
  const auto loaded = load_config(config());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->api_listen, "127.0.0.1:9999");
  EXPECT_EQ(loaded->config_version, 2u);
  EXPECT_TRUE(on_disk().starts_with("config_version = 2\n")) << on_disk();
  EXPECT_EQ(on_disk().find("comment"), std::string::npos);
  EXPECT_EQ(log_.count(kMigrated), 1u);
  EXPECT_EQ(log_.count(kWroteBack), 1u);

  // The rewritten file reads back to the same record and needs no upgrade.
  const std::string rewritten = on_disk();
  const auto again = load_config(config());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->api_listen, "127.0.0.1:9999");
  // Still one upgrade after two loads: the version written to disk is what stops the second load
  // from doing the work again.
  EXPECT_EQ(log_.count(kMigrated), 1u);
  EXPECT_EQ(on_disk(), rewritten);
}

// The folders the daemon derived from where it runs are not pinned into the
// file; folders the file named itself are kept.
TEST_F(ConfigLoaderTest, TheRewriteKeepsOnlyTheFoldersTheFileNamed) {
  // With no config_version this file is upgraded and therefore rewritten, which is the moment when
  // derived folders could slip into it.
  write_file(config(), "log_level = \"info\"\n");
  ASSERT_TRUE(load_config(config()).has_value());
  EXPECT_EQ(on_disk().find("home_dir"), std::string::npos) << on_disk();
  EXPECT_EQ(on_disk().find("data_dir"), std::string::npos) << on_disk();

  const std::string data = (dir_.path() / "elsewhere").string();
  write_file(config(), "data_dir = \"" + data + "\"\n");
  const auto loaded = load_config(config());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->data_dir, data);
  EXPECT_NE(on_disk().find("data_dir = \"" + data + "\""), std::string::npos) << on_disk();
  // Naming data_dir keeps that one entry and does not bring home_dir along.
  EXPECT_EQ(on_disk().find("home_dir"), std::string::npos) << on_disk();
}

TEST_F(ConfigLoaderTest, AnEmptyFileIsVersionOne) {
  write_file(config(), "");
  ASSERT_TRUE(load_config(config()).has_value());
  EXPECT_TRUE(on_disk().starts_with("config_version = 2\n"));
  EXPECT_EQ(log_.count("Config migrated successfully from=1 to=2"), 1u);
}

TEST_F(ConfigLoaderTest, VersionZeroFailsToUpgradeAndIsLoadedAsWritten) {
  write_file(config(), "config_version = 0\nlog_level = \"debug\"\n");
  // Two rounds show that a failed upgrade leaves nothing behind: the file is unchanged, so the
  // second load fails to upgrade in the same way and the message count rises to 2.
  for (int round = 1; round <= 2; ++round) {
    const auto loaded = load_config(config());
    ASSERT_TRUE(loaded.has_value());
    // The record keeps the version as written instead of being stamped with the current one.
    EXPECT_EQ(loaded->config_version, 0u);
    EXPECT_EQ(loaded->log_level, "debug");
    EXPECT_EQ(log_.count("Config migration failed, attempting best-effort load of original config"),
              static_cast<std::size_t>(round));
  }
  EXPECT_EQ(on_disk(), "config_version = 0\nlog_level = \"debug\"\n");
}

TEST_F(ConfigLoaderTest, ANewerVersionIsNeitherUpgradedNorWarnedAbout) {
  // Version 7 is above the current 2. There is no way down, so the file is read as it stands and
  // the number is kept.
  write_file(config(), "config_version = 7\n");
  const auto loaded = load_config(config());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->config_version, 7u);
  EXPECT_EQ(log_.count(kMigrated), 0u);
  EXPECT_EQ(log_.count(" warning "), 0u);
  EXPECT_EQ(on_disk(), "config_version = 7\n");
}

TEST_F(ConfigLoaderTest, AManagedFileIsUpgradedInMemoryOnly) {
  // Overrides the fixture's unset variable until the test ends. The odd spelling shows that letter
  // case and surrounding blanks, tabs included, do not matter.
  ScopedEnv managed{{kConfigModeVar, " Managed \t"}};
  write_file(config(), "[api]\napi_key = \"k\"\n");
  const auto loaded = load_config(config());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->api_key, "k");
  // The record has the key at its new place while the disk still shows the old [api] layout, so
  // each later load has to upgrade again.
  EXPECT_EQ(on_disk(), "[api]\napi_key = \"k\"\n");
  EXPECT_EQ(log_.count("Config was migrated in memory but NOT written back: the file is deployment-managed"), 1u);
}

TEST_F(ConfigLoaderTest, AFileWithIncludesIsUpgradedInMemoryOnly) {
  write_file(dir_ / "extra.toml", "log_level = \"warn\"\n");
  // The file needs an upgrade and declares includes, one of which is missing. The upgrade has to
  // succeed in memory even though the includes fail.
  write_file(config(), "include = [\"extra.toml\", \"missing.toml\"]\n[api]\napi_listen = \"0.0.0.0:1\"\n");
  const auto loaded = load_config(config());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->api_listen, "0.0.0.0:1");
  // The missing include drops every include, the valid one too.
  EXPECT_EQ(loaded->log_level, types::KernelConfig{}.log_level);
  // The list is dropped from the record even when resolving it failed.
  EXPECT_TRUE(loaded->include.empty());
  EXPECT_EQ(log_.count("Config include resolution failed, using root config only error=\"Config include "
                       "'missing.toml' cannot be resolved"),
            1u);
  EXPECT_EQ(log_.count("the file declares `include = [...]`"), 1u);
  // The message names the entries as the file declared them, although the record no longer holds
  // them.
  EXPECT_EQ(log_.count("includes=\"extra.toml, missing.toml\""), 1u);
  // A rewrite would have put config_version on the first line, so finding the include line there
  // shows that the file was left alone.
  EXPECT_TRUE(on_disk().starts_with("include = "));
}

TEST_F(ConfigLoaderTest, IncludesAreMergedUnderTheFile) {
  write_file(dir_ / "conf.d" / "base.toml", "log_level = \"warn\"\napi_listen = \"127.0.0.1:1\"\n");
  // The file is already at version 2, so the upgrade plays no part here. Both files set api_listen
  // and the including file wins, with port 2.
  write_file(config(), "config_version = 2\ninclude = [\"conf.d/base.toml\"]\napi_listen = \"127.0.0.1:2\"\n");
  const auto loaded = load_config(config());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->log_level, "warn");
  EXPECT_EQ(loaded->api_listen, "127.0.0.1:2");
  EXPECT_TRUE(loaded->include.empty());
}

TEST_F(ConfigLoaderTest, AnIncludeThatIsNotAnArrayIsDroppedSilently) {
  // A string is not a list of includes, so no file is looked up; the key must not be reported as
  // unknown either.
  write_file(config(), "config_version = 2\ninclude = \"other.toml\"\n");
  ASSERT_TRUE(load_config(config()).has_value());
  EXPECT_EQ(log_.count("Unknown config field"), 0u);
  EXPECT_EQ(log_.count("Config include"), 0u);
}

TEST_F(ConfigLoaderTest, RefusalsAreReturnedAndPrinted) {
  struct Case {
    std::string text;
    std::string error_start;
  };
  const std::string path = config().string();
  // The second case also fixes the form of the list of unknown fields: sorted, with nested ones
  // given by their dotted path, although the file has zeta first. The last two show that a wrong
  // type and a number out of range are refused alike. Only the start of each message is compared,
  // since the rest comes from the parser or the deserializer.
  for (const Case& c : {
           // The report names the position but never quotes the line, which may hold a secret.
           Case{"config_version = 2\napi_key = \"sk-live-secret\n",
                "Config file has invalid TOML and cannot be loaded (path=" + path + "): TOML parse error at line 2"},
           Case{"config_version = 2\nstrict_config = true\nzeta = 1\nalpha = 2\n[memory]\nbogus = 1\n",
                "strict_config is enabled and config contains unknown fields (path=" + path +
                    "): alpha, memory.bogus, zeta"},
           Case{"config_version = 2\napi_listen = 5\n", "Config file cannot be deserialized (path=" + path + "): "},
           Case{"config_version = 2\n[auto_reply]\nmax_concurrent = -1\n",
                "Config file cannot be deserialized (path=" + path + "): "},
       }) {
    SCOPED_TRACE(c.text);
    write_file(config(), c.text);
    ::testing::internal::CaptureStderr();
    const auto loaded = load_config(config());
    // Taken before the first ASSERT, which leaves the function on failure and would leave stderr
    // captured for the tests that follow.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(loaded.error().starts_with(c.error_start)) << loaded.error();
    EXPECT_NE(printed.find("error: " + loaded.error()), std::string::npos) << printed;
    EXPECT_EQ(loaded.error().find("sk-live"), std::string::npos) << loaded.error();
    // A refused file stays exactly as the user wrote it, ready to be corrected.
    EXPECT_EQ(on_disk(), c.text);
  }
}

TEST_F(ConfigLoaderTest, KeysWithoutEffectAreWarnedAbout) {
  // Each entry has a different reason to be reported: two unknown names, two known settings that
  // currently do nothing, and a per-agent table that belongs in another file. Strict mode is off,
  // so the load still succeeds.
  write_file(config(),
             "config_version = 2\nzeta = 1\nalpha = 2\n"
             "[prompt_intelligence]\nhash_prompts = false\n"
             "[channels]\nfile_upload_max_bytes = 1024\n"
             "[agents.coder]\nthinking = true\n");
  ASSERT_TRUE(load_config(config()).has_value());
  const std::string logged = log_.text();
  const auto alpha = logged.find("Unknown config field (ignored) field=alpha");
  const auto zeta = logged.find("Unknown config field (ignored) field=zeta");
  ASSERT_NE(alpha, std::string::npos);
  ASSERT_NE(zeta, std::string::npos);
  // The file lists zeta first; the warnings come sorted by name.
  EXPECT_LT(alpha, zeta);
  EXPECT_NE(logged.find("[prompt_intelligence] hash_prompts = false is ignored"), std::string::npos);
  EXPECT_NE(logged.find("[channels] file_upload_max_bytes is currently NOT enforced"), std::string::npos);
  EXPECT_NE(logged.find("configured=1024"), std::string::npos);
  EXPECT_NE(logged.find("[agents.coder.thinking] in config.toml is ignored; per-agent overrides live in "
                        "{workspace}/radur.toml's top-level [thinking] block (or the [agents.coder] section"),
            std::string::npos);
}

TEST_F(ConfigLoaderTest, TheDefaultUploadLimitIsNotWarnedAbout) {
  // 52428800 is 50 * 1024 * 1024, the default. Stating it changes nothing, so it gets no warning,
  // unlike the 1024 of the test above.
  write_file(config(), "config_version = 2\n[channels]\nfile_upload_max_bytes = 52428800\n");
  ASSERT_TRUE(load_config(config()).has_value());
  EXPECT_EQ(log_.count("file_upload_max_bytes"), 0u);
}

TEST(ConfigPaths, TheConfigurationPathComesFromTheEnvironmentOrTheHome) {
  testing::ScopedHome home;
  {
    ScopedEnv env{{"RADUR_OSTREL_CONFIG_PATH", std::nullopt}, {"CORVEXA_CONFIG_PATH", std::nullopt}};
    EXPECT_EQ(default_config_path(), home.path() / "config.toml");
    EXPECT_EQ(config_path_override(), std::nullopt);
  }
  {
    // A variable holding only blanks counts as unset, so both functions go on to
    // CORVEXA_CONFIG_PATH. They treat its value differently: default_config_path keeps the
    // surrounding blanks and config_path_override trims them.
    ScopedEnv env{{"RADUR_OSTREL_CONFIG_PATH", "  "}, {"CORVEXA_CONFIG_PATH", " /etc/c.toml "}};
    EXPECT_EQ(default_config_path(), stdfs::path(" /etc/c.toml "));
    EXPECT_EQ(config_path_override(), stdfs::path("/etc/c.toml"));
  }
  {
    // With both variables set the two functions give different answers, /a.toml and /b.toml, so
    // one cannot stand in for the other.
    ScopedEnv env{{"RADUR_OSTREL_CONFIG_PATH", "/a.toml"}, {"CORVEXA_CONFIG_PATH", "/b.toml"}};
    EXPECT_EQ(default_config_path(), stdfs::path("/a.toml"));
    EXPECT_EQ(config_path_override(), stdfs::path("/b.toml"));
  }
}

TEST(ConfigPaths, ManagedModeIsReadAfreshEachTime) {
  struct Case {
    std::optional<std::string_view> value;
    bool managed;
  };
  // The variable changes between rounds of one process and the answer follows, so the mode must
  // not be cached. The whole trimmed word has to match: "managed!" is not managed, and neither is
  // an empty value.
  for (const Case& c : {Case{std::nullopt, false}, Case{"managed", true}, Case{" MANAGED\n", true},
                        Case{"mutable", false}, Case{"managed!", false}, Case{"", false}}) {
    ScopedEnv env{{kConfigModeVar, c.value}};
    EXPECT_EQ(config_mode(), c.managed) << c.value.value_or("<unset>");
  }
  EXPECT_EQ(config_mode_name(true), "managed");
  EXPECT_EQ(config_mode_name(false), "mutable");
}

}  // namespace
}  // namespace corvexa::kernel
