/*
 * Checks the registry that ties agent names to fixed ids and keeps them in a TOML file under the
 * home folder. Registering and purging write through to disk, which the tests show by loading a
 * second registry from the same folder. A file that fails to parse blocks later writes, while the
 * registry goes on working in memory.
 */
#include "kernel/registry/identity_registry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/fs.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvexa::kernel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read(const fs::path& path) { return core::read_file(path).value_or("<unreadable>"); }

TEST(RadurIdentityRegistry, RecordsPersistsInNameOrderAndReloads) {
  TempDir dir;
  const fs::path home = dir / "home" / "nested";  // created by the first write
  const auto beta = types::RadurId::random();
  const auto alpha = types::RadurId::random();
  {
    // The block ends this registry's life before the reload, so the later one can know the ids
    // only from the file.
    auto registry = RadurIdentityRegistry::load(home);
    EXPECT_EQ(registry.register_if_absent("beta", beta), beta);
    EXPECT_EQ(registry.register_if_absent("alpha", alpha), alpha);
    // A second registration keeps the first id.
    EXPECT_EQ(registry.register_if_absent("beta", types::RadurId::random()), beta);
    // Names are matched with their letter case.
    EXPECT_FALSE(registry.get("Beta"));
  }
  const std::string text = read(home / "radur_identities.toml");
  // Beta was registered first, so finding alpha ahead of it shows that the file is ordered by
  // name.
  EXPECT_LT(text.find("alpha"), text.find("beta")) << text;

  auto again = RadurIdentityRegistry::load(home);
  EXPECT_EQ(again.get("alpha"), alpha);
  EXPECT_EQ(again.get("beta"), beta);
  EXPECT_FALSE(again.purge("nobody"));
  EXPECT_EQ(again.purge("alpha"), alpha);
  // A fresh load sees one entry left, so the purge reached the disk without a call to persist.
  EXPECT_EQ(RadurIdentityRegistry::load(home).list().size(), 1u);
}

TEST(RadurIdentityRegistry, ABrokenFileIsNeverOverwritten) {
  TempDir dir;
  const std::string broken = "agents = [ not toml";
  ASSERT_TRUE(core::atomic_write(dir / "radur_identities.toml", broken));
  testing::LogCapture logs;
  auto registry = RadurIdentityRegistry::load(dir.path());
  EXPECT_EQ(logs.count("radur_identities.toml: failed to load — starting empty (existing file left intact)"), 1u);
  EXPECT_TRUE(registry.list().empty());
  const auto id = types::RadurId::random();
  EXPECT_EQ(registry.register_if_absent("a", id), id);  // kept in memory
  EXPECT_EQ(registry.get("a"), id);
  // Registering above reported no error; the blocked write shows up only in an explicit persist.
  auto written = registry.persist();
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().display().find("persistence blocked after load failure"), std::string::npos);
  EXPECT_EQ(read(dir / "radur_identities.toml"), broken);
}

TEST(RadurIdentityRegistry, ReadsOtherShapesOfTheFile) {
  TempDir dir;
  const auto id = types::RadurId::random();
  // Covers an unrelated top-level key, a quoted name with a blank in it, and a creation time
  // written as a TOML date instead of a string.
  ASSERT_TRUE(core::atomic_write(dir / "radur_identities.toml",
                                 "other = 1\n[agents.\"a b\"]\ncanonical_uuid = \"" + id.to_string() +
                                     "\"\ncreated_at = 2026-01-02T03:04:05Z\n"));
  EXPECT_EQ(RadurIdentityRegistry::load(dir.path()).get("a b"), id);

  // Valid TOML without an agents table counts as an empty registry, not as a load failure, so
  // persist stays allowed.
  ASSERT_TRUE(core::atomic_write(dir / "radur_identities.toml", "something = \"else\"\n"));
  auto empty = RadurIdentityRegistry::load(dir.path());
  EXPECT_TRUE(empty.list().empty());
  EXPECT_TRUE(empty.persist());
}

}  // namespace
}  // namespace corvexa::kernel
