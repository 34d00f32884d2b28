// The move of an older home's MCP integrations: the template folder becomes
// the catalogue folder, each installed record an `[[mcp_servers]]` entry of
// config.toml made from its template; each stage runs once, as its legacy
// input is moved away, and a broken record or configuration skips only what
// it has to.

#include "runtime/mcp/mcp_migrate.h"

#include <gtest/gtest.h>

#include "core/fs.h"
#include "support/file_probe.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/write_file.h"
#include "types/config/kernel_config.h"

namespace corvexa::runtime::mcp {
namespace {

namespace fs = std::filesystem;

// This template sets no id of its own, so the record's id has to stand in: the test below expects
// "notes" both as the entry's name and as its template_id. The description and the label are there
// to show that neither reaches the entry.
constexpr std::string_view kNotesTemplate = R"(name = "Notes"
description = "kept for the catalogue"
[transport]
type = "stdio"
command = "notes-mcp"
[[required_env]]
name = "NOTES_TOKEN"
label = "Token"
[oauth]
scopes = ["read"]
)";

// The id differs from the file name web.toml under which the tests store it, so a mix-up of the
// entry's name (from the record) with its template_id (from the template) would show.
constexpr std::string_view kWebTemplate = R"(id = "web-v2"
[transport]
type = "http"
url = "https://web.example/mcp"
)";

class McpMigration : public ::testing::Test {
 protected:
  fs::path home() const { return home_.path(); }
  fs::path config() const { return home() / "config.toml"; }
  std::expected<std::optional<std::string>, std::string> migrate() { return migrate_if_needed(home(), config()); }
  // Reads the configuration back through the real parser. A missing file counts as an empty
  // document. A parse failure is reported without ending the test and gives an empty list, so
  // callers must assert the size before they index.
  std::vector<types::McpServerConfigEntry> servers() const {
    auto read = types::kernel_config_from_toml(core::read_file(config()).value_or(""));
    EXPECT_TRUE(read) << read.error().display();
    return read ? read->mcp_servers : std::vector<types::McpServerConfigEntry>{};
  }
  // The one backup of the installed list, or empty.
  std::string backup_name() const {
    // The part of the name after ".bak." is made during the run and can't be predicted, so the
    // file is found by its prefix. With two backups present the first listed one would be
    // returned.
    for (const auto& name : testing::names_in(home())) {
      if (name.starts_with("integrations.toml.bak.")) return name;
    }
    return {};
  }

  // GoogleTest builds a new fixture for each test, so every test starts from an empty home.
  testing::TempDir home_;
};

TEST_F(McpMigration, NothingToDoTouchesNothing) {
  testing::LogCapture log;
  // Comparing with nullopt passes only when the call succeeded and had nothing to report; an error
  // result would not compare equal.
  EXPECT_EQ(migrate(), std::nullopt);
  // An idle run must not even create config.toml or the catalogue folder.
  EXPECT_TRUE(testing::names_in(home()).empty());
  EXPECT_EQ(log.count("MCP migration"), 0u);
}

TEST_F(McpMigration, BothStagesRunOnceAndMakeEntriesFromTheTemplates) {
  testing::write_file(home() / "integrations" / "notes.toml", kNotesTemplate);
  testing::write_file(home() / "integrations" / "web.toml", kWebTemplate);
  // Six records: two usable ones, a disabled one, one without a template, one whose id climbs out
  // of the folder, and a repeat of the first. The path id must be refused although notes.toml does
  // exist.
  testing::write_file(home() / "integrations.toml",
                      "[[installed]]\nid = \"notes\"\nconfig = { region = \"eu\" }\n"
                      "[[installed]]\nid = \"web\"\n"
                      "[[installed]]\nid = \"off\"\nenabled = false\n"
                      "[[installed]]\nid = \"missing\"\n"
                      "[[installed]]\nid = \"../notes\"\n"
                      "[[installed]]\nid = \"notes\"\n");
  // The disabled record gets a template too, so its absence from the entries can't be put down to
  // a missing template.
  testing::write_file(home() / "integrations" / "off.toml", kWebTemplate);

  const auto summary = migrate();
  ASSERT_TRUE(summary) << summary.error();
  const std::string legacy = (home() / "integrations").string();
  const std::string catalog = (home() / "mcp" / "catalog").string();
  // The backup's name is part of the summary expected next, so the test stops here if there is
  // none.
  ASSERT_FALSE(backup_name().empty());
  // The counts cover records, not entries: 4 + 2 accounts for all six records, yet only two
  // entries are written. The disabled record and the repeated id count as synthesized without
  // adding an entry; "missing" and "../notes" are the two skipped.
  EXPECT_EQ(*summary, "renamed " + legacy + " \u2192 " + catalog +
                          "; synthesized 4 mcp_servers entries (skipped 2); backed up " +
                          (home() / "integrations.toml").string() + " \u2192 " + (home() / backup_name()).string());
  EXPECT_FALSE(fs::exists(home() / "integrations"));
  // The template must arrive in the catalogue byte for byte, not parsed and written again.
  EXPECT_EQ(core::read_file(home() / "mcp" / "catalog" / "notes.toml").value_or(""), kNotesTemplate);
  // The configuration the migration creates must be readable and writable by its owner alone.
  EXPECT_EQ(testing::mode_of(config()), 0600u);

  const auto entries = servers();
  ASSERT_EQ(entries.size(), 2u);
  // The arguments, the timeout of 30 and the taint scanning flag are not in the template, so they
  // are defaults. Of the required variable only its name is kept, and the record's own region
  // setting does not appear.
  EXPECT_EQ(types::mcp_entry_json(entries[0]),
            R"({"name":"notes","template_id":"notes","transport":{"type":"stdio","command":"notes-mcp","args":[]},)"
            R"("timeout_secs":30,"env":["NOTES_TOKEN"],"headers":[],"oauth":{"auth_url":null,"token_url":null,)"
            R"("client_id":null,"client_secret_env":null,"scopes":["read"],"user_scopes":[]},"taint_scanning":true})");
  EXPECT_EQ(entries[1].name, "web");
  EXPECT_EQ(entries[1].template_id, "web-v2");
  // Keys come out sorted: "env" before "name".
  const std::string text = core::read_file(config()).value_or("");
  // If "env = " were missing, find would return npos, the largest value, and the comparison would
  // fail as well.
  EXPECT_LT(text.find("env = "), text.find("name = ")) << text;

  // Nothing is left to do.
  EXPECT_EQ(migrate(), std::nullopt);
}

TEST_F(McpMigration, AnEntryOfTheSameNameIsKeptAndABrokenConfigurationSkipsEveryRecord) {
  // A catalogue that already exists keeps the rename stage from running, which is why the summary
  // below starts with the synthesized count.
  testing::write_file(home() / "mcp" / "catalog" / "notes.toml", kNotesTemplate);
  // No transport table, so this template can't be turned into an entry. It lies only in the legacy
  // folder, and the logged path proves that it was looked up there.
  testing::write_file(home() / "integrations" / "bare.toml", "[[required_env]]\nname = \"X\"\n");
  // The catalogue folder exists: the legacy folder stays and is still read.
  const std::string manual = "# mine\n[[mcp_servers]]\nname = \"notes\"\ntimeout_secs = 5\n";
  testing::write_file(config(), manual);
  testing::write_file(home() / "integrations.toml", "[[installed]]\nid = \"notes\"\n[[installed]]\nid = \"bare\"\n");
  // The capture spans both runs of this test, so its counts add up across them.
  testing::LogCapture log;
  auto summary = migrate();
  ASSERT_TRUE(summary) << summary.error();
  // "notes" counts as synthesized although an entry of that name was there already; "bare" is the
  // one skipped.
  EXPECT_TRUE(summary->value().starts_with("synthesized 1 mcp_servers entries (skipped 1); backed up ")) << **summary;
  EXPECT_TRUE(fs::is_directory(home() / "integrations"));
  // Comparing the whole text shows that the comment and the timeout of 5 survive.
  EXPECT_EQ(core::read_file(config()).value_or(""), manual);
  EXPECT_EQ(log.count("migration: could not parse template " + (home() / "integrations" / "bare.toml").string()), 1u);
  EXPECT_EQ(log.count("missing field `transport`"), 1u);

  // Clears the first run's backup, so the home holds none when the second run makes its own.
  fs::remove(home() / backup_name());
  testing::write_file(config(), "not = [valid");
  // A disabled record still goes through the upsert, so both records fail on the broken
  // configuration and the message is expected twice.
  testing::write_file(home() / "integrations.toml",
                      "[[installed]]\nid = \"notes\"\n[[installed]]\nid = \"notes\"\nenabled = false\n");
  summary = migrate();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_TRUE(summary->value().starts_with("synthesized 0 mcp_servers entries (skipped 2)")) << **summary;
  EXPECT_EQ(log.count("migration: could not upsert 'notes': config.toml is not valid TOML: "), 2u);
  // The list is moved away even though every record was skipped, so a later run does not try these
  // records again.
  EXPECT_FALSE(fs::exists(home() / "integrations.toml"));
}

TEST_F(McpMigration, AListThatCannotBeParsedStopsTheMigration) {
  // A record without an id makes the whole list unreadable, unlike a record with a bad id, which
  // is merely skipped.
  testing::write_file(home() / "integrations.toml", "[[installed]]\nenabled = true\n");
  const auto failed = migrate();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("migration: failed to parse " + (home() / "integrations.toml").string()))
      << failed.error();
  // The list stays where it was, so the migration can run again once the list has been corrected.
  EXPECT_TRUE(fs::exists(home() / "integrations.toml"));
}

}  // namespace
}  // namespace corvexa::runtime::mcp
