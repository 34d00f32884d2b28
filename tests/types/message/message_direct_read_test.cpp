// A stored history is read straight from its MessagePack bytes, not through
// the value tree, in both shapes; a damaged one still gets the tree reader's
// answer.

#include <gtest/gtest.h>

#include <vector>

#include "core/serde/msgpack_direct.h"
#include "core/serde/serde.h"
#include "types/message/message.h"

namespace corvexa::types {
namespace {

using B = ContentBlock;

std::vector<Message> history() {
  Message blocks = Message::user_with_blocks({
      B::Text{"Hi", Json{{"sig", "x"}}},
      B::ToolUse{"t1", "f", Json{{"a", 1}, {"b", {1.5, "c"}}}, std::nullopt},
      B::ToolResult{"t1", "f", "ok", false, ToolExecutionStatus::Completed, std::nullopt},
      B::Thinking{"hmm", std::nullopt},
      B::Image{"image/png", "AAAA"},
  });
  blocks.role = Role::Assistant;
  blocks.pinned = true;
  return {Message::user("hello"), blocks, Message::assistant("")};
}

TEST(MessageDirectRead, HistoriesSkipTheValueTree) {
  static_assert(serde::detail::runs_no_field_reader<std::vector<Message>>());
  const auto messages = history();
  for (const auto shape : {serde::Shape::Named, serde::Shape::Positional}) {
    const auto bytes = serde::to_msgpack(messages, shape);
    const auto direct = serde::read_msgpack_direct<std::vector<Message>>(bytes, {});
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(*direct, messages);
    auto damaged = bytes;
    damaged.pop_back();
    EXPECT_FALSE(serde::read_msgpack_direct<std::vector<Message>>(damaged, {}).has_value());
    EXPECT_EQ(serde::from_msgpack<std::vector<Message>>(damaged).error().message,
              serde::parse_msgpack(damaged).error().message);
  }
}

}  // namespace
}  // namespace corvexa::types
