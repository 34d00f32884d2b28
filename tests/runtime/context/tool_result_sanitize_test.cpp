// Tool output made safe for a conversation: base64 runs, injection markers
// and the size cap.

#include "runtime/context/tool_result_sanitize.h"

#include <gtest/gtest.h>

namespace corvexa::runtime {
using namespace corvexa::runtime::context;
namespace {

TEST(SanitizeToolResult, LongBase64RunsAreReplaced) {
  // A run of exactly 1000 is the longest that stays; one more character and the run is replaced by
  // a note with its length.
  const std::string ok(1000, 'A');
  EXPECT_EQ(strip_tool_result_details("x " + ok + " y"), "x " + ok + " y");
  EXPECT_EQ(strip_tool_result_details("x " + std::string(1001, 'A') + " y"),
            "x [base64 blob, 1001 chars removed] y");
  EXPECT_EQ(strip_tool_result_details(""), "");
}

TEST(SanitizeToolResult, InjectionMarkersAreNeutralisedInAnyCase) {
  // Both markers are replaced where they stand, and the text around them is kept.
  EXPECT_EQ(strip_tool_result_details("a iGnOrE PrEvIoUs InStRuCtIoNs b <|im_start|>"),
            "a [injection marker removed] b [injection marker removed]");
}

TEST(SanitizeToolResult, SizeIsCappedOnACharacterBoundary) {
  // Blanks are used because a long run of letters would be taken for base64 before the cap is
  // reached.
  const std::string exact(16384, ' ');
  EXPECT_EQ(strip_tool_result_details(exact), exact);
  // 16383 + 2 = 16385 bytes, one over the cap. Cutting at 16384 would split the last character, so
  // the whole character goes.
  const std::string over = std::string(16383, ' ') + "\u00e9";
  EXPECT_EQ(strip_tool_result_details(over), std::string(16383, ' ') + "...[truncated from 16385 chars]");
}

}  // namespace
}  // namespace corvexa::runtime
