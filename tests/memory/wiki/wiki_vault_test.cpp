/*
 * Runs the wiki vault against real files in a temporary directory, from topic rules and header
 * parsing up to whole-page writes, the index, backlinks and search. The fixture's open() has to
 * come before any use of vault_. A write stores the page, records its hash and modification time
 * in the compile state and refreshes the index, and later writes are checked against that record.
 * Tests therefore change files behind the vault's back with put() to play the outside editor, and
 * call write_page directly where a refusal is expected.
 */
#include "memory/wiki/wiki_vault.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/fs.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

namespace fs = std::filesystem;

// A file that cannot be read comes back as "<missing>", so a check that some text is absent also
// passes for a lost page; pair it with a check for text that must be there.
std::string read(const fs::path& path) { return core::read_file(path).value_or("<missing>"); }

// Goes round the vault, so the compile state is not updated and the vault sees an outside change.
// Binary mode keeps "\r\n" as written.
void put(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Leaves the session and the other optional fields empty, so only the name and the current time
// reach the header.
ProvenanceEntry by(std::string radur) { return ProvenanceEntry{std::move(radur), {}, {}, {}, core::now_utc()}; }

class WikiVaultTest : public ::testing::Test {
 protected:
  // Call this first in a test, since vault_ is null until it succeeds. The vault gets its own
  // subfolder, which leaves room beside it for files that must stay outside.
  void open(RenderMode mode = RenderMode::Native) {
    types::MemoryWikiConfig config;
    config.enabled = true;
    config.vault_path = dir_.path() / "vault";
    config.render_mode = mode;
    auto vault = WikiVault::open(config, dir_.path());
    ASSERT_TRUE(vault) << vault.error().display();
    vault_ = *vault;
  }
  // For writes that should succeed: a failure is recorded and an empty outcome returned, so the
  // test carries on.
  WriteOutcome write(std::string_view topic, std::string_view body, bool force = false) {
    auto written = vault_->write_page(topic, body, by("alpha"), force);
    EXPECT_TRUE(written) << written.error().display();
    return written ? *written : WriteOutcome{};
  }
  fs::path root() const { return vault_->root(); }

  testing::TempDir dir_;
  std::shared_ptr<WikiVault> vault_;
};

TEST(WikiTopic, RulesInTheirOrder) {
  // Some inputs break two rules, and the expected reason fixes which is checked first. The 120
  // bytes of 0xD0 are both too long and outside the allowed characters, and the length is
  // reported. "_draft" fits the character pattern, so only its own rule can refuse it, and "Index"
  // shows that the reserved name is case-sensitive.
  const struct {
    std::string topic;
    std::string reason;  // empty: valid
  } cases[] = {
      {"", "topic must not be empty"},
      {std::string(101, 'a'), "topic exceeds 100 characters"},
      {std::string(100, 'a'), ""},
      {"index", "`index` is reserved for the auto-generated index page"},
      {"Index", ""},
      {"_draft", "topics starting with `_` are reserved for vault metadata"},
      {"a.b", "topic must match [a-zA-Z0-9_-]+"},
      {"a/b", "topic must match [a-zA-Z0-9_-]+"},
      {"..", "topic must match [a-zA-Z0-9_-]+"},
      {"../../etc/passwd", "topic must match [a-zA-Z0-9_-]+"},
      {"has space", "topic must match [a-zA-Z0-9_-]+"},
      {"\u00fcber", "topic must match [a-zA-Z0-9_-]+"},
      {std::string(60 * 2, '\xd0'), "topic exceeds 100 characters"},
      {"release-notes_2", ""},
  };
  for (const auto& c : cases) {
    const auto checked = WikiVault::validate_topic(c.topic);
    if (c.reason.empty()) {
      EXPECT_TRUE(checked) << c.topic;
    } else {
      ASSERT_FALSE(checked) << c.topic;
      EXPECT_EQ(checked.error().display(), "invalid topic `" + c.topic + "`: " + c.reason);
    }
  }
}

TEST(WikiPageFormat, SplitFindsTheHeaderFencesOnly) {
  // A closing fence must be exactly "---" followed by a newline or the end of the text, so a
  // trailing space or a carriage return spoils it, and an empty header does not count either. When
  // no header is found the whole text is the body. One blank line after the fence is dropped,
  // which is why the first two cases both start their body at "body".
  const struct {
    std::string text;
    std::optional<std::string> header;
    std::string body;
  } cases[] = {
      {"---\nx: 1\n---\n\nbody\n", "x: 1", "body\n"},
      {"---\nx: 1\n---\nbody", "x: 1", "body"},
      {"---\nx: 1\n---", "x: 1", ""},
      {"---\nx: 1\n--- \n", std::nullopt, "---\nx: 1\n--- \n"},
      {"---\n---\nbody", std::nullopt, "---\n---\nbody"},
      {"---\r\nx: 1\r\n---\r\nbody", std::nullopt, "---\r\nx: 1\r\n---\r\nbody"},
      {"no header", std::nullopt, "no header"},
  };
  for (const auto& c : cases) {
    const SplitPage split = frontmatter::split(c.text);
    EXPECT_EQ(split.frontmatter ? std::optional<std::string>(*split.frontmatter) : std::nullopt, c.header) << c.text;
    EXPECT_EQ(split.body, c.body) << c.text;
  }
}

TEST(WikiPageFormat, HeaderRoundTripsAndBadHeadersNameTheAskedTopic) {
  // "null" here and "true" below are words YAML would read as a null and a boolean if written
  // bare, so they come back as text only if rendering and parsing protect them.
  Frontmatter header = Frontmatter::default_for("null");
  header.provenance.push_back(ProvenanceEntry{"true", "s1", std::nullopt, 3, header.created});
  header.provenance.push_back(by("beta"));
  header.content_sha256 = Frontmatter::hash_body("abc");
  auto text = frontmatter::render(header, "");
  ASSERT_TRUE(text);
  // An empty body still gets its own line end: the fence's newline, the blank separator line, then
  // the body's newline.
  EXPECT_TRUE(text->ends_with("---\n\n\n")) << *text;
  const SplitPage split = frontmatter::split(*text);
  ASSERT_TRUE(split.frontmatter);
  // The optional keys an entry lacks are left out.
  EXPECT_EQ(split.frontmatter->find("channel"), std::string_view::npos) << *split.frontmatter;
  auto back = frontmatter::parse(*split.frontmatter, "null");
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->topic, "null");
  EXPECT_EQ(back->created, header.created);
  EXPECT_EQ(back->content_sha256, header.content_sha256);
  ASSERT_EQ(back->provenance.size(), 2u);
  EXPECT_EQ(back->provenance[0].radur, "true");
  EXPECT_EQ(back->provenance[0].session, "s1");
  EXPECT_EQ(back->provenance[0].turn, 3u);
  EXPECT_FALSE(back->provenance[1].session);

  // One trailing newline does not count towards the hash, so a body given without it matches the
  // stored page, which ends in one. A second newline does count.
  EXPECT_EQ(Frontmatter::hash_body("abc"), Frontmatter::hash_body("abc\n"));
  EXPECT_NE(Frontmatter::hash_body("abc"), Frontmatter::hash_body("abc\n\n"));

  const std::string kTimes = "created: 2026-03-01T10:00:00Z\nupdated: 2026-03-01T10:00:00+02:00\n";
  // Provenance and the hash may be missing and come back empty. The header's own topic wins over
  // the one asked for.
  auto minimal = frontmatter::parse("topic: other\n" + kTimes, "asked");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->topic, "other");
  EXPECT_TRUE(minimal->provenance.empty());
  EXPECT_TRUE(minimal->content_sha256.empty());
  // An empty error_part is found in every message, so those rows check only the refusal and the
  // prefix. The last row nests 5000 lists, which has to end in an ordinary error and not in an
  // exhausted stack.
  const struct {
    std::string yaml;
    std::string error_part;
  } bad[] = {
      {"topic: t\ncreated: 2026-03-01T10:00:00Z\n", "updated"},
      {"topic: t\ntopic: u\n" + kTimes, "duplicate"},
      {"", "empty"},
      {"topic: t\n" + kTimes + "---\ntopic: u\n", "more than one"},
      {"topic: t\n" + kTimes + "provenance:\n  - radur: a\n", "at"},
      {"topic: [t\n", ""},
      {std::string(5000, '[') + std::string(5000, ']'), ""},
  };
  for (const auto& c : bad) {
    auto parsed = frontmatter::parse(c.yaml, "asked");
    ASSERT_FALSE(parsed) << c.yaml;
    // The prefix names the topic passed in, not the one in the text, which may be absent or
    // unreadable.
    EXPECT_TRUE(parsed.error().display().starts_with("frontmatter parse error in `asked`: ")) << parsed.error().display();
    EXPECT_NE(parsed.error().display().find(c.error_part), std::string::npos) << parsed.error().display();
  }
}

TEST(WikiOpen, SwitchModeAndRoot) {
  testing::TempDir dir;
  types::MemoryWikiConfig config;
  auto off = WikiVault::open(config, dir.path());
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().display(), "wiki is disabled (set `[memory_wiki] enabled = true` in config.toml)");
  config.enabled = true;
  config.mode = types::MemoryWikiMode::Bridge;
  auto bridge = WikiVault::open(config, dir.path());
  ASSERT_FALSE(bridge);
  EXPECT_NE(bridge.error().display().find("`bridge`"), std::string::npos);
  config.mode = types::MemoryWikiMode::Isolated;
  auto standard = WikiVault::open(config, dir.path());
  ASSERT_TRUE(standard);
  // With no vault_path set, the root is wiki/main under the home directory, and opening already
  // creates its _meta folder.
  EXPECT_EQ((*standard)->root(), dir.path() / "wiki" / "main");
  EXPECT_TRUE(fs::is_directory(dir.path() / "wiki" / "main" / "_meta"));
  // A file where the vault should be is reported, not written through.
  put(dir.path() / "blocked", "x");
  config.vault_path = dir.path() / "blocked";
  auto blocked = WikiVault::open(config, dir.path());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().display().starts_with("vault io error at `")) << blocked.error().display();
}

TEST_F(WikiVaultTest, FirstAndSecondWriteKeepCreatedAndGrowProvenance) {
  open();
  const WriteOutcome first = write("release-notes", "Notes for March.");
  EXPECT_FALSE(first.merged_with_external_edit);
  EXPECT_EQ(first.path, root() / "release-notes.md");
  EXPECT_EQ(first.content_sha256, Frontmatter::hash_body("Notes for March."));
  auto page = vault_->read_page_if_present(first.path, "release-notes");
  ASSERT_TRUE(page && *page);
  EXPECT_EQ((*page)->frontmatter.created, (*page)->frontmatter.updated);
  EXPECT_EQ((*page)->frontmatter.provenance.size(), 1u);
  EXPECT_EQ((*page)->body, "Notes for March.\n");
  EXPECT_FALSE(fs::exists(root() / "release-notes.tmp.write"));
  // The recorded hash and time must match the file just written, or the next plain write would
  // take the vault's own page for an outside edit.
  auto state = vault_->load_compile_state();
  ASSERT_TRUE(state);
  ASSERT_EQ(state->pages.count("release-notes"), 1u);
  EXPECT_EQ(state->pages["release-notes"].sha256, first.content_sha256);
  EXPECT_EQ(state->pages["release-notes"].mtime_ns, *WikiVault::mtime_ns_for(first.path));

  write("release-notes", "Notes for April.");
  auto again = vault_->read_page_if_present(first.path, "release-notes");
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->frontmatter.created, (*page)->frontmatter.created);
  // The two writes follow each other at once, so this strict comparison holds only if the stored
  // times tell them apart; whole seconds would usually be equal.
  EXPECT_GT((*again)->frontmatter.updated, (*page)->frontmatter.updated);
  EXPECT_EQ((*again)->frontmatter.provenance.size(), 2u);
  EXPECT_EQ((*again)->body, "Notes for April.\n");
}

TEST_F(WikiVaultTest, HandEditsConflictUntilAForcedWriteKeepsThem) {
  open();
  const fs::path page = write("plan", "original").path;
  // Replaces both text and modification time while the compile state still describes "original".
  put(page, "---\ntopic: plan\ncreated: 2026-03-01T10:00:00Z\nupdated: 2026-03-01T10:00:00Z\n---\n\nedited by hand\n");
  auto refused = vault_->write_page("plan", "from agent", by("alpha"), false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<WikiError::ExternalEdit>());
  EXPECT_NE(read(page).find("edited by hand"), std::string::npos);

  // Force does not overwrite: the hand-edited body stays, the new text is dropped, and the outcome
  // reports the merge.
  auto forced = vault_->write_page("plan", "from agent", by("alpha"), true);
  ASSERT_TRUE(forced) << forced.error().display();
  EXPECT_TRUE(forced->merged_with_external_edit);
  EXPECT_NE(read(page).find("edited by hand"), std::string::npos);
  EXPECT_EQ(read(page).find("from agent"), std::string::npos);
  // The forced write recorded the page as it now stands, so a write without force is accepted
  // again.
  EXPECT_TRUE(vault_->write_page("plan", "next", by("alpha"), false));

  // Only touching the file's time is an outside change too, and so is a
  // page made by hand that the vault never recorded.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, page.c_str(), times, 0), 0);
  EXPECT_FALSE(vault_->write_page("plan", "x", by("alpha"), false));
  put(root() / "handmade.md", "just text\n");
  EXPECT_FALSE(vault_->write_page("handmade", "x", by("alpha"), false));
}

TEST_F(WikiVaultTest, CrossReferencesRenderPerModeAndBodiesAreCapped) {
  open(RenderMode::Native);
  // Only the first is a link: a target with a line break and one that is never closed stay as
  // typed.
  write("a", "see [[other topic]] and [[x\ny]] and [[open");
  EXPECT_NE(read(root() / "a.md").find("see [other topic](other topic.md) and [[x\ny]] and [[open\n"),
            std::string::npos);
  // The limit is inclusive: exactly this many bytes pass, and one more is refused.
  const std::string at_cap(kWikiBodyMaxBytes, 'b');
  EXPECT_TRUE(vault_->write_page("big", at_cap, by("alpha"), false));
  auto over = vault_->write_page("big2", at_cap + "b", by("alpha"), false);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().is<WikiError::BodyTooLarge>());
  // Links that grow past the cap when rendered are measured after rendering.
  std::string linked(kWikiBodyMaxBytes - 10, 'c');
  // "[[abcdef]]" is 10 bytes, so the raw body sits exactly at the cap. Rendered as
  // "[abcdef](abcdef.md)" it takes 19, which puts the page 9 bytes over.
  linked += "[[abcdef]]";
  auto grown = vault_->write_page("big3", linked, by("alpha"), false);
  ASSERT_FALSE(grown);
  const auto& size = std::get<WikiError::BodyTooLarge>(grown.error().variant());
  EXPECT_EQ(size.bytes, kWikiBodyMaxBytes - 10 + std::string("[abcdef](abcdef.md)").size());
  EXPECT_FALSE(fs::exists(root() / "big3.md"));

  types::MemoryWikiConfig config;
  config.enabled = true;
  config.vault_path = dir_.path() / "obsidian";
  config.render_mode = RenderMode::Obsidian;
  auto obsidian = WikiVault::open(config, dir_.path());
  ASSERT_TRUE(obsidian);
  // The same kind of link keeps its double brackets in this mode, since no rewriting takes place.
  ASSERT_TRUE((*obsidian)->write_page("b", "see [[alpha]]", by("alpha"), false));
  EXPECT_NE(read((*obsidian)->root() / "b.md").find("see [[alpha]]\n"), std::string::npos);
}

TEST_F(WikiVaultTest, IndexAndBacklinksFollowThePages) {
  open();
  ASSERT_TRUE(vault_->rebuild_index_and_backlinks());
  EXPECT_EQ(read(root() / "index.md"), "# Wiki Index\n\n_(empty)_\n");
  EXPECT_EQ(read(root() / "_meta" / "backlinks.json"), "{}");

  // Repeated links to alpha count once, a page may link to itself, and ghost gets an entry without
  // having a page. The empty link, x/y and alpha.txt leave no key in the backlinks.
  write("beta", "[[alpha]] [[alpha]] [alpha](alpha.md) [[ghost]] [[beta]] [[]] [see](alpha.md) [x/y](x/y.md) "
                "[alpha](alpha.txt)");
  write("alpha", "links to [[beta]]");
  // No rebuild is called here, so the index must have been refreshed by the writes themselves.
  const std::string index = read(root() / "index.md");
  EXPECT_TRUE(index.starts_with("# Wiki Index\n\n- [alpha](alpha.md) \u2014 updated ")) << index;
  // beta was written first, so alpha leading shows that the order is by topic and not by time of
  // writing.
  EXPECT_LT(index.find("[alpha]"), index.find("[beta]"));
  EXPECT_NE(index.find("+00:00\n"), std::string::npos);
  EXPECT_EQ(read(root() / "_meta" / "backlinks.json"),
            "{\n  \"alpha\": [\n    \"beta\"\n  ],\n  \"beta\": [\n    \"alpha\",\n    \"beta\"\n  ],\n"
            "  \"ghost\": [\n    \"beta\"\n  ]\n}");
  const std::string state = read(root() / "_meta" / "compile-state.json");
  EXPECT_TRUE(state.starts_with("{\n  \"pages\": {\n    \"alpha\": {\n      \"mtime_ns\": \"")) << state;
  EXPECT_FALSE(state.ends_with("\n"));

  // A folder posing as a page fails the rebuild by name.
  fs::create_directory(root() / "x.md");
  auto failed = vault_->rebuild_index_and_backlinks();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("x.md"), std::string::npos);
}

TEST_F(WikiVaultTest, CompileStateReadsItsTwoFormsAndRefusesBrokenOnes) {
  // An unknown key is ignored, but an entry without its sha256 is refused further down.
  EXPECT_TRUE(compile_state_from_text(R"({"pages":{"a":{"mtime_ns":"1","sha256":"h"}},"extra":1})"));
  auto array = compile_state_from_text(R"([{"pages":{"a":{"mtime_ns":"1","sha256":"h"}}}])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->pages.at("a").sha256, "h");
  EXPECT_FALSE(compile_state_from_text(R"({"pages":{"a":{"mtime_ns":"1"}}})"));
  open();
  // An unreadable state makes the write fail instead of being treated as an empty one.
  put(vault_->compile_state_path(), "not json");
  auto refused = vault_->write_page("a", "x", by("alpha"), false);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("compile-state.json is not valid JSON"), std::string::npos);
}

TEST_F(WikiVaultTest, ReadsNormaliseLineEndsAndRepairBrokenHeaders) {
  open();
  // The splitter by itself finds no header in text with "\r\n", so the line ends have to be
  // normalised before the page is split.
  put(root() / "crlf.md", "---\r\ntopic: crlf\r\ncreated: 2026-03-01T10:00:00Z\r\nupdated: 2026-03-01T10:00:00Z\r\n"
                          "---\r\n\r\nline one\r\n");
  auto crlf = vault_->read_page_if_present(root() / "crlf.md", "crlf");
  ASSERT_TRUE(crlf && *crlf);
  EXPECT_EQ((*crlf)->body, "line one\n");
  EXPECT_EQ(core::format_rfc3339((*crlf)->frontmatter.created), "2026-03-01T10:00:00Z");

  // "created" is missing, so the header cannot be parsed. The page is still returned, with a
  // replacement header that has no provenance, and one warning is logged.
  put(root() / "broken.md", "---\ntopic: broken\nupdated: 2026-03-01T10:00:00Z\n---\nbody\n");
  testing::LogCapture log(core::log::Level::Warn);
  auto broken = vault_->read_page_if_present(root() / "broken.md", "broken");
  ASSERT_TRUE(broken && *broken);
  EXPECT_TRUE((*broken)->frontmatter.provenance.empty());
  EXPECT_EQ(log.count("wiki page frontmatter failed to parse"), 1u);
  // A missing page is a success holding an empty optional, not an error; the star unwraps the
  // outer result.
  EXPECT_FALSE(*vault_->read_page_if_present(root() / "absent.md", "absent"));
}

TEST_F(WikiVaultTest, PagesNeverLeadOutOfTheVault) {
  open();
  put(dir_.path() / "secret.txt", "outside secret\n");
  fs::create_symlink(dir_.path() / "secret.txt", root() / "leak.md");
  auto read_link = vault_->read_page_if_present(root() / "leak.md", "leak");
  ASSERT_FALSE(read_link);
  // One page that leads outside fails the whole search instead of being skipped.
  auto searched = vault_->search("secret", 10);
  ASSERT_FALSE(searched);
  // Remove this link first, so that the refusal below can only come from the one at the temporary
  // name.
  fs::remove(root() / "leak.md");
  // A link planted at the temporary name is replaced, not written through.
  fs::create_symlink(dir_.path() / "secret.txt", root() / "page.tmp.write");
  // The write is refused while the link sits at the temporary name, and the file it points to
  // keeps its text.
  EXPECT_FALSE(vault_->write_page("page", "x", by("alpha"), false));
  EXPECT_EQ(read(dir_.path() / "secret.txt"), "outside secret\n");
}

TEST_F(WikiVaultTest, SearchScoresSnippetsAndOrders) {
  open();
  write("Guide", "Nothing relevant here at all.");
  write("recipes", "Pasta pasta PASTA, and bread.");
  write("zeta", "pasta once");
  write("alpha", "pasta once");
  const std::string long_body = std::string(100, 'x') + "\nthe pasta line\n" + std::string(100, 'y');
  write("long", long_body);

  // The query is trimmed and matched without regard to case, so all three spellings in "recipes"
  // count.
  auto hits = vault_->search("  PASTA ", 10);
  ASSERT_TRUE(hits) << hits.error().display();
  ASSERT_EQ(hits->size(), 4u);
  EXPECT_EQ((*hits)[0].topic, "recipes");
  // Three matches in the body score ln(1 + 3), about 1.386; the pages with a single match score
  // less.
  EXPECT_NEAR((*hits)[0].score, std::log(4.0), 1e-9);
  EXPECT_EQ((*hits)[0].snippet, "Pasta pasta PASTA, and bread. ");
  // Equal scores come in topic order.
  EXPECT_EQ((*hits)[1].topic, "alpha");
  EXPECT_EQ((*hits)[2].topic, "long");
  EXPECT_EQ((*hits)[3].topic, "zeta");
  // The match sits between two runs of 100 characters, so the snippet is cut on both sides and
  // marked with an ellipsis at each end. Line breaks inside it become spaces.
  const std::string& mid = (*hits)[2].snippet;
  EXPECT_TRUE(mid.starts_with("\u2026")) << mid;
  EXPECT_TRUE(mid.ends_with("\u2026")) << mid;
  EXPECT_EQ(mid.find('\n'), std::string::npos);
  EXPECT_NE(mid.find(" the pasta line "), std::string::npos);

  auto title = vault_->search("guide", 10);
  ASSERT_TRUE(title && title->size() == 1u);
  // The body does not contain "guide", so the whole score comes from the topic, and a topic match
  // is worth at least 10. The snippet then shows the page's text with its newline kept.
  EXPECT_GE((*title)[0].score, 10.0);
  EXPECT_EQ((*title)[0].snippet, "Nothing relevant here at all.\n");
  // A limit of 0 is raised to 1, although four pages match.
  auto one = vault_->search("pasta", 0);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
  auto blank = vault_->search("   ", 5);
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());

  // Lower-casing that changes a character's length still cuts the snippet
  // at the page's own character boundaries.
  write("unicode", std::string(70, 'a') + "\u0130stanbul \u00c9t\u00e9");
  auto wide = vault_->search("\u00e9t\u00e9", 10);
  ASSERT_TRUE(wide && wide->size() == 1u);
  EXPECT_TRUE((*wide)[0].snippet.ends_with("\u00c9t\u00e9 ")) << (*wide)[0].snippet;
}

}  // namespace
}  // namespace corvexa::memory
