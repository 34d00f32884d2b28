// Trimming white space reads inward from both ends: the same answer as a
// forward reading, for Unicode white space and for bytes that do not decode.

#include "core/text.h"

#include <gtest/gtest.h>

namespace corvexa::core {
namespace {

TEST(TrimWhiteSpace, BothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\n", ""},
      {"\u3000\u2028 a b \u0085\u00a0", "a b"},
      {"x", "x"},
      {"\xe2\x80 ", "\xe2\x80"},             // a cut sequence is not white space
      {"a\x80\x80\x80\x80 ", "a\x80\x80\x80\x80"},
      {"\xc2\x85\xc2\x85", ""},              // U+0085 twice
      {"a\xc2\xc2\x85", "a\xc2"},            // a stray lead byte before U+0085
      {" \xed\xa0\x80 ", "\xed\xa0\x80"},    // a surrogate does not decode
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << quote_escaped(c.text);
}

}  // namespace
}  // namespace corvexa::core
