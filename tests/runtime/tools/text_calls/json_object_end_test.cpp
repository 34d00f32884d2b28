#include "runtime/tools/text_calls/json_object_end.h"

#include <gtest/gtest.h>

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::text_calls;
namespace {

TEST(FindJsonObjectEnd, BalancesBracesOutsideStrings) {
  struct Case {
    std::string_view text;
    std::optional<std::size_t> end;
  };
  const Case cases[] = {
      {"{}", 2},
      {R"({"a": {"b": 1}} tail)", 15},
      {R"({"s": "}{"} x)", 11},
      {R"({"s": "quote \" and } inside"})", 30},
      {R"({"s": "backslash \\"} x)", 21},
      {"{ unclosed", std::nullopt},
      {"", std::nullopt},
      {"x{}", std::nullopt},
      {R"({"s": "never closed})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_json_object_end(c.text), c.end) << c.text;
}

}  // namespace
}  // namespace corvexa::runtime
