// Messages: constructors, the written forms (goldens), the readers' rules and
// texts, the content operations and the selections.

#include "types/message/message.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/serde/serde.h"
#include "support/hex.h"
#include "types/message/message_content_checks.h"

namespace corvexa::types {
namespace {

using testing::hex;
using testing::unhex;
using B = ContentBlock;
using namespace std::chrono;

// The parse result is dereferenced without a check, so the text has to be a valid RFC 3339
// literal.
Timestamp at(std::string_view text) { return *core::parse_rfc3339(text); }

// The goldens below depend on this exact message. It sets all four entries and holds one block
// each of four kinds, and the trailing optional member of each block stays empty so that the
// written forms show it being left out.
Message mixed_message() {
  Message m;
  m.role = Role::Assistant;
  m.content = MessageContent::Blocks{
      B::Text{"Hi", std::nullopt},
      B::ToolUse{"t1", "f", Json{{"a", 1}}, std::nullopt},
      B::ToolResult{"t1", "f", "ok", false, ToolExecutionStatus::Completed, std::nullopt},
      B::Thinking{"hm", std::nullopt},
  };
  m.pinned = true;
  m.timestamp = at("2025-03-01T09:30:00.250Z");
  return m;
}

TEST(Message, GoldenFormsOfAMessageWithMixedBlocks) {
  const Message m = mixed_message();
  EXPECT_EQ(serde::to_json(m),
            R"({"role":"assistant","content":[{"type":"text","text":"Hi"},)"
            R"({"type":"tool_use","id":"t1","name":"f","input":{"a":1}},)"
            R"({"type":"tool_result","tool_use_id":"t1","tool_name":"f","content":"ok","is_error":false,"status":"completed"},)"
            R"({"type":"thinking","thinking":"hm"}],"pinned":true,"timestamp":"2025-03-01T09:30:00.250Z"})");
  // The header bytes carry the counts: 84 opens a map of the four message entries, 94 the list of
  // four blocks, and 82, 84, 86 and 82 the blocks themselves, the type entry counted in.
  EXPECT_EQ(hex(serde::to_msgpack(m)),
            "84"
            "a4726f6c65a9617373697374616e74"
            "a7636f6e74656e74" "94"
            "82a474797065a474657874a474657874a24869"
            "84a474797065a8746f6f6c5f757365a26964a27431a46e616d65a166a5696e70757481a16101"
            "86a474797065ab746f6f6c5f726573756c74ab746f6f6c5f7573655f6964a27431a9746f6f6c5f6e616d65a166"
            "a7636f6e74656e74a26f6ba869735f6572726f72c2a6737461747573a9636f6d706c65746564"
            "82a474797065a87468696e6b696e67a87468696e6b696e67a2686d"
            "a670696e6e6564c3"
            "a974696d657374616d70b8323032352d30332d30315430393a33303a30302e3235305a");
  // The positional shape drops the keys, so the order of the members becomes the format. Each
  // block is an array led by its type tag, and the lengths 92, 94, 96 and 92 match the entry
  // counts of the named maps above.
  EXPECT_EQ(hex(serde::to_msgpack(m, serde::Shape::Positional)),
            "94"
            "a9617373697374616e74"
            "94"
            "92a474657874a24869"
            "94a8746f6f6c5f757365a27431a16681a16101"
            "96ab746f6f6c5f726573756c74a27431a166a26f6bc2a9636f6d706c65746564"
            "92a87468696e6b696e67a2686d"
            "c3"
            "b8323032352d30332d30315430393a33303a30302e3235305a");
  // The reader is not told which shape was written, so it has to tell a map from an array by
  // itself, at the message and at each block.
  for (const auto shape : {serde::Shape::Named, serde::Shape::Positional}) {
    auto back = serde::from_msgpack<Message>(serde::to_msgpack(m, shape));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, m);
  }
  auto back = serde::from_json<Message>(serde::to_json(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
}

TEST(Message, ConstructorsStampTheMessageAndAreNotPinned) {
  const std::string owned = "borrowed";
  // The factories are given literals, an lvalue string, a temporary string and a string view, so
  // each of these argument types has to keep working.
  const Message made[] = {Message::system("s"), Message::user(owned), Message::assistant(std::string("a")),
                          Message::user(std::string_view("v")),
                          Message::user_with_blocks({B::Text{"t", std::nullopt}})};
  // Paired with the messages above by index, so both arrays need the same length and order.
  const Role roles[] = {Role::System, Role::User, Role::Assistant, Role::User, Role::User};
  for (std::size_t i = 0; i < std::size(made); ++i) {
    EXPECT_EQ(made[i].role, roles[i]);
    EXPECT_FALSE(made[i].pinned);
    ASSERT_TRUE(made[i].timestamp.has_value());
    const Json j = serde::to_json_value(made[i]);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    // The keys are compared as a list, so their order counts too. A Json that sorted its members
    // would give content first and fail here.
    EXPECT_EQ(keys, (std::vector<std::string>{"role", "content", "pinned", "timestamp"}));
  }
  EXPECT_EQ(made[1].content.text_content(), "borrowed");
  EXPECT_EQ(display_name(Role::Assistant), "Assistant");
}

TEST(Message, WithoutTimestampWritesThreeEntries) {
  // A default message has the user role, is not pinned and has no timestamp, so only the content
  // needs setting.
  Message m;
  m.content = MessageContent("hi");
  // An absent timestamp is left out altogether rather than written as null, which lowers the count
  // to three, as the 83 and 93 headers below show.
  EXPECT_EQ(serde::to_json(m), R"({"role":"user","content":"hi","pinned":false})");
  EXPECT_EQ(hex(serde::to_msgpack(m)), "83a4726f6c65a475736572a7636f6e74656e74a26869a670696e6e6564c2");
  // Leaving out an element is possible in the positional form because the timestamp comes last; a
  // gap in the middle would shift the members after it.
  EXPECT_EQ(hex(serde::to_msgpack(m, serde::Shape::Positional)), "93a475736572a26869c2");
}

TEST(Message, TimestampsTakeTheFewestFractionDigits) {
  const Timestamp second = at("2025-03-01T09:30:00Z");
  struct Case {
    nanoseconds past;
    std::string_view text;
  };
  // The fraction is written with 0, 3, 6 or 9 digits, the smallest group that loses nothing.
  // 1500us is 1.5 ms, which three digits cannot hold, so it becomes .001500 with its trailing
  // zeros, and 1500ns needs all nine digits.
  const Case cases[] = {
      {0ns, "2025-03-01T09:30:00Z"},
      {250ms, "2025-03-01T09:30:00.250Z"},
      {1500us, "2025-03-01T09:30:00.001500Z"},
      {1500ns, "2025-03-01T09:30:00.000001500Z"},
  };
  for (const auto& c : cases) {
    Message m;
    m.timestamp = second + c.past;
    const Json j = serde::to_json_value(m);
    EXPECT_EQ(j["timestamp"], c.text);
  }
  // The offset is applied on reading and not kept: 12:30 at +03:00 is the same instant as 09:30
  // UTC.
  auto shifted = serde::from_json<Message>(R"({"role":"user","content":"x","timestamp":"2025-03-01T12:30:00+03:00"})");
  ASSERT_TRUE(shifted);
  EXPECT_EQ(shifted->timestamp, second);
}

TEST(Message, ReadersAcceptBothShapesAndDefaults) {
  struct Case {
    std::string_view json;
    bool pinned;
    bool has_timestamp;
  };
  // In turn these show that key order is free, that a null timestamp reads as absent and an
  // unknown key is skipped, that a role may be an object with one null member, and that an array
  // may stop after its two required elements.
  const Case cases[] = {
      {R"({"content": "x", "role": "user"})", false, false},
      {R"({"role": "user", "content": "x", "timestamp": null, "extra": [1]})", false, false},
      {R"({"role": {"user": null}, "content": "x", "pinned": true, "timestamp": "2025-01-01T00:00:00Z"})", true, true},
      {R"(["user", "x"])", false, false},
      {R"(["user", "x", true, "2025-01-01T00:00:00Z"])", true, true},
  };
  for (const auto& c : cases) {
    auto m = serde::from_json<Message>(c.json);
    ASSERT_TRUE(m) << c.json << ": " << m.error().display();
    EXPECT_EQ(m->role, Role::User);
    EXPECT_EQ(m->pinned, c.pinned) << c.json;
    EXPECT_EQ(m->timestamp.has_value(), c.has_timestamp) << c.json;
  }
  // MessagePack: a two-element array, and the role by position.
  auto packed = serde::from_msgpack<Message>(unhex("92 02 a178"));
  ASSERT_TRUE(packed) << packed.error().display();
  // Index 2 counts from zero in the order system, user, assistant. It is the last one accepted, as
  // the reader error test below refuses 3.
  EXPECT_EQ(packed->role, Role::Assistant);
  EXPECT_FALSE(packed->pinned);
  auto empty = serde::from_json<Message>(R"({"role": "user", "content": []})");
  ASSERT_TRUE(empty);
  // An empty list has to stay block content and not turn into empty text. The assertion also
  // guards the dereference that follows.
  ASSERT_NE(empty->content.blocks(), nullptr);
  EXPECT_TRUE(empty->content.blocks()->empty());
}

TEST(Message, ReaderErrorTexts) {
  // Content that is neither a string nor a readable block list gets this one text. The cause
  // inside is lost, so a list with a single bad block reports the same as the number 5.
  constexpr std::string_view kUntagged = "data did not match any variant of untagged enum MessageContent";
  constexpr std::string_view kRoles = "expected one of `system`, `user`, `assistant`";
  struct Case {
    std::string_view json;
    std::string message;
  };
  // Array lengths have two wordings: 0 and 1 stop before the required members and name the struct,
  // while 5 runs past the end and speaks of a sequence. Roles are matched with case, so User is as
  // unknown as tool.
  const Case cases[] = {
      {R"({"content": "x"})", "missing field `role`"},
      {R"({"role": "user"})", "missing field `content`"},
      {R"({"role": "user", "role": "user", "content": "x"})", "duplicate field `role`"},
      {R"(["user"])", "invalid length 1, expected struct Message with 4 elements"},
      {R"([])", "invalid length 0, expected struct Message with 4 elements"},
      {R"(["user", "x", false, null, 1])", "invalid length 5, expected 4 elements in sequence"},
      {R"({"role": "User", "content": "x"})", "unknown variant `User`, " + std::string(kRoles)},
      {R"({"role": "tool", "content": "x"})", "unknown variant `tool`, " + std::string(kRoles)},
      {R"({"role": "user", "content": 5})", std::string(kUntagged)},
      {R"({"role": "user", "content": {"type": "text", "text": "x"}})", std::string(kUntagged)},
      {R"({"role": "user", "content": [{"type": "text", "text": "x"}, {"type": "text"}]})", std::string(kUntagged)},
      {R"("hello")", "invalid type: string \"hello\", expected struct Message"},
      {R"({"role": "user", "content": "x", "pinned": "yes"})", "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    auto m = serde::from_json<Message>(c.json);
    ASSERT_FALSE(m) << c.json;
    // Only the message is compared here; display() adds the position, as the last check of this
    // test shows.
    EXPECT_EQ(m.error().message, c.message) << c.json;
  }
  // Index 3 is one past the last role.
  auto packed = serde::from_msgpack<Message>(unhex("92 03 a178"));
  ASSERT_FALSE(packed);
  EXPECT_EQ(packed.error().message, "invalid value: integer `3`, expected variant index 0 <= i < 3");
  // A role by number is accepted in MessagePack only. In JSON the same idea is a type error,
  // reported at column 2, right after the opening bracket.
  auto json_index = serde::from_json<Message>(R"([1, "x"])");
  ASSERT_FALSE(json_index);
  EXPECT_EQ(json_index.error().display(), "invalid type: integer `1`, expected string or map at line 1 column 2");
}

// `depth` nested JSON arrays as text.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Message, ToolInputAsDeepAsOutsideReadersGiveReadsBackInsideItsRecords) {
  // The deepest arguments a model's reply can give (the bounded reader).
  auto input = serde::parse_json_value(nested_arrays(serde::kJsonValueMaxDepth - 1));
  ASSERT_TRUE(input) << input.error().display();
  const Message m = Message::user_with_blocks({B::ToolUse{"t", "f", *input, std::nullopt}});
  auto one = serde::from_json<Message>(serde::to_json(m));
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_EQ(*one, m);
  // Two lists around the message put the input five levels down: two arrays, the message, its
  // content list and the block. The total depth is then kJsonValueMaxDepth + 4 and still has to
  // read back.
  const std::vector<std::vector<Message>> nested{{m}};
  auto lists = serde::from_json<std::vector<std::vector<Message>>>(serde::to_json(nested));
  ASSERT_TRUE(lists) << lists.error().display();
  EXPECT_EQ(*lists, nested);

  // One level more than those readers give is refused wherever it stands.
  const std::string placeholder = "\"placeholder\"";
  // The deep arrays are put into finished text. The searched string includes its quotes, so the
  // whole JSON string gives way to the arrays.
  std::string text = serde::to_json(Message::user_with_blocks({B::ToolUse{"t", "f", "placeholder", std::nullopt}}));
  text.replace(text.find(placeholder), placeholder.size(), nested_arrays(serde::kJsonValueMaxDepth));
  // Here the total depth is three levels plus kJsonValueMaxDepth, one less than the nested lists
  // that were accepted above. The limit therefore has to be measured on the input value itself and
  // not from the start of the text.
  auto deeper = serde::from_json<Message>(text);
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().message, "recursion limit exceeded");
}

TEST(MessageContent, TextOperations) {
  const MessageContent blocks = MessageContent::Blocks{
      B::Text{"a", std::nullopt}, B::Thinking{"think", std::nullopt}, B::Image{"image/png", "AAAA"},
      B::Text{"b", std::nullopt}, B::ToolUse{"id", "x", Json{{"k", 1}}, std::nullopt},
      B::ToolResult{"id", "x", "out", false, ToolExecutionStatus::Completed, std::nullopt}, B::Unknown{}};
  // Text blocks are joined without a separator, and thinking, tool blocks and images add nothing.
  EXPECT_EQ(blocks.text_content(), "ab");
  // The terms are a, think, b, the tool name x with its compact input {"k":1} of 7 characters, and
  // the tool output out, 18 in all. The image and the unknown block count as zero.
  EXPECT_EQ(blocks.text_length(), 1u + 5u + 1u + (1u + 7u) + 3u);
  // The length is in UTF-8 bytes, not characters: this single letter takes two.
  EXPECT_EQ(MessageContent("\xc3\xa9").text_length(), 2u);
  EXPECT_EQ(MessageContent(MessageContent::Blocks{B::Image{"image/png", "AAAA"}, B::Text{"hi", std::nullopt}})
                .text_length(),
            2u);
  EXPECT_TRUE(blocks.has_images());
  EXPECT_FALSE(MessageContent("text").has_images());
  EXPECT_EQ(MessageContent(MessageContent::Blocks{}).text_content(), "");
}

TEST(MessageContent, StripImagesReplacesImagesInPlace) {
  MessageContent text("keep");
  // The result tells whether anything was replaced, so plain text, and blocks without images, give
  // false.
  EXPECT_FALSE(text.strip_images());
  EXPECT_EQ(text, MessageContent("keep"));
  MessageContent no_images(MessageContent::Blocks{B::Text{"t", std::nullopt}});
  EXPECT_FALSE(no_images.strip_images());

  // Both image kinds are replaced, the inline one and the one on disk, and the text block between
  // them must keep its place.
  MessageContent images(MessageContent::Blocks{B::Image{"image/png", "AAAA"}, B::Text{"t", std::nullopt},
                                               B::ImageFile{"image/jpeg", "/home/u/cat.jpg"}});
  EXPECT_TRUE(images.strip_images());
  const auto& list = *images.blocks();
  ASSERT_EQ(list.size(), 3u);
  // The whole note is pinned, with the media type filled in. An image file gets the same note plus
  // a sentence naming its path.
  const std::string image_text =
      "[Image (image/png) \u2014 already received and analyzed by you (the assistant) earlier in this "
      "conversation; the raw bytes were removed from history to save context tokens. Your earlier turn in this "
      "thread contains your analysis of this image \u2014 refer to it rather than claiming the image is missing.]";
  EXPECT_EQ(list[0], ContentBlock(B::Text{image_text, std::nullopt}));
  EXPECT_EQ(list[1], ContentBlock(B::Text{"t", std::nullopt}));
  const std::string& file_text = list[2].get_if<B::Text>()->text;
  EXPECT_TRUE(file_text.starts_with("[Image (image/jpeg) \u2014 already received"));
  EXPECT_TRUE(file_text.ends_with(
      "missing.] The raw file remains on disk at /home/u/cat.jpg if you need to act on it directly."));
  EXPECT_FALSE(images.has_images());
}

TEST(Message, ValidateImage) {
  const std::string allowed = "Allowed: image/png, image/jpeg, image/gif, image/webp";
  struct Case {
    std::string_view media_type;
    std::size_t length;
    std::string error;  // empty: accepted
  };
  // The size limit is inclusive and counts base64 characters: 6990510 passes and 6990511 does not.
  // The type has to match exactly, so capitals or an added parameter are refused, while empty data
  // is accepted.
  const Case cases[] = {
      {"image/png", 6990510, ""},
      {"image/webp", 0, ""},
      {"image/PNG", 1, "Unsupported image type 'image/PNG'. " + allowed},
      {"image/svg+xml", 1, "Unsupported image type 'image/svg+xml'. " + allowed},
      {"image/png; charset=x", 1, "Unsupported image type 'image/png; charset=x'. " + allowed},
      {"image/png", 6990511, "Image too large: 6990511 bytes base64 (max ~6990510 bytes for 5 MB decoded)"},
  };
  for (const auto& c : cases) {
    const auto r = validate_image(c.media_type, std::string(c.length, 'A'));
    // The empty string stands for success on both sides, and error() is read only when the check
    // has failed.
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.media_type << " " << c.length;
  }
}

TEST(Message, Selections) {
  // The checks below go by index: 0 is the system message, 1 and 3 are blank, 2 holds the
  // zero-width space and 4 is the pinned answer.
  std::vector<Message> history;
  history.push_back(Message::system("sys"));
  history.push_back(Message::user(" \n\t\u3000"));  // only white space (U+3000 included)
  history.push_back(Message::user("\u200b"));  // a zero-width space is not white space
  Message blank_blocks;
  blank_blocks.role = Role::Assistant;
  // An unknown block does not save a message whose only text is blank.
  blank_blocks.content = MessageContent::Blocks{B::Unknown{}, B::Text{"  ", std::nullopt}};
  history.push_back(blank_blocks);
  history.push_back(Message::assistant("answer"));
  history.back().pinned = true;

  EXPECT_EQ(pinned_messages(history), std::vector<Message>{history[4]});
  EXPECT_EQ(without_system_messages(history).size(), 4u);
  const BlankSelection kept = without_blank_messages(history);
  EXPECT_EQ(kept.dropped, 2u);
  EXPECT_EQ(kept.messages, (std::vector<Message>{history[0], history[2], history[4]}));

  // A JSON form with the members in another order still matches.
  Json injected = serde::to_json_value(history[4]);
  Json reordered = Json::object();
  reordered["pinned"] = injected["pinned"];
  reordered["timestamp"] = injected["timestamp"];
  reordered["content"] = injected["content"];
  reordered["role"] = injected["role"];
  // The second entry has no content, so it matches nothing and does not disturb the rest. Of five
  // messages only the answer is removed, which leaves four.
  const Json list[] = {reordered, Json::parse(R"({"role":"user"})")};
  EXPECT_EQ(without_injected_messages(history, list).size(), 4u);
}

TEST(MessageContentChecks, BlankAndEmptyContent) {
  EXPECT_TRUE(is_empty_or_blank_content(MessageContent("")));
  // The no-break space and the line separator count as white space, as well as the ASCII space.
  EXPECT_TRUE(is_empty_or_blank_content(MessageContent("\u00a0\u2028 ")));
  EXPECT_FALSE(is_empty_or_blank_content(MessageContent(" x ")));
  EXPECT_TRUE(is_empty_blocks_content({}));
  // Declared as ContentBlock so that the braced list in the loop has a single element type.
  const ContentBlock image = B::Image{"image/png", ""};
  const ContentBlock result = B::ToolResult{};
  const ContentBlock thinking = B::Thinking{};
  for (const auto& other : {image, result, thinking}) {
    // The kind of block decides, not its payload: an image without data, a default tool result and
    // empty thinking still count as content.
    EXPECT_FALSE(is_empty_blocks_content(std::vector<ContentBlock>{B::Unknown{}, other})) << type_tag(other);
  }
  EXPECT_TRUE(is_empty_or_blank_content(MessageContent(MessageContent::Blocks{B::Unknown{}, B::Text{}})));
}

}  // namespace
}  // namespace corvexa::types
