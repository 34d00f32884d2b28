/*
 * Parses patch text into a list of add, update and delete operations and compares the result or
 * the exact error text. Most inputs are wrapped by a small helper that supplies the begin and end
 * markers, so a case shows just the body. The cases cover how paths are trimmed, how hunk lines
 * are sorted into context, removed and added blocks, and where the size limits apply. Parsing
 * stops at the first error, so a case expects a single message.
 */
#include "runtime/patch/patch_parser.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace corvexa::runtime {
using namespace corvexa::runtime::patch;
namespace {

std::string envelope(std::string_view body) { return fmt::format("*** Begin Patch\n{}\n*** End Patch\n", body); }

TEST(PatchParser, ReadsAllThreeOperationsInOrder) {
  auto ops = parse_patch(envelope(
      "*** Add File: notes/new.md\n+first\n\n+\n+third\n"
      "*** Update File: src/a.txt -> src/b.txt\n@@ line 3\n a\n-b\n c\n-d\n+e\n@@\n+tail\n"
      "*** Delete File:   old.txt  "));
  ASSERT_TRUE(ops) << ops.error();
  ASSERT_EQ(ops->size(), 3u);
  // A blank body line adds nothing; a lone "+" is an empty line.
  EXPECT_EQ(std::get<AddFile>((*ops)[0]), (AddFile{"notes/new.md", "first\n\nthird"}));
  const auto& update = std::get<UpdateFile>((*ops)[1]);
  EXPECT_EQ(update.path, "src/a.txt");
  EXPECT_EQ(update.move_to, "src/b.txt");
  ASSERT_EQ(update.hunks.size(), 2u);
  // Removed and added lines each form one block; context after the first
  // change is context_after, even with changes after it.
  EXPECT_EQ(update.hunks[0], (Hunk{{"a"}, {"b", "d"}, {"e"}, {"c"}}));
  EXPECT_EQ(update.hunks[1], (Hunk{{}, {}, {"tail"}, {}}));
  EXPECT_EQ(std::get<DeleteFile>((*ops)[2]).path, "old.txt");
  // A move contributes both its source and its destination, since both files are touched.
  EXPECT_EQ(patch_target_paths(*ops), (std::vector<std::string>{"notes/new.md", "src/a.txt", "src/b.txt", "old.txt"}));
}

TEST(PatchParser, CarriageReturnsAndSurroundingBlanksDoNotMatter) {
  const std::string lf = envelope("*** Update File: a.txt\n@@\n x\n-y\n+z");
  std::string crlf;
  // Rewrites each line feed as CR LF, so the two patches differ in nothing but their line ends.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(parse_patch(lf), parse_patch(crlf));
  // Markers may be indented or followed by blanks, and the blanks after the path are not part of
  // the name.
  auto padded = parse_patch("  *** Begin Patch\t\n\t*** Add File: x.txt  \n+1\n   *** End Patch  ");
  ASSERT_TRUE(padded) << padded.error();
  EXPECT_EQ(std::get<AddFile>((*padded)[0]).path, "x.txt");
}

TEST(PatchParser, HunkLinesKeepTheirShape) {
  // Text between the file header and the first @@ is ignored. The tab stays in the indented line
  // because a tab is not a prefix, while the single space before "plain" is one and is removed.
  auto ops = parse_patch(envelope("*** Update File: a\nskipped before any hunk\n@@\n\tindented\n\n plain\n-x"));
  ASSERT_TRUE(ops) << ops.error();
  // A non-blank line without prefix is context taken whole; a blank one an
  // empty context line.
  EXPECT_EQ(std::get<UpdateFile>((*ops)[0]).hunks[0], (Hunk{{"\tindented", "", "plain"}, {"x"}, {}, {}}));
  auto empty_move = parse_patch(envelope("*** Update File: a ->\n@@\n-x"));
  ASSERT_TRUE(empty_move);
  // An arrow without a target gives an empty path, not an absent one, so the operation still
  // counts as a move.
  EXPECT_EQ(std::get<UpdateFile>((*empty_move)[0]).move_to, "");
}

TEST(PatchParser, ErrorsNameTheirCause) {
  // The body runs to the last end marker, which is why the inner one in the pasted case is
  // reported as an unexpected line. In the reversed case both markers exist and only their order
  // is wrong.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Missing '*** Begin Patch' marker"},
      {"*** Begin Patch\n*** Add File: a\n+x\n", "Missing '*** End Patch' marker"},
      {"*** End Patch\n*** Begin Patch\n", "'*** End Patch' must come after '*** Begin Patch'"},
      {"*** Begin Patch\n*** End Patch", "Patch contains no operations"},
      {envelope("\n  \n"), "Patch contains no operations"},
      {envelope("*** Add File:  "), "Empty path in '*** Add File:'"},
      {envelope("*** Add File: a\n+x\noops"), "Expected '+' prefix in Add File content, got: oops"},
      {envelope("*** Update File: -> b\n@@"), "Empty path in '*** Update File:'"},
      {envelope("*** Update File: a.txt\n-x"), "Update File 'a.txt' has no hunks"},
      {envelope("*** Delete File:"), "Empty path in '*** Delete File:'"},
      {envelope("*** Update File: a\n@@\n-x\n*** Move to: b"), "Unexpected line in patch: *** Move to: b"},
      {envelope("hello"), "Unexpected line in patch: hello"},
      // Two patches pasted together: the first end marker is inside the range.
      {envelope("*** Add File: a\n+1\n*** End Patch\n*** Begin Patch\n*** Add File: b\n+2"),
       "Unexpected line in patch: *** End Patch"},
  };
  for (const auto& [text, message] : cases) {
    auto ops = parse_patch(text);
    ASSERT_FALSE(ops) << text;
    EXPECT_EQ(ops.error(), message) << text;
  }
}

TEST(PatchParser, OversizedPatchesAreRefused) {
  // The text holds no begin marker either, yet the size is what gets reported, so the length is
  // checked first.
  EXPECT_EQ(parse_patch(std::string(kMaxPatchBytes + 1, '\n')).error(),
            fmt::format("Patch is {} bytes, over the limit of {} bytes", kMaxPatchBytes + 1, kMaxPatchBytes));
  std::string many;
  // Counting up to and including the limit gives one operation too many. The generated text also
  // has to stay below the byte limit, or that error would come instead.
  for (std::size_t i = 0; i <= kMaxPatchOperations; ++i) many += fmt::format("*** Delete File: f{}\n", i);
  EXPECT_EQ(parse_patch(envelope(many)).error(), fmt::format("Patch has more than {} operations", kMaxPatchOperations));
  std::string hunks = "*** Update File: a\n";
  // The limit is passed within one file, so a single operation is enough to trigger it.
  for (std::size_t i = 0; i <= kMaxPatchHunks; ++i) hunks += "@@\n+x\n";
  EXPECT_EQ(parse_patch(envelope(hunks)).error(), fmt::format("Patch has more than {} hunks", kMaxPatchHunks));
}

}  // namespace
}  // namespace corvexa::runtime
