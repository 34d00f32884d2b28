/*
 * Exercises how the `include` list of a TOML document is resolved: merge order, allowed paths,
 * failures, cycles and the limits on depth, file count and bytes. The file-based cases mostly
 * write a small tree into a temporary folder and go through resolve(), which parses the root file,
 * seeds the visit record with it and merges the includes into the document in place. Results are
 * compared as dumped text with an expected document that went through the same parser and dump.
 * The closing cases call the path helpers and deep_merge_toml directly, without files.
 */
#include "kernel/config/config_includes.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/toml/to_value.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/toml_test_util.h"
#include "support/write_file.h"

namespace corvexa::kernel {
namespace {

namespace stdfs = std::filesystem;
using serde::Value;
using testing::dump;
using testing::TempDir;
using testing::write_file;

// Reads `config` and resolves its includes as the loader does; answers the
// merged document or the resolution's error text.
std::expected<Value, std::string> resolve(const stdfs::path& config) {
  // The root file itself has to be readable and valid here; only a failure among its includes
  // comes back as the error text.
  Value document = core::toml::parse_to_value(core::read_file(config).value()).value();
  // Seeding the record with the root file is what lets an include that names config.toml itself be
  // recognised as a cycle.
  IncludeVisits visits = include_visits_from(config);
  // The root counts as depth 0. The call changes `document` in place, so the merged result is the
  // argument and not the return value.
  if (auto resolved = resolve_config_includes(document, include_base_dir(config), visits, 0); !resolved) {
    return std::unexpected(resolved.error());
  }
  return document;
}

Value toml(std::string_view text) { return core::toml::parse_to_value(text).value(); }

TEST(ConfigIncludes, LaterIncludesWinAndTheFileItselfWinsOverAll) {
  TempDir dir;
  write_file(dir / "a.toml", "log_level = \"a\"\n[memory]\ndecay_rate = 0.5\n");
  write_file(dir / "b.toml", "log_level = \"b\"\nallowed_mount_roots = [\"/x\", \"/y\"]\n");
  write_file(dir / "config.toml",
             "include = [\"a.toml\", \"b.toml\"]\nallowed_mount_roots = [\"/z\"]\n[memory]\npool_size = 3\n");
  // b.toml comes later than a.toml, so its log_level "b" stands. The memory table joins decay_rate
  // from a.toml with pool_size from the root, while the array ["/z"] replaces ["/x", "/y"] instead
  // of being appended to it.
  EXPECT_EQ(dump(resolve(dir / "config.toml").value()),
            dump(toml("log_level = \"b\"\nmemory = { decay_rate = 0.5, pool_size = 3 }\n"
                      "allowed_mount_roots = [\"/z\"]\n")));

  write_file(dir / "config.toml", "include = [\"a.toml\", \"b.toml\"]\nlog_level = \"root\"\n");
  const Value merged = resolve(dir / "config.toml").value();
  EXPECT_EQ(dump(*serde::find(merged.as_map(), "log_level")), "\"root\"");
  // The merge consumes the `include` key; left in place, it would reach the later stages as an
  // ordinary field.
  EXPECT_EQ(serde::find(merged.as_map(), "include"), nullptr);
}

TEST(ConfigIncludes, NestedIncludesAreRelativeToTheirOwnFileAndLoseToIt) {
  TempDir dir;
  write_file(dir / "conf" / "leaf.toml", "k = \"leaf\"\nleaf_only = 1\n");
  write_file(dir / "conf" / "mid.toml", "include = [\"leaf.toml\"]\nk = \"mid\"\n");
  write_file(dir / "config.toml", "include = [\"conf/mid.toml\"]\n");
  // mid.toml names leaf.toml without "conf/", so the entry has to be looked up beside mid.toml and
  // not beside the root. The nearer file wins for k, and leaf_only still travels up through both
  // levels.
  EXPECT_EQ(dump(resolve(dir / "config.toml").value()), dump(toml("k = \"mid\"\nleaf_only = 1\n")));
}

TEST(ConfigIncludes, RefusesPathsThatLeaveTheFolder) {
  TempDir dir;
  write_file(dir / "outside.toml", "x = 1\n");
  write_file(dir / "conf" / "inner.toml", "y = 1\n");
  // Both links have harmless-looking names and differ only in where they lead: link.toml to a file
  // above conf, inside-link.toml to a sibling. The decision therefore has to be made on the
  // resolved path.
  stdfs::create_symlink(dir / "outside.toml", dir / "conf" / "link.toml");
  stdfs::create_symlink(dir / "conf" / "inner.toml", dir / "conf" / "inside-link.toml");
  struct Case {
    std::string entry;
    std::string error;
  };
  // The first three entries are refused by their text alone: no folder "sub" exists, yet the third
  // is reported as non-relative and not as unresolvable. The link is refused by where it leads,
  // and the last entry because the root is already being visited.
  for (const Case& c : {
           Case{"../outside.toml", "Config include rejects non-relative path: ../outside.toml"},
           Case{"/etc/hostname", "Config include rejects non-relative path: /etc/hostname"},
           Case{"sub/../../outside.toml", "Config include rejects non-relative path: sub/../../outside.toml"},
           Case{"link.toml", "Config include 'link.toml' escapes config directory"},
           Case{"config.toml", "Circular config include detected: config.toml"},
       }) {
    SCOPED_TRACE(c.entry);
    // inner.toml is valid and stands first, so the case also shows that one bad entry fails the
    // whole list.
    write_file(dir / "conf" / "config.toml", fmt::format("include = [\"inner.toml\", \"{}\"]\nz = 1\n", c.entry));
    EXPECT_EQ(resolve(dir / "conf" / "config.toml").error(), c.error);
  }
  // A link that stays inside the folder is followed.
  write_file(dir / "conf" / "config.toml", "include = [\"inside-link.toml\"]\n");
  EXPECT_EQ(dump(resolve(dir / "conf" / "config.toml").value()), dump(toml("y = 1\n")));
}

TEST(ConfigIncludes, ReportsMissingUnreadableAndInvalidFilesByEntry) {
  TempDir dir;
  // The string is never closed, so the parser stops on the very line that holds the key value.
  write_file(dir / "bad.toml", "api_key = \"sk-live-secret\n");
  stdfs::create_directory(dir / "folder.toml");
  write_file(dir / "config.toml", "include = [\"missing.toml\"]\n");
  EXPECT_TRUE(resolve(dir / "config.toml").error().starts_with("Config include 'missing.toml' cannot be resolved: "));
  write_file(dir / "config.toml", "include = [\"bad.toml\"]\n");
  const std::string unparsable = resolve(dir / "config.toml").error();
  EXPECT_TRUE(unparsable.starts_with("Failed to parse config include 'bad.toml': TOML parse error at line 1, column "))
      << unparsable;
  // Parser messages often quote the offending line. The error here may give its position but must
  // not carry any of the value, since such texts end up in logs.
  EXPECT_EQ(unparsable.find("sk-live"), std::string::npos) << unparsable;
  // A folder exists and so passes path resolution; it fails one step later, at the read, and gets
  // the other message.
  write_file(dir / "config.toml", "include = [\"folder.toml\"]\n");
  EXPECT_TRUE(resolve(dir / "config.toml").error().starts_with("Failed to read config include 'folder.toml': "));
  // One byte over the per-file limit. The content is a single TOML comment, so nothing but its
  // size can be the cause of the refusal.
  write_file(dir / "big.toml", std::string(kMaxConfigFileBytes + 1, '#'));
  write_file(dir / "config.toml", "include = [\"big.toml\"]\n");
  EXPECT_TRUE(resolve(dir / "config.toml").error().starts_with("Failed to read config include 'big.toml': "));
}

TEST(ConfigIncludes, AFailureLeavesTheDocumentAsItWas) {
  TempDir dir;
  write_file(dir / "good.toml", "x = 1\n");
  // good.toml can be merged before missing.toml fails. A resolver that worked directly on the
  // document would leave x = 1 behind or lose the include list; the comparison with the untouched
  // copy rules both out.
  const Value original = toml("include = [\"good.toml\", \"missing.toml\"]\ny = 2\n");
  Value document = original;
  IncludeVisits visits = include_visits_from(dir / "config.toml");
  EXPECT_FALSE(resolve_config_includes(document, dir.path(), visits, 0).has_value());
  EXPECT_EQ(document, original);
}

TEST(ConfigIncludes, ACycleIsRefusedButADiamondIsAccepted) {
  TempDir dir;
  write_file(dir / "a.toml", "include = [\"b.toml\"]\n");
  write_file(dir / "b.toml", "include = [\"a.toml\"]\n");
  write_file(dir / "config.toml", "include = [\"a.toml\"]\n");
  // The walk goes config.toml, a.toml, b.toml, a.toml. It is stopped at the second a.toml, so the
  // message names that file and not the root.
  EXPECT_EQ(resolve(dir / "config.toml").error(), "Circular config include detected: a.toml");

  // From here c.toml is reached through both a.toml and b.toml. It is not its own ancestor, so the
  // repeat is no cycle.
  write_file(dir / "c.toml", "[section]\nc = 1\n");
  write_file(dir / "a.toml", "include = [\"c.toml\"]\n[section]\na = 1\n");
  write_file(dir / "b.toml", "include = [\"c.toml\"]\n[section]\nb = 1\n");
  write_file(dir / "config.toml", "include = [\"a.toml\", \"b.toml\"]\n");
  testing::LogCapture log;
  EXPECT_EQ(dump(resolve(dir / "config.toml").value()), dump(toml("[section]\nc = 1\na = 1\nb = 1\n")));
  // The shared file is loaded once for each path that leads to it, so it also counts twice towards
  // the limits on files and bytes.
  EXPECT_EQ(log.count("Loading config include include=c.toml"), 2u);
}

// Writes a chain config.toml -> i1.toml -> ... -> i<length>.toml.
void write_chain(const TempDir& dir, int length) {
  write_file(dir / "config.toml", "include = [\"i1.toml\"]\n");
  for (int i = 1; i <= length; ++i) {
    // The last file gets no include line, which ends the chain. Each file adds a key of its own,
    // so the size of the merged table tells how many files were reached.
    const std::string next = i < length ? fmt::format("include = [\"i{}.toml\"]\n", i + 1) : "";
    write_file(dir / fmt::format("i{}.toml", i), fmt::format("{}level{} = {}\n", next, i, i));
  }
}

TEST(ConfigIncludes, NestingIsBoundedAtTenLevels) {
  TempDir dir;
  write_chain(dir, kMaxIncludeDepth);
  // A chain of exactly the maximum length still resolves and leaves level1 to level10, with no
  // `include` key to add to the count.
  EXPECT_EQ(resolve(dir / "config.toml").value().as_map().size(), kMaxIncludeDepth);
  // One more file rewrites i10.toml to include i11.toml, and that single extra level is refused.
  write_chain(dir, kMaxIncludeDepth + 1);
  EXPECT_EQ(resolve(dir / "config.toml").error(), "Config include depth exceeded maximum of 10");
}

TEST(ConfigIncludes, TheNumberOfFilesReadIsBounded) {
  TempDir dir;
  // Each level includes the next one twice: 2 + 4 + 8 + ... reads, which the
  // count limit stops long before the depth limit would.
  write_file(dir / "config.toml", "include = [\"l1.toml\", \"l1.toml\"]\n");
  // l10.toml, the deepest file, is still within ten levels. Without a count limit the tree would
  // cost 2 + 4 + ... + 1024 = 2046 reads although only eleven files exist.
  for (int i = 1; i <= 9; ++i) {
    write_file(dir / fmt::format("l{}.toml", i), fmt::format("include = [\"l{0}.toml\", \"l{0}.toml\"]\n", i + 1));
  }
  write_file(dir / "l10.toml", "x = 1\n");
  EXPECT_TRUE(resolve(dir / "config.toml").error().starts_with("Config include count exceeded maximum of 64"));

  std::string many = "include = [";
  // The `<=` gives one entry more than allowed. x.toml is never written, yet the error is about
  // the count, so the length of the list is checked before its first entry is looked up.
  for (std::size_t i = 0; i <= kMaxIncludeFiles; ++i) many += "\"x.toml\", ";
  write_file(dir / "config.toml", many + "]\n");
  EXPECT_TRUE(resolve(dir / "config.toml").error().starts_with("Config include count exceeded maximum of 64"));
}

TEST(ConfigIncludes, TheBytesReadAreBoundedAcrossFiles) {
  TempDir dir;
  // Each file is under the per-file limit; together they pass the total.
  const std::size_t files = kMaxIncludeBytes / (kMaxConfigFileBytes - 1) + 1;
  // With its newline each file is kMaxConfigFileBytes - 1 bytes, one under its own limit. To see
  // the file count in small numbers, take a total of 10 and files of 3 bytes: 10 / 3 + 1 = 4,
  // where three files (9 bytes) fit and the fourth (12) does not.
  const std::string filler = std::string(kMaxConfigFileBytes - 2, '#') + "\n";
  std::string include = "include = [";
  for (std::size_t i = 0; i < files; ++i) {
    write_file(dir / fmt::format("f{}.toml", i), filler);
    include += fmt::format("\"f{}.toml\", ", i);
  }
  write_file(dir / "config.toml", include + "]\n");
  const std::string error = resolve(dir / "config.toml").error();
  // The files are read in list order, so the last one, with index files - 1, has to be the one
  // that crosses the total.
  EXPECT_TRUE(error.starts_with(fmt::format("Failed to read config include 'f{}.toml': ", files - 1))) << error;
}

TEST(ConfigIncludes, IncludeListsWithoutStringsChangeNothing) {
  // An empty list, a list without strings and a bare string all count as no includes. The
  // `include` key then stays in the document, and the base folder is never needed, which is why a
  // nonexistent one will do.
  for (std::string_view text : {"include = []\nx = 1\n", "include = [1, 2]\nx = 1\n", "include = \"a.toml\"\nx = 1\n"}) {
    SCOPED_TRACE(text);
    Value document = toml(text);
    IncludeVisits visits;
    ASSERT_TRUE(resolve_config_includes(document, "/nonexistent", visits, 0).has_value());
    EXPECT_EQ(document, toml(text));
  }
}

// A bare file name has an empty parent path, which cannot be used as a folder, so it has to become
// ".". A file directly under the root keeps "/".
TEST(ConfigIncludes, TheBaseFolderOfABareFileNameIsTheWorkingFolder) {
  EXPECT_EQ(include_base_dir("config.toml"), stdfs::path("."));
  EXPECT_EQ(include_base_dir(""), stdfs::path("."));
  EXPECT_EQ(include_base_dir("conf/config.toml"), stdfs::path("conf"));
  EXPECT_EQ(include_base_dir("/config.toml"), stdfs::path("/"));
}

TEST(ConfigIncludes, PlainlyRelativePaths) {
  // The check looks at whole path components: "..x.toml" merely starts with two dots and passes,
  // as do "." components.
  for (std::string_view plain : {"x.toml", "./x.toml", "a/b.toml", "a/./b.toml", "..x.toml"}) {
    EXPECT_FALSE(include_is_not_plainly_relative(plain)) << plain;
  }
  // A ".." component is refused wherever it stands, even in "a/..", which would not leave the
  // folder.
  for (std::string_view not_plain : {"/etc/x.toml", "../x.toml", "a/../b.toml", "a/.."}) {
    EXPECT_TRUE(include_is_not_plainly_relative(not_plain)) << not_plain;
  }
}

TEST(DeepMergeToml, TablesMergeAndEverythingElseIsReplaced) {
  struct Case {
    std::string_view base, overlay, merged;
  };
  // Merging goes deeper only where both sides hold a table. If just one side does, the overlay's
  // value replaces the base's in either direction, and arrays are replaced as a whole. Keys that
  // the overlay does not mention survive.
  for (const Case& c : {
           Case{"a = 1\nb = 2\n", "b = 3\nc = 4\n", "a = 1\nb = 3\nc = 4\n"},
           Case{"[t]\nx = 1\n", "[t]\ny = 2\n", "[t]\nx = 1\ny = 2\n"},
           Case{"arr = [1, 2]\n", "arr = [3]\n", "arr = [3]\n"},
           Case{"t = 1\n", "[t]\nx = 1\n", "[t]\nx = 1\n"},
           Case{"[t]\nx = 1\n", "t = 1\n", "t = 1\n"},
       }) {
    SCOPED_TRACE(c.overlay);
    Value base = toml(c.base);
    deep_merge_toml(base, toml(c.overlay));
    EXPECT_EQ(dump(base), dump(toml(c.merged)));
  }
}

}  // namespace
}  // namespace corvexa::kernel
