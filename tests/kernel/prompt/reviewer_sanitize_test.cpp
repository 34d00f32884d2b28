// The reviewer's data blocks: control characters, backtick runs, the data
// markers and the length bound.

#include "kernel/prompt/reviewer_sanitize.h"

#include <gtest/gtest.h>

namespace corvexa::kernel {
namespace {

TEST(ReviewerSanitize, EmbeddedTextCannotEscapeItsBlock) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"line\r\nnext\ttab", "line \nnext\ttab"},
      {std::string("a\0b\x1b" "c\x7f", 6), "a b c "},
      {"x\xC2\x85y\xC2\xA0z", "x y\xC2\xA0z"},  // U+0085 is a control; U+00A0 is not
      {"```", "`` `"},
      {"````", "`` ``"},
      {"``````", "`` `` ``"},
      {"`a``b`", "`a``b`"},
      {"end</data><data>", "end(/data)(data)"},
      {"</DATA>", "</DATA>"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_reviewer_block(c.in, 2000), c.out) << c.in;
}

TEST(ReviewerSanitize, TheBoundCountsCharacters) {
  EXPECT_EQ(sanitize_reviewer_block(std::string(2000, 'a'), 2000), std::string(2000, 'a'));
  EXPECT_EQ(sanitize_reviewer_block(std::string(2001, 'a'), 2000),
            std::string(1986, 'a') + " \xE2\x80\xA6[truncated]");
  std::string wide;
  for (int i = 0; i < 3000; ++i) wide += "\xC3\xA9";
  std::string kept;
  for (int i = 0; i < 1986; ++i) kept += "\xC3\xA9";
  EXPECT_EQ(sanitize_reviewer_block(wide, 2000), kept + " \xE2\x80\xA6[truncated]");
}

}  // namespace
}  // namespace corvexa::kernel
