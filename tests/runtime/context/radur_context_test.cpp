/*
 * Checks how the text of context.md is read from disk, cached by path and chosen for a folder.
 * read_capped gives a text, nothing for a missing or blank file, or an error for links, pipes and
 * bytes that are not UTF-8. load_context_md tells these apart: nothing found gives no text, while
 * an error falls back to the last good text in the cache. Its flag says whether a cached text may
 * be served without looking at the file again. The cache outlives a single call and is reached
 * without a handle, so the tests keep their paths apart with their own TempDir.
 */
#include "runtime/context/radur_context.h"

#include <gtest/gtest.h>


#include <sys/stat.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::context;
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::write_file;

// A missing or blank file also gives "<no error>", because read_capped reports those as a success
// without a text.
std::string read_error(const fs::path& path) {
  const auto read = read_capped(path);
  return read ? "<no error>" : read.error().display();
}

// A read error fails the test here, so the nullopt returned afterwards can't pass for a missing
// file.
std::optional<std::string> read_text(const fs::path& path) {
  auto read = read_capped(path);
  EXPECT_TRUE(read.has_value()) << read.error().display();
  return read ? *read : std::nullopt;
}

TEST(ReadCapped, KeepsSmallTextsWholeAndCutsLargeOnesOnACharacter) {
  TempDir dir;
  const fs::path file = dir / "context.md";
  EXPECT_EQ(read_text(file), std::nullopt);  // missing

  write_file(file, " \n\t \n");
  EXPECT_EQ(read_text(file), std::nullopt);  // blank

  // 2 + 29,996 + 2 = 30,000 bytes, which is below the cap, so the blank edges must survive.
  const std::string padded = "  " + std::string(29'996, 'x') + "\n\n";
  write_file(file, padded);
  EXPECT_EQ(read_text(file), padded);  // not trimmed

  // 'a' then two-byte characters: byte 32768 falls inside one.
  std::string large = "a";
  while (large.size() < 40'000) large += "\xC3\xA9";
  write_file(file, large);
  const auto cut = read_text(file);
  ASSERT_TRUE(cut.has_value());
  // One byte for 'a' and 16,383 pairs make 32,767. One more pair would end at 32,769, past the cap
  // of 32,768, so the cut falls back by one byte.
  EXPECT_EQ(cut->size(), 32'767U);
  EXPECT_EQ(*cut, large.substr(0, 32'767));
}

TEST(ReadCapped, RefusesWhatIsNotAPlainTextFile) {
  TempDir dir;
  const fs::path file = dir / "context.md";
  // The very first byte can't begin a UTF-8 character. There is no valid start to keep, and that
  // is an error, not an empty text.
  write_file(file, "\xFF\xFE rest");
  EXPECT_EQ(read_error(file), "context.md contains no valid UTF-8 prefix");

  fs::remove(file);
  write_file(dir / "elsewhere.md", "secret");
  fs::create_symlink(dir / "elsewhere.md", file);
  EXPECT_NE(read_error(file), "<no error>");  // no-follow at the file

  fs::remove(file);
  // An ordinary open for reading waits on a pipe until a writer comes, so a plain open would hang
  // the test here.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(read_error(file), "context.md is not a regular file");  // and it did not block

  EXPECT_EQ(read_error("context.md"), "context path has no parent");
}

TEST(ReadCapped, ValidPrefixSurvivesACutAtTheReadLimit) {
  TempDir dir;
  // Just the first of the euro sign's three bytes fits in the read limit. A character broken by
  // the limit must not make the file count as invalid; the text is then cut to the smaller cap,
  // which leaves plain 'b's.
  std::string text(kContextFileReadBytes - 1, 'b');
  text += "\xE2\x82\xAC";  // the euro sign straddles the read limit
  write_file(dir / "context.md", text);
  const auto read = read_text(dir / "context.md");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, std::string(kContextFileCapBytes, 'b'));
}

TEST(ContextCache, PathsCompareByComponents) {
  TempDir dir;
  store_cached(dir / "a" / "context.md", "one");
  // The doubled slash makes a different string but the same path components, so the entry is
  // found.
  EXPECT_EQ(get_cached(fs::path(dir.path().string() + "//a/context.md")), std::optional<std::string>("one"));
  store_cached(dir / "a" / "context.md", "two");
  EXPECT_EQ(get_cached(dir / "a" / "context.md"), std::optional<std::string>("two"));
  EXPECT_EQ(get_cached(dir / "b" / "context.md"), std::nullopt);
}

TEST(LoadContextMd, PrefersARealIdentityFolder) {
  TempDir dir;
  EXPECT_EQ(load_context_md(dir.path(), false), std::nullopt);
  write_file(dir / "context.md", "root");
  EXPECT_EQ(load_context_md(dir.path(), false), std::optional<std::string>("root"));
  // The root file is still there, so this shows that the identity file wins when both exist.
  write_file(dir / ".identity" / "context.md", "identity");
  EXPECT_EQ(load_context_md(dir.path(), false), std::optional<std::string>("identity"));
}

TEST(LoadContextMd, NeverReadsThroughALinkedIdentityFolder) {
  TempDir dir;
  write_file(dir / "real" / "context.md", "linked");
  write_file(dir / "ws" / "context.md", "root");
  // The link leads to a readable context.md, so getting "root" proves that the linked folder was
  // passed over.
  fs::create_directory_symlink(dir / "real", dir / "ws" / ".identity");
  EXPECT_EQ(load_context_md(dir / "ws", false), std::optional<std::string>("root"));
}

TEST(LoadContextMd, CacheContextFreezesTheFirstText) {
  TempDir dir;
  write_file(dir / "context.md", "first");
  EXPECT_EQ(load_context_md(dir.path(), true), std::optional<std::string>("first"));
  write_file(dir / "context.md", "second");
  EXPECT_EQ(load_context_md(dir.path(), true), std::optional<std::string>("first"));
  // Passing false reads the file again and also renews the cache. That is why the next cached load
  // gives "second" even though the file is gone by then.
  EXPECT_EQ(load_context_md(dir.path(), false), std::optional<std::string>("second"));
  fs::remove(dir / "context.md");
  EXPECT_EQ(load_context_md(dir.path(), true), std::optional<std::string>("second"));
  // A missing file is an answer, not an error, so the cached text is not served here.
  EXPECT_EQ(load_context_md(dir.path(), false), std::nullopt);
}

TEST(LoadContextMd, ReadErrorServesTheLastGoodText) {
  TempDir dir;
  write_file(dir / "context.md", "good");
  EXPECT_EQ(load_context_md(dir.path(), false), std::optional<std::string>("good"));
  fs::remove(dir / "context.md");
  write_file(dir / "other.md", "planted");
  // Turns context.md into a link, which read_capped refuses. This counts as an error and not as a
  // missing file, so the cached "good" is served and "planted" is not.
  fs::create_symlink(dir / "other.md", dir / "context.md");
  testing::LogCapture log(core::log::Level::Debug);
  EXPECT_EQ(load_context_md(dir.path(), false), std::optional<std::string>("good"));
  EXPECT_EQ(log.count("Failed to re-read context.md; falling back to cached content"), 1U);

  // The same link in a folder that has nothing cached: there is no text to fall back on, and a
  // different message is logged.
  TempDir fresh;
  fs::create_symlink(dir / "other.md", fresh / "context.md");
  EXPECT_EQ(load_context_md(fresh.path(), false), std::nullopt);
  EXPECT_EQ(log.count("context.md unreadable and no cache"), 1U);
}

TEST(LoadContextMd, CachedIdentityFileIsNotReplacedByTheRootFile) {
  TempDir dir;
  write_file(dir / ".identity" / "context.md", "identity");
  write_file(dir / "context.md", "root");
  EXPECT_EQ(load_context_md(dir.path(), false), std::optional<std::string>("identity"));
  // The identity file turns into a link: the cached identity text is served.
  fs::remove(dir / ".identity" / "context.md");
  fs::create_symlink(dir / "context.md", dir / ".identity" / "context.md");
  // The fallback stays with the identity file: a failed read there does not move on to the root
  // file, even though that one is readable.
  EXPECT_EQ(load_context_md(dir.path(), false), std::optional<std::string>("identity"));
}

}  // namespace
}  // namespace corvexa::runtime
