// Content blocks: the reading steps (tag anywhere, integer tags and keys,
// unknown tags, positional arrays), the written forms and round trips.

#include "types/message/content_block.h"

#include <gtest/gtest.h>

#include "core/serde/serde.h"
#include "support/hex.h"

namespace corvexa::types {
namespace {

using testing::hex;
using testing::unhex;
using B = ContentBlock;

// The block read from JSON text, written back as JSON (or the error).
std::string reread(std::string_view json) {
  auto block = serde::from_json<ContentBlock>(json);
  return block ? serde::to_json(*block) : "error: " + block.error().message;
}

TEST(ContentBlock, ReadsMapsAndWritesTheTagFirst) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {R"({"text": "hi", "type": "text"})", R"({"type":"text","text":"hi"})"},
      {R"({"type": "text", "text": "a", "provider_metadata": null})", R"({"type":"text","text":"a"})"},
      {R"({"type": "text", "text": "a", "provider_metadata": {"thought_signature": "s"}})",
       R"({"type":"text","text":"a","provider_metadata":{"thought_signature":"s"}})"},
      // Unknown tags, whatever else the block holds.
      {R"({"type": "document", "source": {"x": 1}})", R"({"type":"Unknown"})"},
      {R"({"type": "Text", "text": "a"})", R"({"type":"Unknown"})"},
      {R"({"type": "unknown"})", R"({"type":"Unknown"})"},
      {R"({"type": "Unknown"})", R"({"type":"Unknown"})"},
      // Integer tags select by position.
      {R"({"type": 3, "id": "i", "name": "n", "input": null})", R"({"type":"tool_use","id":"i","name":"n","input":null})"},
      {R"({"type": 9, "text": "x"})", R"({"type":"Unknown"})"},
      // Defaults of a tool result.
      {R"({"type": "tool_result", "tool_use_id": "t", "content": "c", "is_error": true})",
       R"({"type":"tool_result","tool_use_id":"t","tool_name":"","content":"c","is_error":true,"status":"completed"})"},
      {R"({"type": "tool_result", "tool_use_id": "t", "content": "c", "is_error": false, "status": {"denied": null},
          "approval_request_id": null})",
       R"({"type":"tool_result","tool_use_id":"t","tool_name":"","content":"c","is_error":false,"status":"denied"})"},
      // Keys beyond the fields are dropped.
      {R"({"type": "image", "media_type": "image/png", "data": "AA==", "source": "x"})",
       R"({"type":"image","media_type":"image/png","data":"AA=="})"},
      {R"({"type": "thinking", "thinking": "hm", "signature": "sig"})", R"({"type":"thinking","thinking":"hm"})"},
      {R"({"type": "tool_use", "id": "i", "name": "n", "input": {"b": 1, "a": [true]}})",
       R"({"type":"tool_use","id":"i","name":"n","input":{"b":1,"a":[true]}})"},
      // Refusals.
      {R"({"type": true})", "error: invalid type: boolean `true`, expected variant identifier"},
      {R"({"type": -1})", "error: invalid type: integer `-1`, expected variant identifier"},
      {R"({"text": "a"})", "error: missing field `type`"},
      {R"({"type": "text", "type": "text", "text": "a"})", "error: duplicate field `type`"},
      {R"({"type": "text", "text": "a", "text": "b"})", "error: duplicate field `text`"},
      {R"({"type": "tool_result", "tool_use_id": "t", "content": "c"})", "error: missing field `is_error`"},
      {R"({"type": "tool_result", "toolUseId": "t", "content": "c", "is_error": false})",
       "error: missing field `tool_use_id`"},
      {R"({"type": "tool_result", "tool_use_id": "t", "content": ["c"], "is_error": false})",
       "error: invalid type: sequence, expected a string"},
      {R"({"type": "tool_result", "tool_use_id": "t", "content": "c", "is_error": 0})",
       "error: invalid type: integer `0`, expected a boolean"},
      {R"({"type": "tool_result", "tool_use_id": "t", "content": "c", "is_error": false, "status": "Denied"})",
       "error: unknown variant `Denied`, expected one of `completed`, `error`, `waiting_approval`, `denied`, "
       "`expired`, `modify_and_retry`, `skipped`"},
      {R"({"type": "image", "data": "AA=="})", "error: missing field `media_type`"},
      {R"("text")", "error: invalid type: string \"text\", expected internally tagged enum ContentBlock"},
      {"5", "error: invalid type: integer `5`, expected internally tagged enum ContentBlock"},
  };
  for (const auto& c : cases) EXPECT_EQ(reread(c.in), c.out) << c.in;
}

TEST(ContentBlock, ReadsPositionalArrays) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {R"(["text", "a"])", R"({"type":"text","text":"a"})"},
      {R"(["text"])", "error: invalid length 0, expected struct variant ContentBlock::Text with 2 elements"},
      {R"(["text", "a", null, 1])", "error: invalid length 3, expected 2 elements in sequence"},
      {R"(["Unknown"])", R"({"type":"Unknown"})"},
      {R"(["video"])", R"({"type":"Unknown"})"},
      {R"(["video", 1])", "error: invalid length 1, expected 0 elements in sequence"},
      {R"(["tool_result", "id", "", "out", false])",
       R"({"type":"tool_result","tool_use_id":"id","tool_name":"","content":"out","is_error":false,"status":"completed"})"},
      {R"(["tool_result", "id"])",
       "error: invalid length 2, expected struct variant ContentBlock::ToolResult with 6 elements"},
      {R"(["image_file", "image/png"])",
       "error: invalid length 1, expected struct variant ContentBlock::ImageFile with 2 elements"},
      {R"([])", "error: missing field `type`"},
      {R"([2, "image/png", "/tmp/a.png"])", R"({"type":"image_file","media_type":"image/png","path":"/tmp/a.png"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reread(c.in), c.out) << c.in;
}

TEST(ContentBlock, MessagePackKeysMayBePositionsOrBytes) {
  // {"type": "tool_result", 0: "t", 2: "c", 3: false, 4: 3}: keys by position, the status by position.
  auto block = serde::from_msgpack<ContentBlock>(unhex("85 a474797065 ab746f6f6c5f726573756c74 00a174 02a163 03c2 0403"));
  ASSERT_TRUE(block) << block.error().display();
  const auto* r = block->get_if<B::ToolResult>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->tool_use_id, "t");
  EXPECT_EQ(r->status, ToolExecutionStatus::Denied);
  // A bin tag and a bin key compare like strings; a key of another kind is refused.
  auto bin = serde::from_msgpack<ContentBlock>(unhex("82 c40474797065 c40474657874 c404746578 74 a161"));
  ASSERT_TRUE(bin) << bin.error().display();
  EXPECT_EQ(bin->get_if<B::Text>()->text, "a");
  auto bad_key = serde::from_msgpack<ContentBlock>(unhex("83 a474797065 a474657874 a474657874a161 c3c3"));
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().message, "invalid type: boolean `true`, expected field identifier");
}

TEST(ContentBlock, NullMetadataIsWrittenButReadsBackAbsent) {
  const ContentBlock with_null = B::Text{"a", Json(nullptr)};
  EXPECT_EQ(serde::to_json(with_null), R"({"type":"text","text":"a","provider_metadata":null})");
  auto back = serde::from_json<ContentBlock>(serde::to_json(with_null));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, ContentBlock(B::Text{"a", std::nullopt}));
}

TEST(ContentBlock, EveryKindRoundTripsInEveryForm) {
  const ContentBlock blocks[] = {
      B::Text{"t", Json{{"thought_signature", "s"}}},
      B::Image{"image/png", "AAAA"},
      B::ImageFile{"image/jpeg", "/tmp/x.jpg"},
      B::ToolUse{"id", "name", Json::parse(R"({"z": [1, 2.5, null], "a": {"k": "v"}})"), std::nullopt},
      B::ToolResult{"id", "", "out", true, ToolExecutionStatus::WaitingApproval, "req-1"},
      B::ToolResult{"id", "tool", "", false, ToolExecutionStatus::Completed, std::nullopt},
      B::Thinking{"why", std::nullopt},
      B::Unknown{},
  };
  for (const auto& block : blocks) {
    const std::string tag(type_tag(block));
    auto json = serde::from_json<ContentBlock>(serde::to_json(block));
    ASSERT_TRUE(json) << tag;
    EXPECT_EQ(*json, block) << tag;
    for (const auto shape : {serde::Shape::Named, serde::Shape::Positional}) {
      auto packed = serde::from_msgpack<ContentBlock>(serde::to_msgpack(block, shape));
      ASSERT_TRUE(packed) << tag << ": " << packed.error().display();
      EXPECT_EQ(*packed, block) << tag;
    }
  }
}

TEST(ContentBlock, MessagePackGoldens) {
  const ContentBlock result = B::ToolResult{"t1", "f", "ok", false, ToolExecutionStatus::Completed, "r"};
  EXPECT_EQ(hex(serde::to_msgpack(result)),
            "87"
            "a474797065ab746f6f6c5f726573756c74"
            "ab746f6f6c5f7573655f6964a27431"
            "a9746f6f6c5f6e616d65a166"
            "a7636f6e74656e74a26f6b"
            "a869735f6572726f72c2"
            "a6737461747573a9636f6d706c65746564"
            "b3617070726f76616c5f726571756573745f6964a172");
  EXPECT_EQ(hex(serde::to_msgpack(result, serde::Shape::Positional)),
            "97ab746f6f6c5f726573756c74a27431a166a26f6bc2a9636f6d706c65746564a172");
  const ContentBlock use = B::ToolUse{"i", "n", Json{{"n", -1}, {"f", 0.5}}, std::nullopt};
  EXPECT_EQ(hex(serde::to_msgpack(use, serde::Shape::Positional)),
            "94a8746f6f6c5f757365a169a16e82a16effa166cb3fe0000000000000");
  EXPECT_EQ(hex(serde::to_msgpack(ContentBlock(B::Unknown{}))), "81a474797065a7556e6b6e6f776e");
}

}  // namespace
}  // namespace corvexa::types
