/*
 * Checks the clean-up of old artifact files against real files whose change times are set by hand.
 * The first test passes a fixed "now" to a single pass and compares both the folder and the report
 * with a table. The second covers the start-up wrapper, which hands its pass to a caller-supplied
 * spawn function; the test stores that pass and runs it later, so it can look at the folder before
 * and after.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "runtime/tools/workspace/artifact_store.h"
#include "support/temp_dir.h"

namespace corvexa::runtime::tools::workspace {
namespace {

using namespace std::chrono_literals;

// Writes `bytes` to `dir`/`name`, last changed `age` before `now`.
void put(const std::filesystem::path& dir, const std::string& name, const std::string& bytes,
         std::chrono::system_clock::time_point now, std::chrono::seconds age) {
  // The temporary stream closes at the end of this statement. The time must be set after that, or
  // the write could move it to the present again.
  std::ofstream(dir / name, std::ios::binary) << bytes;
  const auto when = std::chrono::file_clock::from_sys(now - age);
  std::filesystem::last_write_time(dir / name, when);
}

TEST(ArtifactGc, RemovesOnlyStoreFilesOlderThanTheAge) {
  testing::TempDir dir;
  // Whole seconds keep "exact.bin" at exactly max_age even where the file system stores coarser
  // times than the clock gives.
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::chrono::seconds max_age = 30 * 24h;
  const struct {
    std::string name;
    std::chrono::seconds age;
    bool counted;
    bool removed;
  } cases[] = {
      {"old.bin", max_age + 1s, true, true},
      {"a.bin", max_age + 1s, true, true},           // 5 bytes of name is a candidate
      {".x.tmp", max_age + 1h, true, true},          // a leftover temporary file
      {"exact.bin", max_age, true, false},           // exactly the age is kept
      {"fresh.bin", 1s, true, false},
      {"bin", max_age + 1h, false, false},           // too short to be a store file
      {"notes.txt", max_age + 1h, false, false},     // not the store's
      {"future.bin", -1h, true, false},              // a change time ahead never qualifies
  };
  for (const auto& c : cases) put(dir.path(), c.name, "12345", now, c.age);

  const GcReport report = run_gc_pass(dir.path(), max_age, now);
  std::uint64_t counted = 0, removed = 0;
  for (const auto& c : cases) {
    counted += c.counted;
    removed += c.removed;
    EXPECT_EQ(std::filesystem::exists(dir.path() / c.name), !c.removed) << c.name;
  }
  EXPECT_EQ(report.scanned, counted);
  EXPECT_EQ(report.evicted, removed);
  // Each file holds the 5 bytes "12345", so the three removed files free 15.
  EXPECT_EQ(report.bytes_freed, removed * 5);
  EXPECT_TRUE(report.errors.empty());

  const GcReport missing = run_gc_pass(dir.path() / "absent", max_age, now);
  EXPECT_EQ(missing.scanned, 0u);
  EXPECT_TRUE(missing.errors.empty()) << "a store never written to is no error";
}

TEST(ArtifactGc, StartsOnePassPerProcess) {
  testing::TempDir dir;
  const auto now = std::chrono::system_clock::now();
  put(dir.path(), "old.bin", "x", now, 48h);
  std::vector<std::function<void()>> started;
  const auto spawn = [&started](std::function<void()> pass) { started.push_back(std::move(pass)); };
  EXPECT_TRUE(run_startup_gc_once(dir.path(), 24h, spawn));
  // The second call is refused although the first pass has not run yet, so starting a pass is what
  // counts, not finishing it. An earlier call elsewhere in the same process would make the first
  // expectation fail.
  EXPECT_FALSE(run_startup_gc_once(dir.path(), 24h, spawn));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "old.bin")) << "the pass runs where it is spawned";
  started.front()();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "old.bin"));
}

}  // namespace
}  // namespace corvexa::runtime::tools::workspace
