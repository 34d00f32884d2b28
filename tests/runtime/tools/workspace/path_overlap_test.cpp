#include "runtime/tools/workspace/path_overlap.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::workspace;
namespace {

TEST(PathOverlap, NormalisesLexically) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string_view in;
    std::string expected;
  };
  const Case cases[] = {
      {"/a/b/", "/a/b"},
      {"/a/b", "/a/b"},
      {"/../x", "/x"},
      {"/a/./b/../c", "/a/c"},
      {"///", cwd},
      {"notes.txt", cwd + "/notes.txt"},
      {"./sub/./notes.txt", cwd + "/sub/notes.txt"},
  };
  for (const auto& c : cases) {
    const NormalizedPath p = normalize_path(c.in);
    EXPECT_EQ(p.kind, NormalizedPath::Kind::FilePath) << c.in;
    EXPECT_EQ(p.text, c.expected) << c.in;
  }
}

TEST(PathOverlap, PrefixByComponentKeysByText) {
  const auto path = [](std::string_view p) { return normalize_path(p); };
  EXPECT_TRUE(paths_overlap(path("/a"), path("/a/b/c")));
  EXPECT_TRUE(paths_overlap(path("/a/b/c"), path("/a")));
  EXPECT_TRUE(paths_overlap(path("/a/b"), path("/a/b/")));
  EXPECT_FALSE(paths_overlap(path("/a/b"), path("/a/bc")));
  EXPECT_FALSE(paths_overlap(path("/a/x"), path("/a/y")));
  // A bare name is the same file as its absolute form; the working
  // directory itself overlaps every relative target.
  EXPECT_TRUE(paths_overlap(path("f.txt"), path((std::filesystem::current_path() / "f.txt").string())));
  EXPECT_TRUE(paths_overlap(path("///"), path("deep/down.txt")));
  EXPECT_TRUE(paths_overlap(NormalizedPath::key("skill::a"), NormalizedPath::key("skill::a")));
  EXPECT_FALSE(paths_overlap(NormalizedPath::key("skill::a"), NormalizedPath::key("skill::ab")));
  // A key never meets a file path, even with the same text.
  EXPECT_FALSE(paths_overlap(NormalizedPath::key("/a"), path("/a")));
}

}  // namespace
}  // namespace corvexa::runtime
