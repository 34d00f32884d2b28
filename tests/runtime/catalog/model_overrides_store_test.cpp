// The overrides store: its file after concurrent sets and removals, the file
// read at boot, and the entry put back when a save fails.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "core/serde/serde.h"
#include "runtime/catalog/model_overrides_store.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::catalog;
namespace {

using types::ModelOverrides;
using types::ModelOverridesMap;

ModelOverrides temperature(float t) {
  ModelOverrides o;
  o.temperature = t;
  return o;
}

// A missing file reads as an empty map, so a store that has deleted its file compares equal to an
// empty one. Text that does not parse is recorded as a failure but still yields an empty map, so
// the caller's comparison runs as well.
ModelOverridesMap on_disk(const std::filesystem::path& file) {
  auto text = core::read_file(file);
  if (!text) return {};
  auto map = serde::from_json<ModelOverridesMap>(*text);
  EXPECT_TRUE(map) << map.error().display();
  return map.value_or(ModelOverridesMap{});
}

TEST(ModelOverridesStore, FileHoldsTheLastMapAfterConcurrentChanges) {
  testing::TempDir home;
  // The store's file lies under data, and a save fails when that folder is gone, so the folder has
  // to exist before the first set.
  std::filesystem::create_directories(home.path() / "data");
  const auto file = ModelOverridesStore::file_in(home.path());
  ModelOverridesStore store(file);
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Only five keys are shared by eight threads, so they collide all the time: thread 0 in
        // round 2 removes p:m2, the key that thread 1 sets in round 1.
        const std::string key = "p:m" + std::to_string((t + i) % 5);
        // Thirteen of the forty rounds remove (i = 2, 5, ... 38). The key may already be gone by
        // then, and removing it must still succeed.
        if (i % 3 == 2) {
          EXPECT_TRUE(store.remove(key));
        } else {
          // The value tells which thread and round wrote it: thread 3 in round 7 stores 307. Whole
          // numbers this small are exact in a float, so the later comparisons can use equality.
          EXPECT_TRUE(store.set(key, temperature(static_cast<float>(t * 100 + i))));
        }
      }
      // Each thread leaves one entry of its own.
      EXPECT_TRUE(store.set("own:" + std::to_string(t), temperature(0.5f)));
    });
  }
  for (auto& thread : threads) thread.join();
  const ModelOverridesMap final_map = *store.snapshot();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(final_map.contains("own:" + std::to_string(t)));
  // An older map written over a newer one would show here as a difference, because the file must
  // match the state left after the last change.
  EXPECT_EQ(on_disk(file), final_map);
  // Read back at boot.
  ModelOverridesStore again(file);
  // The second store shares nothing with the first but the file, so equal maps show that the
  // temperatures survive both writing and parsing.
  again.load();
  EXPECT_EQ(*again.snapshot(), final_map);
}

TEST(ModelOverridesStore, FileFormAndRemovalWhenEmpty) {
  testing::TempDir home;
  std::filesystem::create_directories(home.path() / "data");
  const auto file = ModelOverridesStore::file_in(home.path());
  ModelOverridesStore store(file);
  auto stored = store.set("openrouter:meta/llama-3", temperature(0.7f));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, temperature(0.7f));
  // The exact text fixes the form of the file: two-space indents, fields that are unset left out,
  // no newline at the end, and 0.7f written as 0.7 without the digits that widening to a double
  // would add.
  EXPECT_EQ(core::read_file(file).value_or(""), "{\n  \"openrouter:meta/llama-3\": {\n    \"temperature\": 0.7\n  }\n}");
  ModelOverrides top_p;
  top_p.top_p = 0.9f;
  ASSERT_TRUE(store.set("openrouter:meta/llama-3", top_p));
  EXPECT_EQ(store.get("openrouter:meta/llama-3"), top_p);  // a whole record, not a patch
  // Setting a record with no field set works as a removal: the call succeeds, yet the optional
  // inside is empty. It was the last entry, so the file goes too.
  auto cleared = store.set("openrouter:meta/llama-3", ModelOverrides{});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(store.remove("absent:key"));
}

TEST(ModelOverridesStore, FailedSavePutsThePreviousEntryBack) {
  testing::TempDir home;
  std::filesystem::create_directories(home.path() / "data");
  const auto file = ModelOverridesStore::file_in(home.path());
  ModelOverridesStore store(file);
  ASSERT_TRUE(store.set("a:b", temperature(0.1f)));
  ASSERT_TRUE(store.set("c:d", temperature(0.3f)));
  std::filesystem::remove_all(home.path() / "data");  // the next write cannot land
  testing::LogCapture log(core::log::Level::Warn);
  auto failed = store.set("a:b", temperature(0.9f));
  ASSERT_FALSE(failed);
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(failed.error().rfind("Failed to write model overrides file: ", 0), 0u) << failed.error();
  EXPECT_EQ(store.get("a:b"), temperature(0.1f));
  // This key had no earlier entry, so undoing the set must erase it and not leave a default record
  // behind.
  EXPECT_FALSE(store.set("new:key", temperature(0.2f)));
  EXPECT_EQ(store.get("new:key"), std::nullopt);
  EXPECT_FALSE(store.remove("a:b"));
  EXPECT_EQ(store.get("a:b"), temperature(0.1f));
  // Three changes failed above, the two sets and the removal, and each logs one warning.
  EXPECT_EQ(log.count("Failed to persist model overrides: "), 3u);
}

TEST(ModelOverridesStore, BootReadIgnoresBadFiles) {
  testing::TempDir home;
  std::filesystem::create_directories(home.path() / "data");
  const auto file = ModelOverridesStore::file_in(home.path());
  ModelOverridesStore store(file);
  testing::LogCapture log(core::log::Level::Warn);
  store.load();  // missing: silent
  EXPECT_TRUE(store.snapshot()->empty());
  // This is valid JSON, but a fractional max_tokens does not fit the field, so the text counts as
  // a parse failure and no part of it is kept.
  ASSERT_TRUE(core::atomic_write(file, R"({"a:b": {"max_tokens": 2.5}})", core::FileMode::Normal));
  store.load();
  EXPECT_TRUE(store.snapshot()->empty());
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);  // unreadable as a file
  store.load();
  // One warning of each kind also shows that the missing file added none.
  EXPECT_EQ(log.count(std::string(kOverridesParseFailed)), 1u);
  EXPECT_EQ(log.count(std::string(kOverridesReadFailed)), 1u);
}

}  // namespace
}  // namespace corvexa::runtime
