// The kernel's wiki: the vault the "wiki" boot stage opens (or fails to
// open without failing the boot), and the handle's wiki operations with the
// error kinds and texts they answer.

#include "kernel/wiki/kernel_wiki.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kernel/kernel_fixture.h"
#include "memory/wiki/wiki_vault.h"
#include "runtime/handle/kernel_handle.h"
#include "runtime/handle/wiki_access.h"
#include "support/write_file.h"

namespace corvexa::kernel {
namespace {

using testing::KernelTest;
using Kind = types::CorvexaError::Kind;

// The kernel's own handle as its wiki role.
std::shared_ptr<runtime::handle::WikiAccess> wiki_of(CorvexaKernel& kernel) {
  // A null result is reported here but still returned, since a function that returns a value
  // cannot use ASSERT; a caller that must not go on with null asserts again, as the operations
  // test does.
  auto wiki = std::dynamic_pointer_cast<runtime::handle::WikiAccess>(kernel.kernel_handle());
  EXPECT_NE(wiki, nullptr);
  return wiki;
}

TEST_F(KernelTest, WikiOffOrUnopenableLeavesTheKernelWithoutOne) {
  EXPECT_EQ(wiki_vault_of(*kernel_), nullptr);
  // The topic and provenance are well formed, so the missing vault is what gets the write refused.
  auto off = wiki_of(*kernel_)->wiki_write("t", "b", Json{{"radur", "a"}, {"at", "2026-03-01T10:00:00Z"}}, false);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().kind(), Kind::Unavailable);
  EXPECT_EQ(off.error().display(), "wiki_write not available");

  // A file where the vault should be: the boot goes on without a wiki.
  testing::write_file(home_.path() / "blocked", "x");
  // The config enables the wiki, but a plain file cannot serve as the vault's directory. The vault
  // stays null and the handle answers just as it does when the wiki is off.
  boot_kernel("[memory_wiki]\nenabled = true\nvault_path = \"" + (home_.path() / "blocked").string() + "\"\n");
  EXPECT_EQ(wiki_vault_of(*kernel_), nullptr);
  auto search = wiki_of(*kernel_)->wiki_search("q", 1);
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error().display(), "wiki_search not available");
}

// One vault serves the whole test and the order matters: the accepted writes build up the
// provenance of `page`, and the later outside edit is what the conflict and the search rely on.
TEST_F(KernelTest, WikiOperationsAnswerTheirKindsAndTexts) {
  boot_kernel("[memory_wiki]\nenabled = true\n");
  const auto vault = wiki_vault_of(*kernel_);
  ASSERT_NE(vault, nullptr);
  // With no vault_path in the config, the vault lies at wiki/main below the home directory.
  EXPECT_EQ(vault->root(), home_.path() / "wiki" / "main");
  const auto wiki_role = wiki_of(*kernel_);
  ASSERT_NE(wiki_role, nullptr);
  auto& wiki = *wiki_role;

  const std::string kAt = "2026-03-01T10:00:00Z";
  // This is only the start of the refusal text; what follows the colon differs by row, so the loop
  // compares the prefix alone.
  const std::string kShape = "wiki_write `provenance` must be {agent, [session], [channel], [turn], at}: ";
  const struct {
    Json provenance;
    // The object form needs radur and at, and its other fields may be absent or null. The array
    // form goes by position and needs five entries, with null for an absent one; four are refused
    // even when the last is a valid time.
    bool accepted;
  } provenances[] = {
      {Json{{"radur", "a"}, {"at", kAt}}, true},
      {Json{{"radur", "a"}, {"at", kAt}, {"sender", "s"}, {"channel", nullptr}, {"turn", 4}}, true},
      {Json::array({"a", "s1", "web", 2, kAt}), true},
      {Json::array({"a", nullptr, nullptr, nullptr, kAt}), true},
      {Json{{"radur", "a"}}, false},
      {Json{{"at", kAt}}, false},
      {Json{{"radur", "a"}, {"at", "yesterday"}}, false},
      {Json{{"radur", "a"}, {"at", kAt}, {"turn", -1}}, false},
      {Json::array({"a", nullptr, nullptr, kAt}), false},
      {Json("a"), false},
  };
  for (const auto& c : provenances) {
    // Forcing the write rules out a conflict with the page on disk, so provenance alone decides
    // each row.
    auto written = wiki.wiki_write("page", "body", c.provenance, true);
    EXPECT_EQ(bool(written), c.accepted) << c.provenance.dump();
    if (!written) {
      EXPECT_EQ(written.error().kind(), Kind::InvalidInput);
      EXPECT_TRUE(written.error().display().starts_with("Invalid input: " + kShape)) << written.error().display();
    }
  }
  const Json prov{{"radur", "a"}, {"at", kAt}};
  auto page = wiki.wiki_get("page");
  ASSERT_TRUE(page) << page.error().display();
  // Each accepted write adds an entry and a refused one adds none: four accepted rows give four
  // entries, in table order. Entry 2 was written as an array, yet its "s1" reads back under the
  // key session.
  EXPECT_EQ((*page)["frontmatter"]["provenance"].size(), 4u);
  EXPECT_EQ((*page)["frontmatter"]["provenance"][1]["turn"], 4);
  EXPECT_EQ((*page)["frontmatter"]["provenance"][2]["session"], "s1");

  const struct {
    std::string topic;
    std::string body;
    Kind kind;
    std::string text;
  } refusals[] = {
      {"a/b", "x", Kind::InvalidInput, "Invalid input: wiki_write topic `a/b`: topic must match [a-zA-Z0-9_-]+"},
      {"big", std::string(memory::kWikiBodyMaxBytes + 1, 'x'), Kind::InvalidInput,
       "Invalid input: wiki_write body for `big` is 1048577 bytes; exceeds the 1048576-byte cap"},
  };
  for (const auto& c : refusals) {
    auto refused = wiki.wiki_write(c.topic, c.body, prov, false);
    ASSERT_FALSE(refused) << c.topic;
    EXPECT_EQ(refused.error().kind(), c.kind);
    EXPECT_EQ(refused.error().display(), c.text);
  }
  // Replacing the file behind the vault's back makes the next unforced write a conflict instead of
  // an overwrite.
  testing::write_file(vault->root() / "page.md", "hand made\n");
  auto conflict = wiki.wiki_write("page", "again", prov, false);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().kind(), Kind::Conflict);
  EXPECT_EQ(conflict.error().display(),
            "wiki page `page` was edited externally; re-read the file or pass force=true");

  auto missing = wiki.wiki_get("nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Kind::ResourceNotFound);
  // This topic fits the pattern quoted for writes, yet reading it answers Internal and not
  // ResourceNotFound.
  auto bad = wiki.wiki_get("_x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Kind::Internal);
  // "hand" occurs only in the outside edit, so the hit shows that search reads the file as it now
  // stands. The newline comes back as a space in the snippet.
  auto hits = wiki.wiki_search("hand", 5);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0]["topic"], "page");
  EXPECT_EQ((*hits)[0]["snippet"], "hand made ");
}

}  // namespace
}  // namespace corvexa::kernel
