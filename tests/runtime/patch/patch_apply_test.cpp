/*
 * Applies patches to text in memory and to files in a temporary workspace. The first half feeds
 * hunks straight to the matcher and compares the resulting text. The second half parses a patch,
 * runs its operations against the workspace and checks three things: the files on disk, the error
 * list and the summary line. Operations are independent of each other, while the hunks of one file
 * succeed or fail together.
 */
#include "runtime/patch/patch_apply.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/fs.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::patch;
namespace {

namespace fs = std::filesystem;

// The arguments follow the field order of Hunk: context before, removed lines, added lines,
// context after.
Hunk hunk(std::vector<std::string> before, std::vector<std::string> removed, std::vector<std::string> added,
          std::vector<std::string> after = {}) {
  return Hunk{std::move(before), std::move(removed), std::move(added), std::move(after)};
}

TEST(PatchHunks, WindowsAreFoundByContent) {
  struct Case {
    std::string text;
    std::vector<Hunk> hunks;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a\nb\nc\n", {hunk({"a"}, {"b"}, {"B"}, {"c"})}, "a\nB\nc\n"},
      {"a\r\nb\r\n", {hunk({}, {"b"}, {"B"})}, "a\nB\n"},              // CRLF comes back as LF
      {"a\nb", {hunk({}, {"b"}, {"B"})}, "a\nB"},                      // no final line feed stays so
      {"a\n", {hunk({}, {}, {"x", "y"})}, "a\nx\ny\n"},                // added-only hunk appends
      {"a\nb\n", {hunk({}, {"a", "b"}, {})}, "\n"},                    // all removed keeps the line feed
      {"x\nk\nx\n", {hunk({}, {"x"}, {"X"})}, "X\nk\nx\n"},            // first occurrence
      {"a  \nb\t\nc\n", {hunk({"a"}, {"b"}, {"B"}, {"c "})}, "a\nB\nc\n"},  // fuzzy: file's context_after kept
      {"1\n2\n3\n", {hunk({}, {"1"}, {"one"}), hunk({}, {"3"}, {"three"})}, "one\n2\nthree\n"},
      // Repeated lines cannot mislead the line-wise search.
      {"a\na\na\nb\n", {hunk({"a", "a"}, {"b"}, {"B"})}, "a\na\na\nB\n"},
  };
  for (const Case& c : cases) {
    auto out = apply_hunks(c.text, c.hunks);
    ASSERT_TRUE(out) << c.text << ": " << out.error();
    EXPECT_EQ(*out, c.expected) << c.text;
  }
  // The file has one line and the hunk wants two, so the search must stop at the end of the text.
  // Hunks are numbered from 1 in the message.
  EXPECT_EQ(apply_hunks("a\n", {hunk({}, {"a", "b"}, {})}).error(),
            "Hunk 1 failed: could not find context/old lines in file");
  // Hunks 1 and 3 would match, but the failure of hunk 2 discards the whole result.
  EXPECT_EQ(apply_hunks("1\n2\n3\n", {hunk({}, {"1"}, {}), hunk({}, {"9"}, {}), hunk({}, {"3"}, {})}).error(),
            "Hunk 2 failed: could not find context/old lines in file");
}

class PatchApplyTest : public ::testing::Test {
 protected:
  PatchApplyTest() {
    fs::create_directories(ws_);
    fs::create_directories(dir_ / "outside");
    fs::create_directories(dir_ / "ro");
  }
  // A patch that does not parse marks the test as failed and goes on with no operations, because a
  // fatal assertion cannot be used in a function that returns a value.
  PatchResult apply(std::string_view text, std::vector<fs::path> writable = {}, std::vector<fs::path> readonly = {}) {
    auto ops = parse_patch(text);
    EXPECT_TRUE(ops) << ops.error();
    return apply_patch_ext(ops ? *ops : std::vector<PatchOp>{}, ws_, writable, readonly);
  }
  // The placeholder makes an unreadable file show up as a plain mismatch in the comparison.
  std::string read(const fs::path& path) { return core::read_file(path).value_or("<missing>"); }

  testing::TempDir dir_;
  // Must stay declared after dir_, which it is built from. The path is canonical so that it agrees
  // with resolved paths when the temporary directory itself lies behind a symlink.
  fs::path ws_ = fs::canonical(dir_.path()) / "ws";
};

TEST_F(PatchApplyTest, OperationsAreBestEffortInOrder) {
  testing::write_file(ws_ / "keep.txt", "old\n");
  testing::write_file(ws_ / "gone.txt", "x");
  testing::write_file(ws_ / "src" / "a.txt", "one\ntwo\n");
  // Three of the six operations fail, and the ones after them still run: the move follows the
  // failed read, and the delete follows the move.
  auto result = apply(
      "*** Begin Patch\n"
      "*** Add File: made/new.txt\n+hello\n"
      "*** Add File: keep.txt\n+would replace\n"
      "*** Update File: missing.txt\n@@\n-x\n"
      "*** Update File: src/a.txt -> dst/b.txt\n@@\n one\n-two\n+2\n"
      "*** Delete File: gone.txt\n"
      "*** Update File: keep.txt ->\n@@\n-old\n+new\n"
      "*** End Patch");
  // Added lines are joined by line feeds with none after the last, so one line gives "hello"
  // without a line end.
  EXPECT_EQ(read(ws_ / "made" / "new.txt"), "hello");
  EXPECT_EQ(read(ws_ / "keep.txt"), "old\n");  // an Add never replaces; an empty move changes nothing
  EXPECT_EQ(read(ws_ / "dst" / "b.txt"), "one\n2\n");
  EXPECT_FALSE(fs::exists(ws_ / "src" / "a.txt"));
  EXPECT_FALSE(fs::exists(ws_ / "gone.txt"));
  EXPECT_FALSE(fs::exists(ws_ / "missing.txt"));
  ASSERT_EQ(result.errors.size(), 3u);
  EXPECT_EQ(result.errors[0], "write keep.txt: File exists");
  EXPECT_TRUE(result.errors[1].starts_with("read missing.txt: ")) << result.errors[1];
  // The arrow with nothing after it parses as a move to an empty path. The write fails on that
  // path and the source keeps its old content.
  EXPECT_EQ(result.errors[2], "write keep.txt: no parent directory");
  // The one moved file is counted under both updated and moved.
  EXPECT_EQ(result.summary(), "1 added, 1 updated, 1 deleted, 1 moved, 3 errors");
  // No temporary file is left behind.
  for (const auto& entry : fs::recursive_directory_iterator(ws_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".corvexa")) << entry.path();
  }
}

TEST_F(PatchApplyTest, FailedHunkLeavesTheFileAlone) {
  testing::write_file(ws_ / "a.txt", "1\n2\n3\n");
  // The first and third hunks fit the file and the second does not, so nothing may be written.
  auto result = apply("*** Begin Patch\n*** Update File: a.txt\n@@\n-1\n+one\n@@\n-9\n@@\n-3\n*** End Patch");
  EXPECT_EQ(result.errors, std::vector<std::string>{"patch a.txt: Hunk 2 failed: could not find context/old lines in file"});
  EXPECT_EQ(read(ws_ / "a.txt"), "1\n2\n3\n");
  // Counts of zero are left out of the summary, and the noun stays plural for a single error.
  EXPECT_EQ(result.summary(), "1 errors");
  EXPECT_EQ(PatchResult{}.summary(), "No changes applied");
}

TEST_F(PatchApplyTest, MovesOntoExistingFilesAndOntoThemselves) {
  testing::write_file(ws_ / "a.txt", "a\n");
  testing::write_file(ws_ / "b.txt", "b\n");
  // Unlike an Add, a move replaces a file that already exists at its destination.
  auto result = apply("*** Begin Patch\n*** Update File: a.txt -> b.txt\n@@\n-a\n+A\n*** End Patch");
  EXPECT_EQ(read(ws_ / "b.txt"), "A\n");
  EXPECT_FALSE(fs::exists(ws_ / "a.txt"));
  EXPECT_EQ(result.moved, 1u);
  // Source and destination are the same file under two spellings. Removing the source after the
  // write would delete the result, so this has to count as a plain update.
  result = apply("*** Begin Patch\n*** Update File: b.txt -> ./b.txt\n@@\n-A\n+B\n*** End Patch");
  EXPECT_EQ(read(ws_ / "b.txt"), "B\n");
  EXPECT_EQ(result.summary(), "1 updated");
}

TEST_F(PatchApplyTest, TargetsStayInsideTheWritableRoots) {
  testing::write_file(dir_ / "outside" / "victim.txt", "safe\n");
  testing::write_file(dir_ / "ro" / "doc.txt", "ro\n");
  // One link leads out of the workspace to a real directory, the other names a target that does
  // not exist.
  fs::create_directory_symlink(dir_ / "outside", ws_ / "link_out");
  fs::create_symlink(dir_ / "nowhere", ws_ / "dangling");
  const fs::path ro = fs::canonical(dir_ / "ro");
  const std::string patch = fmt::format(
      "*** Begin Patch\n"
      "*** Add File: ../outside/new.txt\n+x\n"
      "*** Add File: link_out/new.txt\n+x\n"
      "*** Update File: link_out/victim.txt\n@@\n-safe\n+owned\n"
      "*** Delete File: dangling\n"
      "*** Add File: radur.toml\n+x\n"
      "*** Add File: {}/new.txt\n+x\n"
      "*** Update File: {}/doc.txt\n@@\n-ro\n+rw\n"
      "*** End Patch",
      ro.string(), ro.string());
  // The read-only root is also passed as writable, so only the guard stops it.
  auto result = apply(patch, {ro}, {ro});
  // One error for each of the seven operations, in patch order, which the indexes below rely on.
  ASSERT_EQ(result.errors.size(), 7u) << result.summary();
  EXPECT_TRUE(result.errors[0].starts_with("../outside/new.txt: Path traversal denied")) << result.errors[0];
  EXPECT_TRUE(result.errors[1].starts_with("link_out/new.txt: Access denied")) << result.errors[1];
  EXPECT_TRUE(result.errors[2].starts_with("link_out/victim.txt: Access denied")) << result.errors[2];
  EXPECT_TRUE(result.errors[3].starts_with("dangling: Symlink leaf denied")) << result.errors[3];
  // This file would lie directly in the workspace, so it is refused for its name and not for its
  // place.
  EXPECT_TRUE(result.errors[4].starts_with("radur.toml: Write denied: '")) << result.errors[4];
  EXPECT_EQ(result.errors[5], ro.string() + "/new.txt: Write denied: target resolves into a read-only named workspace");
  EXPECT_EQ(read(dir_ / "outside" / "victim.txt"), "safe\n");
  EXPECT_EQ(read(dir_ / "ro" / "doc.txt"), "ro\n");
  EXPECT_FALSE(fs::exists(dir_ / "outside" / "new.txt"));
  // The delete was refused at the link itself, so the link is still there.
  EXPECT_TRUE(fs::is_symlink(ws_ / "dangling"));
  EXPECT_FALSE(fs::exists(ws_ / "radur.toml"));
}

TEST_F(PatchApplyTest, OversizedSourcesAreNotRead) {
  // One byte over the limit. The hunk only adds a line and would fit any content, so the size
  // alone can make this fail.
  testing::write_file(ws_ / "big.txt", std::string(kMaxPatchedFileBytes + 1, 'a'));
  auto result = apply("*** Begin Patch\n*** Update File: big.txt\n@@\n+x\n*** End Patch");
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_TRUE(result.errors[0].starts_with("read big.txt: ")) << result.errors[0];
}

}  // namespace
}  // namespace corvexa::runtime
