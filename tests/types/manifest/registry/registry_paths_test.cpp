// The agent-types folder of a registry checkout: which folder is served, and
// the once-per-episode warning (legacy folder) and error (no folder) logged
// while a checkout changes.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/fs.h"
#include "core/log.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "types/manifest/registry/registry_paths.h"

namespace corvexa::types {
namespace {

namespace fs = std::filesystem;

// Only the opening words of each report, enough to count them; the tests that check the whole line
// spell it out.
constexpr std::string_view kLegacyWarning =
    "registry checkout still serves the legacy 'agents/' directory name; the canonical name is 'radur-types/'";
constexpr std::string_view kMissingError = "registry checkout has neither 'radur-types/' nor legacy 'agents/'";

std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  // The search goes on one character after each hit, so it always moves forward and ends.
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// A fresh checkout (so no earlier report is remembered for it) with logging
// sent to a file; warnings() and errors() count the reports logged since the
// test began.
class Checkout : public ::testing::Test {
 protected:
  // Reads the log anew on each call, so the counts below include whatever was logged just before.
  std::string logged() { return log_.text(); }
  std::size_t warnings() { return occurrences(logged(), kLegacyWarning); }
  std::size_t errors() { return occurrences(logged(), kMissingError); }

  void make(std::string_view name) { fs::create_directories(checkout_ / name); }
  // Removes the folder with its contents, and is no error if there is none.
  void remove(std::string_view name) { fs::remove_all(checkout_ / name); }
  std::optional<fs::path> resolve() { return resolve_radur_types_dir(checkout_.path()); }

  // Must stay declared before the two paths, because members are initialised in this order and
  // both are built from it.
  corvexa::testing::TempDir checkout_;
  fs::path canonical_ = checkout_ / "radur-types";
  fs::path legacy_ = checkout_ / "agents";

 private:
  corvexa::testing::LogCapture log_;
};

TEST_F(Checkout, LegacyFolderIsServedAndWarnedAboutOnce) {
  make("agents");
  // Every call has to return the folder; only the report is held back after the first one.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(resolve(), legacy_);
  const std::string text = logged();
  EXPECT_EQ(occurrences(text, kLegacyWarning), 1u);
  // The full line is matched from the level to the line end, so the folder's path must be the last
  // field and nothing may follow it.
  EXPECT_NE(text.find(" warning registry checkout still serves the legacy 'agents/' directory name; the canonical "
                      "name is 'radur-types/' — this fallback exists for the registry's in-progress rename and "
                      "will keep working until it completes path=" +
                      legacy_.string() + "\n"),
            std::string::npos)
      << text;
}

TEST_F(Checkout, CanonicalFolderWinsSilently) {
  make("radur-types");
  make("agents");
  // With both folders present the main name is chosen, and the legacy one beside it is not worth a
  // warning.
  EXPECT_EQ(resolve(), canonical_);
  EXPECT_EQ(logged(), "");
}

TEST_F(Checkout, PlainFileWithTheCanonicalNameIsNotAFolder) {
  // Something exists at the main path but is not a folder. A check for mere existence would serve
  // it, so the resolver has to ask for a directory.
  ASSERT_TRUE(core::atomic_write(canonical_, "x").has_value());
  make("agents");
  EXPECT_EQ(resolve(), legacy_);
  EXPECT_EQ(warnings(), 1u);
}

// Finding the main folder forgets the earlier warning, so a later fall back to the legacy name is
// a new episode and is reported again, which makes two.
TEST_F(Checkout, CanonicalFolderEndsTheLegacyEpisode) {
  make("agents");
  resolve();
  make("radur-types");
  EXPECT_EQ(resolve(), canonical_);
  remove("radur-types");
  EXPECT_EQ(resolve(), legacy_);
  EXPECT_EQ(warnings(), 2u);
}

TEST_F(Checkout, MissingFoldersAreReportedOncePerEpisode) {
  // With neither folder there is no path to return. The second call gives the same answer but must
  // not log the error again.
  EXPECT_EQ(resolve(), std::nullopt);
  EXPECT_EQ(resolve(), std::nullopt);
  const std::string text = logged();
  EXPECT_EQ(occurrences(text, kMissingError), 1u);
  const std::string checkout = checkout_.path().string();
  // The line names the checkout twice and both paths that were tried, all as they were passed in.
  EXPECT_NE(text.find(" error registry checkout has neither 'radur-types/' nor legacy 'agents/' — no agent types "
                      "are available from this checkout, and hands declaring `base = \"<template>\"` will not "
                      "resolve. This is not necessarily an empty registry: verify the sync actually ran and "
                      "populated " +
                      checkout + ", or re-run `corvexa init` to re-sync it registry_cache=" + checkout +
                      " tried_canonical=" + canonical_.string() + " tried_legacy=" + legacy_.string() + "\n"),
            std::string::npos)
      << text;

  // Serving any folder ends the missing episode. When it disappears again the error is logged a
  // second time, so the count below goes from one to two.
  make("agents");
  EXPECT_EQ(resolve(), legacy_);
  EXPECT_EQ(warnings(), 1u);
  remove("agents");
  EXPECT_EQ(resolve(), std::nullopt);
  EXPECT_EQ(errors(), 2u);
}

// The opposite does not hold: a spell without any folder leaves the legacy warning remembered.
// Legacy, missing, missing, legacy therefore gives one warning and one error.
TEST_F(Checkout, LegacyWarningOutlivesAMissingEpisode) {
  make("agents");
  resolve();
  remove("agents");
  resolve();
  resolve();
  make("agents");
  EXPECT_EQ(resolve(), legacy_);
  const std::string text = logged();
  EXPECT_EQ(occurrences(text, kLegacyWarning), 1u);
  EXPECT_EQ(occurrences(text, kMissingError), 1u);
}

TEST_F(Checkout, ClearedMissingReportIsLoggedAgain) {
  resolve();
  // Forgets the report for this checkout by hand. Without this call the second resolve would be
  // silent, as nothing on disk has changed.
  clear_missing_report(checkout_.path());
  resolve();
  EXPECT_EQ(errors(), 2u);
}

TEST_F(Checkout, CheckoutsAreToldApartByTheirPathAsGiven) {
  make("agents");
  const fs::path absolute = checkout_.path();
  // The same folder seen from the current directory, used as a second spelling of the path.
  const fs::path relative = fs::relative(absolute);
  ASSERT_TRUE(relative.is_relative());
  // The three spellings differ only in trailing slashes and a dot, which do not make a new
  // checkout, so together they log a single warning.
  resolve_radur_types_dir(absolute);
  resolve_radur_types_dir(absolute.string() + "/");
  resolve_radur_types_dir(absolute.string() + "//./");
  EXPECT_EQ(warnings(), 1u);
  // The relative path is not turned into an absolute one. The result stays relative, and the
  // checkout counts as another one with a warning of its own, hence two.
  EXPECT_EQ(resolve_radur_types_dir(relative), relative / "agents");
  EXPECT_EQ(warnings(), 2u);
}

}  // namespace
}  // namespace corvexa::types
