// The manifest as radur.toml text: the lenient and strict readers with their
// error texts, the canonical layout of the writer, and the full-featured
// fixture read, written and read again.

#include "types/manifest/forms/radur_manifest_toml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture.h"

namespace corvexa::types {
namespace {

using testing::read_fixture;

// Stops at a recorded, non-fatal failure and hands back a default manifest, so the caller's
// remaining checks still run. Tests that expect defaults therefore rely on the expectation here to
// tell a refused text from one that read as empty.
RadurManifest read_ok(std::string_view text) {
  auto m = manifest_from_toml_text(text);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().display());
  return m ? std::move(*m) : RadurManifest{};
}

// A failed write gives an empty string, in which every check that a key is absent would pass. The
// expectation recorded here is what makes such a test fail.
std::string write_ok(const RadurManifest& m) {
  auto text = manifest_to_toml_text(m);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message);
  return text ? *text : std::string();
}

// Gives only the inner message, without the position and source excerpt that display() adds. An
// accepted text yields "(no error)", which matches no expected message and so shows up as a
// mismatch.
std::string read_error(std::string_view text) {
  auto m = manifest_from_toml_text(text);
  return m ? "(no error)" : m.error().error.message;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(ManifestTomlRead, EmptyAndForeignKeysGiveTheDefaultManifest) {
  const RadurManifest defaults;
  // Keys are matched by exact spelling and case, so Name and the misspelt sesion_mode count as
  // unknown and are skipped. The whole result is compared with a default manifest, so a value that
  // leaked into any compared field would show.
  for (std::string_view text : {"", "Name = \"x\"\n", "sesion_mode = \"new\"\n",
                                "[future]\nlists = [[1, 2], [\"a\"]]\n[future.deeper]\nx = { y = [] }\n"}) {
    EXPECT_EQ(read_ok(text), defaults) << text;
  }
  // Keys around an unknown table are still read.
  const RadurManifest m = read_ok("name = \"a\"\nzzz = { nested = { list = [1] } }\nenabled = false\n");
  EXPECT_EQ(m.name, "a");
  EXPECT_FALSE(m.enabled);
}

TEST(ManifestTomlRead, LenientKeysTurnAWrongShapeIntoEmptyOrUnset) {
  // A lone string is not promoted to a one-element list; the lenient reader drops it.
  EXPECT_TRUE(read_ok("skills = \"web\"\n").skills.empty());
  // Three wrong shapes, an integer, an inline table and a date, must pass in one document. Only
  // tags is inspected, but read_ok also fails if either of the other two keys makes the reader
  // refuse the text.
  EXPECT_TRUE(read_ok("skills = 5\ntags = { a = 1 }\nchannels = 1979-05-27\n").tags.empty());
  EXPECT_TRUE(read_ok("metadata = 5\n").metadata.empty());
  EXPECT_TRUE(read_ok("tools = [1, 2]\n").tools.empty());
  // For this optional list a wrong shape means unset, while an empty array means set and empty.
  // The two states must stay apart because the writer leaves out the first and writes the second
  // as fallback_models = [].
  EXPECT_FALSE(read_ok("fallback_models = \"gpt\"\n").fallback_models.has_value());
  const RadurManifest empty_list = read_ok("fallback_models = []\n");
  ASSERT_TRUE(empty_list.fallback_models.has_value());
  EXPECT_TRUE(empty_list.fallback_models->empty());
  // A TOML integer is accepted where the field holds a floating-point number, so 12 reads as 12.0.
  EXPECT_EQ(read_ok("auto_dream_min_hours = 12\n").auto_dream_min_hours, 12.0);
}

TEST(ManifestTomlRead, ExecPolicyShorthandsSetOnlyTheMode) {
  struct Case {
    std::string_view text;
    ExecSecurityMode mode;
  };
  // The words are matched without regard to case, and several of them share a mode: none and
  // Disabled both give Deny, while all and Unrestricted both give Full.
  const Case cases[] = {
      {"DENY", ExecSecurityMode::Deny},           {"none", ExecSecurityMode::Deny},
      {"Disabled", ExecSecurityMode::Deny},       {"restricted", ExecSecurityMode::Allowlist},
      {"allowlist", ExecSecurityMode::Allowlist}, {"ALLOW", ExecSecurityMode::Full},
      {"all", ExecSecurityMode::Full},            {"Unrestricted", ExecSecurityMode::Full},
  };
  for (const Case& c : cases) {
    const RadurManifest m = read_ok("exec_policy = \"" + std::string(c.text) + "\"\n");
    ASSERT_TRUE(m.exec_policy.has_value()) << c.text;
    // Starting from a default policy and changing only the mode makes the comparison fail if a
    // shorthand touches any other field.
    ExecPolicy expected;
    expected.mode = c.mode;
    EXPECT_EQ(*m.exec_policy, expected) << c.text;
    // Naming a policy in the text does not mark it as inherited; that flag has a key of its own.
    EXPECT_FALSE(m.exec_policy_inherited);
  }
}

TEST(ManifestTomlRead, RefusalsNameTheFaultInTheDocumentedWords) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Lenience covers only the outer shape: skills = "web" reads as empty, but a list with a wrong
  // element is refused. The exec_policy word is lower-cased before the lookup, so Sandbox is
  // reported as sandbox, whereas priority is matched exactly and high is not High. The last two
  // cases show that a header and an inline table give the same message for an extra key.
  const Case cases[] = {
      {"name = \"a\"\nname = \"b\"\n", "duplicate key"},
      {"skills = [\"a\", 1]\n", "invalid type: integer `1`, expected a string"},
      {"exec_policy = \"yes\"\n",
       "unknown variant `yes`, expected one of `deny`, `none`, `disabled`, `allowlist`, `restricted`, `full`, "
       "`allow`, `all`, `unrestricted`"},
      {"exec_policy = \"Sandbox\"\n",
       "unknown variant `sandbox`, expected one of `deny`, `none`, `disabled`, `allowlist`, `restricted`, `full`, "
       "`allow`, `all`, `unrestricted`"},
      {"exec_policy = 1\n",
       "invalid type: integer `1`, expected a string shorthand (\"allow\", \"deny\", \"full\", \"allowlist\") or an "
       "ExecPolicy table"},
      {"exec_policy = [\"deny\"]\n",
       "invalid type: sequence, expected a string shorthand (\"allow\", \"deny\", \"full\", \"allowlist\") or an "
       "ExecPolicy table"},
      {"priority = \"high\"\n", "unknown variant `high`, expected one of `Low`, `Normal`, `High`, `Critical`"},
      {"session_mode = \"old\"\n", "unknown variant `old`, expected `persistent` or `new`"},
      {"max_concurrent_invocations = -1\n", "invalid value: integer `-1`, expected u32"},
      {"workspaces = 5\n", "invalid type: integer `5`, expected a map"},
      {"enabled = \"yes\"\n", "invalid type: string \"yes\", expected a boolean"},
      {"resources = 1\n", "invalid type: integer `1`, expected struct ResourceQuota"},
      {"[schedule.periodic]\ncron = \"* * * * *\"\nevery = 5\n",
       "unexpected keys in table: every, available keys: cron"},
      {"schedule = { periodic = { cron = \"x\", every = 5 } }\n",
       "unexpected keys in table: every, available keys: cron"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

TEST(ManifestTomlRead, ErrorReportPointsAtTheValueAndNamesTheKeyPath) {
  // The fault is put on the third line to show that lines are counted across the table header. The
  // key takes 25 characters and " = " three more, so the value starts at column 29, and the two
  // carets span both characters of -3.
  auto m = manifest_from_toml_text("name = \"a\"\n[resources]\nmax_tool_calls_per_minute = -3\n");
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().display(),
            "TOML parse error at line 3, column 29\n"
            "  |\n"
            "3 | max_tool_calls_per_minute = -3\n"
            "  |                             ^^\n"
            "invalid value: integer `-3`, expected u32\n");
  // The path keeps the table and the key as separate elements rather than as one dotted string.
  EXPECT_EQ(m.error().error.key_path, (std::vector<std::string>{"resources", "max_tool_calls_per_minute"}));
}

TEST(ManifestTomlWrite, DefaultManifestRoundTripsAndLeavesOutTheConditionalKeys) {
  const std::string text = write_ok(RadurManifest{});
  EXPECT_EQ(read_ok(text), RadurManifest{});
  // These are plain substring searches over the whole text, so a new default key that merely
  // contains one of these words, such as owner or profile, would also fail here. The bracketed
  // entries match only complete table headers.
  for (std::string_view key : {"owner", "source_template", "fallback_models", "exec_policy_inherited",
                               "tool_exec_backend", "[compaction]", "[context_engine]", "triggers", "profile",
                               "pinned_model", "[routing]", "[exec_policy]"}) {
    EXPECT_FALSE(contains(text, key)) << key;
  }
  // The root keys come first, without a header; the text ends with one newline.
  EXPECT_EQ(text.rfind("name = \"unnamed\"\n", 0), 0u);
  // The leading line break ties the match to the start of a line, so the tail of a longer key
  // cannot satisfy it.
  EXPECT_TRUE(contains(text, "\nschedule = \"reactive\"\n"));
  EXPECT_TRUE(contains(text, "\ncontext_injection = []\n"));
  // An empty map still gets its header, set off by one blank line on each side. A map with entries
  // has no header of its own, as the next test shows.
  EXPECT_TRUE(contains(text, "\n\n[tools]\n\n"));
  EXPECT_TRUE(contains(text, "\n\n[metadata]\n\n"));
  EXPECT_TRUE(contains(text, "\n\n[workspaces]\n\n"));
  EXPECT_EQ(text.back(), '\n');
  // Three line breaks in a row would mean two blank lines, which is easy to produce where empty
  // tables follow one another.
  EXPECT_FALSE(contains(text, "\n\n\n"));
}

TEST(ManifestTomlWrite, LaysOutListsMapsAndVariantsCanonically) {
  RadurManifest m;
  // One element stays on the key's line. Two elements go on lines of their own, indented by four
  // spaces, with a comma after the last one too.
  m.skills = {"one"};
  m.tags = {"a", "b"};
  // The entries are added out of order, so the order checked below cannot come from the order of
  // insertion.
  m.tools["b"].params["x"] = 1;
  m.tools["a"].params["y"] = "z";
  // An entry with no params must still leave a header, or the tool B would be lost when the text
  // is read back.
  m.tools["B"] = ToolConfig{};
  // The JSON form nests the cron text under the variant's name, the same nesting that the TOML
  // text expresses as the [schedule.periodic] header.
  m.schedule = *serde::from_json<ScheduleMode>(R"({"periodic":{"cron":"0 * * * *"}})");
  m.exec_policy_inherited = true;
  m.exec_policy = ExecPolicy{};
  // A whole number has to keep its decimal part in the text, so 12.0 must not be written as 12.
  m.auto_dream_min_hours = 12.0;
  // Sets the optional to an empty list; left unset, the key would not be written at all.
  m.fallback_models.emplace();
  const std::string text = write_ok(m);
  EXPECT_TRUE(contains(text, "\nskills = [\"one\"]\n"));
  EXPECT_TRUE(contains(text, "\ntags = [\n    \"a\",\n    \"b\",\n]\n"));
  EXPECT_TRUE(contains(text, "\nfallback_models = []\n"));
  EXPECT_TRUE(contains(text, "\nexec_policy_inherited = true\n"));
  EXPECT_TRUE(contains(text, "\nauto_dream_min_hours = 12.0\n"));
  // Map entries in byte order ("B" < "a" < "b"), no header for the map alone.
  EXPECT_FALSE(contains(text, "[tools]\n"));
  const auto upper = text.find("[tools.B.params]");
  const auto a = text.find("[tools.a.params]");
  const auto b = text.find("[tools.b.params]");
  ASSERT_NE(upper, std::string::npos);
  EXPECT_LT(upper, a);
  EXPECT_LT(a, b);
  // A data variant of schedule has only its own header.
  EXPECT_FALSE(contains(text, "[schedule]\n"));
  EXPECT_TRUE(contains(text, "\n\n[schedule.periodic]\ncron = \"0 * * * *\"\n"));
  // Only a variant without data, such as reactive, is written as a plain string. A key line beside
  // the [schedule.periodic] table would define schedule twice.
  EXPECT_FALSE(contains(text, "schedule = "));
  EXPECT_EQ(read_ok(text), m);
}

TEST(ManifestTomlWrite, FailsWithoutTextOnNullMetadataOrNonUtf8Paths) {
  RadurManifest with_null;
  // Metadata can hold a JSON null, but TOML has no null value, so the writer returns an error
  // instead of dropping the key.
  with_null.metadata["k"] = nullptr;
  auto a = manifest_to_toml_text(with_null);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().message, "unsupported unit type");

  RadurManifest bad_path;
  // The bytes ff and fe never occur in UTF-8, and a TOML document must be UTF-8, so the path
  // cannot be written as it stands.
  bad_path.workspace = std::string("/srv/\xff\xfe");
  auto b = manifest_to_toml_text(bad_path);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().message, "path contains invalid UTF-8 characters");

  RadurManifest bad_mount;
  // The byte c3 opens a two-byte sequence that never ends. This checks that paths inside the
  // workspaces map are validated too, not just the top-level workspace.
  bad_mount.workspaces["w"].mount = std::string("\xc3");
  EXPECT_FALSE(manifest_to_toml_text(bad_mount).has_value());
}

TEST(ManifestTomlWrite, EmbedsAfterTheEnclosingTablesOwnKeys) {
  RadurManifest m;
  m.name = "coder";
  serde::Map role;
  // The entry is placed before the manifest is added, which shows that manifest_to_toml_table
  // appends to the table it is given and keeps what is already there.
  role.emplace_back(serde::Value::string("coordinator"), serde::Value::boolean(true));
  ASSERT_TRUE(manifest_to_toml_table(m, role).has_value());
  serde::Value root = serde::Value::map();
  core::toml::WriteOptions options;
  // The path is put in front of every header: the table's own keys come under [agents.coder], and
  // model becomes [agents.coder.model].
  options.table_path = {"agents", "coder"};
  auto text = core::toml::write_document(serde::Value::map(std::move(role)), options);
  ASSERT_TRUE(text.has_value());
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // test. Plain keys have to precede the nested tables, because TOML assigns a key to the header
  // last seen.
  EXPECT_EQ(text->rfind("[agents.coder]\ncoordinator = true\nname = \"coder\"\n", 0), 0u);
  EXPECT_TRUE(contains(*text, "\n\n[agents.coder.model]\n"));
}

TEST(ManifestTomlFixture, FullManifestReadsWritesAndReadsBackUnchanged) {
  // The values checked below are copied from the fixture, so a change to that file has to be
  // carried over here and into the canonical fixture.
  const RadurManifest m = read_ok(read_fixture("radur_full.toml"));
  EXPECT_EQ(m.name, "research-coder");
  EXPECT_EQ(m.owner, "group:research");
  EXPECT_EQ(m.priority, Priority::High);
  EXPECT_EQ(m.profile, ToolProfile::Coding);
  EXPECT_EQ(m.tool_exec_backend, BackendKind::Docker);
  EXPECT_EQ(m.reconcile_orphans, OrphanPolicy::Warn);
  EXPECT_EQ(m.auto_dream_min_hours, 12.0);
  // The prompt spans two lines, which checks that a line break inside a string survives reading.
  EXPECT_EQ(m.model.system_prompt, "You are a careful research engineer.\nCite every source you use.");
  EXPECT_EQ(m.model.extra_params.at("seed"), 42);
  ASSERT_TRUE(m.fallback_models.has_value());
  EXPECT_EQ(m.fallback_models->size(), 2u);
  EXPECT_EQ(m.fallback_models->at(1).extra_params.at("keep_alive"), "5m");
  EXPECT_EQ(m.tools.size(), 3u);
  EXPECT_EQ(m.metadata.at("limits").at("weekly"), 200);
  EXPECT_EQ(m.workspaces.size(), 2u);
  EXPECT_EQ(m.context_injection.size(), 2u);
  EXPECT_EQ(m.triggers.size(), 2u);
  EXPECT_TRUE(m.exec_policy_inherited);
  ASSERT_TRUE(m.exec_policy.has_value());
  EXPECT_EQ(m.exec_policy->mode, ExecSecurityMode::Allowlist);
  EXPECT_TRUE(m.compaction.has_value() && m.context_engine.has_value() && m.channel_overrides.has_value());

  const std::string canonical = write_ok(m);
  // The comparison is exact, so any change to key order, spacing or list layout in the writer also
  // needs a new canonical fixture.
  EXPECT_EQ(canonical, read_fixture("radur_full.canonical.toml"));
  // The canonical text may differ from the first fixture, but it has to describe an equal
  // manifest.
  EXPECT_EQ(read_ok(canonical), m);
}

}  // namespace
}  // namespace corvexa::types
