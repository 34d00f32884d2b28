/*
 * Covers how the connection choice is kept in desktop.toml and what the page offering that choice
 * must contain. Saving replaces the file with a single [connection] table; reading gives the
 * stored mode and optional address back, or nothing when no usable mode is found. The page is
 * checked as plain text, without running its script.
 */
#include "desktop/connection_preference.h"

#include <gtest/gtest.h>

#include "core/fs.h"
#include "desktop/connection_page.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::desktop {
namespace {

TEST(ConnectionPreference, SavesOnlyTheConnectionTable) {
  testing::TempDir home;
  testing::write_file(home / "desktop.toml", "[other]\nx = 1\n");
  save_preference(home.path(), {"local", std::nullopt});
  // The [other] table written beforehand is gone, and an absent address leaves out its key instead
  // of writing an empty one.
  EXPECT_EQ(*core::read_file(home / "desktop.toml"), "[connection]\nmode = \"local\"\n");
  save_preference(home.path(), {"remote", "https://a.example"});
  EXPECT_EQ(read_preference(home.path()), (ConnectionPreference{"remote", "https://a.example"}));
}

TEST(ConnectionPreference, ReadsNothingFromAnUnusableFile) {
  testing::TempDir home;
  EXPECT_EQ(read_preference(home.path()), std::nullopt);  // missing
  // A string mode inside [connection] is what makes a file usable. Its spelling is not judged:
  // "Remote" comes back with its capital, and unrelated keys are ignored.
  const std::pair<const char*, std::optional<ConnectionPreference>> cases[] = {
      {"[connection]\nserver_url = \"https://x\"\n", std::nullopt},  // no mode
      {"[connection]\nmode = 1\n", std::nullopt},
      {"[connection\n", std::nullopt},
      {"[other]\nmode = \"remote\"\n", std::nullopt},
      {"top = 1\n[connection]\nmode = \"Remote\"\nextra = true\n", ConnectionPreference{"Remote", std::nullopt}},
  };
  for (const auto& [text, want] : cases) {
    testing::write_file(home / "desktop.toml", text);
    EXPECT_EQ(read_preference(home.path()), want) << text;
  }
}

TEST(ConnectionPage, CarriesItsControlsAndCallsOnlyTheBridge) {
  const std::string_view page = connection_html();
  for (const char* id : {"id=\"lang\"", "id=\"url-input\"", "id=\"btn-test\"", "id=\"btn-connect\"",
                         "id=\"btn-local\"", "id=\"remember\" type=\"checkbox\" checked", "id=\"btn-reset\"",
                         "id=\"status\"", "radur-ostrel-lang", "window.__CORVEXA__", "8000"}) {
    EXPECT_NE(page.find(id), std::string_view::npos) << id;
  }
  // The page must not make requests by itself; a direct fetch call in its text fails here.
  EXPECT_EQ(page.find("fetch("), std::string_view::npos);
}

}  // namespace
}  // namespace corvexa::desktop
