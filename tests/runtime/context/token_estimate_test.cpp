// The token estimate every window comparison uses: weights per character,
// rounding once per string, blocks and whole calls.

#include "runtime/context/token_estimate.h"

#include <gtest/gtest.h>

namespace corvexa::runtime {
using namespace corvexa::runtime::context;
namespace {

using types::ContentBlock;
using types::Message;

TEST(TokenEstimate, CharactersWeighByScript) {
  struct Case {
    std::string text;
    std::uint64_t plain, json;
  };
  // Four Latin letters make one token and a fifth rounds up to 2. Two Japanese characters give 3,
  // so rounding happens once for the string: rounded one by one they would give 4. The short JSON
  // text costs 3 as JSON against 2 as plain text.
  for (const Case& c : {Case{"", 0, 0}, Case{"abcd", 1, 1}, Case{"abcde", 2, 2}, Case{"日本", 3, 3},
                        Case{"{\"a\":1}", 2, 3}, Case{"한", 2, 2}}) {
    EXPECT_EQ(estimate_text_tokens(c.text), c.plain) << c.text;
    EXPECT_EQ(estimate_json_tokens(c.text), c.json) << c.text;
  }
}

TEST(TokenEstimate, BlocksAndWholeCalls) {
  Message m;
  // The 40 characters of image data add 10 tokens to the fixed 85, while the image file, known by
  // its path alone, costs the fixed 85.
  m.content = types::MessageContent::Blocks{ContentBlock::Text{"abcd", std::nullopt},
                              ContentBlock::Image{"image/png", std::string(40, 'A')},
                              ContentBlock::ImageFile{"image/png", "/tmp/x.png"},
                              ContentBlock::ToolUse{"id", "name", Json::object(), std::nullopt}};
  // 1 + (10 + 85) + 85 + (1 + 1 + 1 for "{}")
  EXPECT_EQ(estimate_message_tokens(m), 184u);
  const std::vector<Message> list = {Message::user("abcd"), m};
  const std::vector<types::ToolDefinition> tools = {{"ab", "abcd", Json::object()}};
  // Each message adds 4 tokens of overhead. The tool adds one each for name, description and
  // schema, so the total is 1 + 5 + 188 + 3 = 197.
  EXPECT_EQ(estimate_token_count(list, std::string_view("abcd"), tools), 1u + (1 + 4) + (184 + 4) + (1 + 1 + 1));
  EXPECT_EQ(estimate_token_count(list, std::nullopt, {}), (1u + 4) + (184 + 4));
}

}  // namespace
}  // namespace corvexa::runtime
