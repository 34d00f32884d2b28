/*
 * Checks the report on where a configuration came from: its checksum, the includes behind it, its
 * latest change and whether it may be written. Files are written into a temporary folder and
 * hashed independently with core::sha256_hex for comparison. The closing test covers
 * load_raw_config_toml, which hands out the file as written, without the loader's upgrade or
 * includes.
 */
#include "kernel/config/config_provenance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/serde/serde.h"
#include "kernel/config/config_loader.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::kernel {
namespace {

namespace stdfs = std::filesystem;
using serde::Value;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

class ConfigProvenanceTest : public ::testing::Test {
 protected:
  stdfs::path config() const { return dir_ / "config.toml"; }

  TempDir dir_;
  ScopedEnv env_{{kConfigModeVar, std::nullopt}};
};

TEST_F(ConfigProvenanceTest, AFileWithoutIncludesIsHashedAlone) {
  const std::string text = "log_level = \"info\"\n";
  write_file(config(), text);
  const ConfigProvenance p = config_provenance(config());
  // Without includes the digest covers the bytes of the file itself, not a manifest, so it equals
  // what sha256sum prints for that file.
  EXPECT_EQ(p.checksum, "sha256:" + core::sha256_hex(text));
  EXPECT_TRUE(p.includes.empty());
  EXPECT_EQ(p.source, config().string());
  EXPECT_EQ(p.mode, "mutable");
  EXPECT_TRUE(p.writable);
  EXPECT_TRUE(p.modified_at.has_value());
}

TEST_F(ConfigProvenanceTest, IncludesAreListedOnceAndHashedAsASha256sumManifest) {
  // "./inc.toml" is a second spelling of the first entry and must not be listed again. The missing
  // file and the path that leaves the folder are passed over, and the entries after them still
  // count.
  const std::string root = "include = [\"inc.toml\", \"./inc.toml\", \"missing.toml\", \"../x.toml\", \"sub/b.toml\"]\n";
  write_file(config(), root);
  write_file(dir_ / "inc.toml", "a = 1\n");
  write_file(dir_ / "sub" / "b.toml", "include = [\"c.toml\"]\n");
  write_file(dir_ / "sub" / "c.toml", "c = 1\n");
  const ConfigProvenance p = config_provenance(config());
  // Names are relative to the root file's folder: sub/b.toml includes plain "c.toml", which is
  // listed as sub/c.toml, right after the file that named it.
  EXPECT_EQ(p.includes, (std::vector<std::string>{"inc.toml", "sub/b.toml", "sub/c.toml"}));
  // One line per file as sha256sum prints it: digest, two spaces, name, newline. The root comes
  // first, then the includes in listed order; a change in order or spacing would change the
  // checksum.
  const std::string manifest = fmt::format(
      "{}  config.toml\n{}  inc.toml\n{}  sub/b.toml\n{}  sub/c.toml\n", core::sha256_hex(root),
      core::sha256_hex("a = 1\n"), core::sha256_hex("include = [\"c.toml\"]\n"), core::sha256_hex("c = 1\n"));
  EXPECT_EQ(p.checksum, "sha256:" + core::sha256_hex(manifest));
}

TEST_F(ConfigProvenanceTest, TheLatestModificationTimeIsReported) {
  write_file(config(), "include = [\"inc.toml\"]\n");
  write_file(dir_ / "inc.toml", "a = 1\n");
  using namespace std::chrono;
  // File times run on a clock of their own, so the calendar times have to be converted before they
  // are set.
  const auto at = [](sys_time<nanoseconds> t) { return file_clock::from_sys(t); };
  stdfs::last_write_time(config(), at(sys_days{2025y / 1 / 2} + 3h));
  stdfs::last_write_time(dir_ / "inc.toml", at(sys_days{2025y / 1 / 2} + 4h + 500ms));
  // The include is an hour newer than the root file, so its time is the one reported, in UTC and
  // with the milliseconds kept.
  EXPECT_EQ(config_provenance(config()).modified_at, "2025-01-02T04:00:00.500+00:00");
}

TEST_F(ConfigProvenanceTest, NoFileGivesNullsAndTheJsonFormKeepsItsOrder) {
  ScopedEnv managed{{kConfigModeVar, "managed"}};
  const ConfigProvenance p = config_provenance(config());
  // Absent values are written as null instead of being left out, so readers find the same keys in
  // the same order each time.
  EXPECT_EQ(serde::to_json(p),
            fmt::format(R"({{"mode":"managed","source":"{}","writable":false,"checksum":null,"includes":[],)"
                        R"("modified_at":null}})",
                        config().string()));
}

TEST(RawConfigToml, KeepsTheFileAsWrittenAndFallsBackToAnEmptyTable) {
  TempDir dir;
  testing::LogCapture log;
  // A missing file is an ordinary case and gives an empty table without a log line. The unparsable
  // and unreadable files below give the same table but leave a message each.
  EXPECT_EQ(load_raw_config_toml(dir / "absent.toml"), Value::map());
  EXPECT_EQ(log.count("raw config.toml"), 0u);

  write_file(dir / "bad.toml", "x = = 1\n");
  EXPECT_EQ(load_raw_config_toml(dir / "bad.toml"), Value::map());
  EXPECT_EQ(log.count("failed to parse raw config.toml for skill config injection; falling back to empty table"), 1u);
  stdfs::create_directory(dir / "folder.toml");
  EXPECT_EQ(load_raw_config_toml(dir / "folder.toml"), Value::map());
  EXPECT_EQ(log.count("failed to read raw config.toml for skill config injection; falling back to empty table"), 1u);

  write_file(dir / "config.toml", "include = [\"x.toml\"]\nmystery = 1\n[agents.coder]\nthinking = true\n[api]\napi_key = \"k\"\n");
  const Value raw = load_raw_config_toml(dir / "config.toml");
  // The loader would resolve the include, report the unknown key and move api_key out of [api].
  // Here all four have to remain, and the missing x.toml does no harm because it is not looked up.
  for (std::string_view key : {"include", "mystery", "agents", "api"}) {
    EXPECT_NE(serde::find(raw.as_map(), key), nullptr) << key;
  }
}

}  // namespace
}  // namespace corvexa::kernel
