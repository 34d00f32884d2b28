/*
 * Pins the JSON contract of the message records: which bodies read, what the refusal of a bad one
 * says, and the exact text written back. Bodies go through `serde::from_json`, `json_error` turns
 * a refusal into text to search, and one full body is also read by `read_json_direct`, so the two
 * readers cannot drift apart unnoticed. The later tests cover the helpers that turn mentions into
 * a context line, and the lenient reader that drops bad list elements instead of failing. The
 * tests share no state.
 */
#include "api/types/message_records.h"

#include <gtest/gtest.h>

#include <string>

#include "core/serde/json_direct.h"
#include "core/serde/serde.h"
#include "support/record_forms.h"

namespace corvexa::api {
namespace {

using testing::json_error;
using testing::kNoError;

// The error lists the keys in the record's field order, so adding, renaming or moving a field
// changes this text. Array bodies are read in the same order.
constexpr std::string_view kExpectedKeys =
    "expected one of `message`, `attachments`, `mentions`, `sender_id`, `sender_name`, `channel_type`, "
    "`is_group`, `was_mentioned`, `group_participants`, `ephemeral`, `thinking`, `reasoning_mode`, "
    "`show_thinking`, `session_id`, `incognito`";

TEST(MessageRequest, OnlyTheMessageReadsWithEveryDefault) {
  auto r = serde::from_json<MessageRequest>(R"({"message":"hi"})");
  ASSERT_TRUE(r) << r.error().display();
  // Starts from a default record and sets the message alone, so a changed default in any compared
  // field shows up here.
  MessageRequest expected;
  expected.message = "hi";
  EXPECT_EQ(*r, expected);
  // The positional form reads the same, null optionals read as absent.
  auto positional = serde::from_json<MessageRequest>(R"(["hi"])");
  ASSERT_TRUE(positional) << positional.error().display();
  EXPECT_EQ(*positional, expected);
  auto nulls = serde::from_json<MessageRequest>(
      R"({"message":"hi","thinking":null,"group_participants":null,"session_id":null})");
  ASSERT_TRUE(nulls) << nulls.error().display();
  EXPECT_EQ(*nulls, expected);
}

TEST(MessageRequest, ReadsEveryField) {
  auto r = serde::from_json<MessageRequest>(
      R"({"message":"hi","attachments":[{"file_id":"f1"}],"mentions":[{"radur_id":"a1","name":"Bob"}],)"
      R"("sender_id":"u","sender_name":"U","channel_type":"telegram","is_group":true,"was_mentioned":true,)"
      R"("group_participants":[{"jid":"j","display_name":"J","extra":1}],"ephemeral":true,"thinking":false,)"
      R"("reasoning_mode":"high","show_thinking":false,"session_id":"s","incognito":true})");
  ASSERT_TRUE(r) << r.error().display();
  // Keys left out of an attachment read as empty strings; `file_id` is the one it cannot do
  // without.
  EXPECT_EQ(r->attachments, (std::vector<AttachmentRef>{{"f1", "", ""}}));
  EXPECT_EQ(r->mentions, (std::vector<MentionRef>{{"a1", "Bob"}}));
  // The participant's `extra` key is dropped without an error, while mentions and attachments
  // refuse unknown keys.
  EXPECT_EQ(r->group_participants, (std::vector<ParticipantRef>{{"j", "J"}}));
  EXPECT_EQ(r->reasoning_mode, types::ReasoningMode::High);
  // Compared with `false` instead of tested for truth, because an absent optional would also be
  // falsy; only an explicit false equals `false`.
  EXPECT_EQ(r->thinking, false);
  EXPECT_TRUE(r->is_group && r->was_mentioned && r->ephemeral && r->incognito);
  EXPECT_EQ(r->channel_type, "telegram");
  // The message routes read such a body straight from its text, to the same record.
  const auto direct = serde::read_json_direct<MessageRequest>(
      R"({"message":"hi","attachments":[{"file_id":"f1"}],"mentions":[{"radur_id":"a1","name":"Bob"}],)"
      R"("sender_id":"u","sender_name":"U","channel_type":"telegram","is_group":true,"was_mentioned":true,)"
      R"("group_participants":[{"jid":"j","display_name":"J","extra":1}],"ephemeral":true,"thinking":false,)"
      R"("reasoning_mode":"high","show_thinking":false,"session_id":"s","incognito":true})");
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, *r);
}

TEST(MessageRequest, RefusesWhatTheRecordDoesNotAllow) {
  // An omitted list or flag takes its default, but an explicit null for one is refused. The long
  // array holds 16 values for 15 fields, so its last element is the one too many.
  const struct {
    std::string_view body;
    // Owns its text because the first row joins two strings into a temporary, to which a
    // string_view would dangle once the table is built.
    std::string expected_part;
  } cases[] = {
      {R"({"message":"hi","foo":1})", "unknown field `foo`, " + std::string(kExpectedKeys)},
      {R"({})", "missing field `message`"},
      {R"({"message":"a","message":"b"})", "duplicate field `message`"},
      {R"({"message":"a","is_group":null})", "invalid type: null"},
      {R"({"message":"a","attachments":null})", "invalid type: null"},
      {R"({"message":"a","mentions":null})", "invalid type: null"},
      {R"({"message":"a","reasoning_mode":"HIGH"})", "expected one of `none`, `low`, `high`, `max`"},
      {R"({"message":"a","attachments":[{"filename":"x"}]})", "missing field `file_id`"},
      {R"({"message":"a","mentions":[{"radur_id":"a1","name":"B","x":1}]})", "unknown field `x`"},
      {R"(["a",[],[],null,null,null,false,false,null,false,null,null,null,null,false,1])",
       "expected fewer elements"},
      {R"([])", "struct MessageRequest with 15 elements"},
      {R"("hi")", "struct MessageRequest"},
  };
  for (const auto& c : cases) {
    const std::string error = json_error<MessageRequest>(c.body);
    // A substring is enough, since the full error may carry more around the part of interest.
    EXPECT_NE(error.find(c.expected_part), std::string::npos) << c.body << " -> " << error;
  }
  auto attachment = serde::from_json<MessageRequest>(R"({"message":"a","attachments":[{"filename":"x"}]})");
  ASSERT_FALSE(attachment);
  // The path stops at the element that lacks the key: the list's name, then the zero-based index,
  // joined by a dot.
  EXPECT_EQ(attachment.error().path_text(), "attachments.0");
}

TEST(MessageRecords, SmallBodiesNameTheirOwnKeysAndValues) {
  // The errors are produced while the table is built, because each row reads a different type. An
  // empty array reports the record's full field count, with the singular "element" for one.
  const struct {
    std::string error;
    std::string expected_part;
  } cases[] = {
      {json_error<MentionRef>("[]"), "struct MentionRef with 2 elements"},
      {json_error<AttachmentRef>("[]"), "struct AttachmentRef with 3 elements"},
      {json_error<PushMessageRequest>("[]"), "struct PushMessageRequest with 4 elements"},
      {json_error<InjectMessageRequest>("[]"), "struct InjectMessageRequest with 2 elements"},
      {json_error<SetModeRequest>("[]"), "struct SetModeRequest with 1 element"},
      {json_error<RewriteTurnRequest>("[]"), "struct RewriteTurnRequest with 1 element"},
      {json_error<PushMessageRequest>(R"({"channel":"c","message":"m"})"), "missing field `recipient`"},
      {json_error<SetModeRequest>(R"({"mode":"Full"})"), "expected one of `observe`, `assist`, `full`"},
      {json_error<RewriteTurnRequest>(R"({"turn_index":-1})"), "invalid value"},
      {json_error<ParticipantRef>(R"({"jid":"j"})"), "missing field `display_name`"},
  };
  for (const auto& c : cases) EXPECT_NE(c.error.find(c.expected_part), std::string::npos) << c.error;
  // Participants are the tolerant record: the unknown `x` passes here, while the same key in a
  // mention is an error.
  EXPECT_EQ(json_error<ParticipantRef>(R"({"jid":"j","display_name":"d","x":1})"), kNoError);
  EXPECT_EQ(serde::to_json(InjectMessageResponse{true}), R"({"injected":true})");
}

TEST(MessageResponse, WritesOnlyTheKnownKeysInOrder) {
  MessageResponse r;
  r.response = "ok";
  r.input_tokens = 3;
  r.output_tokens = 4;
  r.iterations = 1;
  // Unset optional fields and empty lists leave their keys out altogether instead of writing null
  // or `[]`.
  EXPECT_EQ(serde::to_json(r), R"({"response":"ok","input_tokens":3,"output_tokens":4,"iterations":1})");
  // 0.5 and 0.25 are exact in binary, so the expected text needs no allowance for rounding.
  r.cost = 0.5;
  r.currency = "EUR";
  r.cost_usd = 0.25;
  r.memories_saved = {"s"};
  r.memories_used = {"u"};
  r.memory_conflicts = {{"old", "new", "m1"}};
  r.thinking = "t";
  r.owner_notice = "n";
  r.session_id = "sid";
  EXPECT_EQ(serde::to_json(r),
            R"({"response":"ok","input_tokens":3,"output_tokens":4,"iterations":1,"cost":0.5,"currency":"EUR",)"
            R"("cost_usd":0.25,"memories_saved":["s"],"memories_used":["u"],)"
            R"("memory_conflicts":[{"old_content":"old","new_content":"new","memory_id":"m1"}],)"
            R"("thinking":"t","owner_notice":"n","session_id":"sid"})");
}

TEST(MentionRef, RendersTheContextLine) {
  // With no mentions the message comes back untouched, including its trailing line break.
  EXPECT_EQ(MentionRef::render_context("hi @Bob\r\n", {}), "hi @Bob\r\n");
  EXPECT_EQ(MentionRef::render_context("hi @Bob", {{"a1", "Bob"}}), "hi @Bob\n\n[Mentioned agents: Bob (a1)]");
  // Names are cleaned so that they cannot break the bracketed line: "Al\nice [x]" becomes "Alice
  // x". The second name cleans down to nothing, which leaves two spaces before its id, and the
  // repeated id a1 is listed twice because entries are not merged.
  EXPECT_EQ(MentionRef::render_context("m", {{"a1", "Al\nice [x]"}, {"a2", "[]\n\r"}, {"a1", "Bob"}}),
            "m\n\n[Mentioned agents: Alice x (a1),  (a2), Bob (a1)]");
}

TEST(MentionRef, SanitisesEachPart) {
  // The run of tab, no-break space and space shrinks to one space, and the ends are trimmed. A
  // line break instead vanishes without leaving a space, as the next case shows.
  EXPECT_EQ(sanitize_mention_part("  a\t\u00a0 b  "), "a b");
  EXPECT_EQ(sanitize_mention_part("x]\n[y"), "xy");
  EXPECT_EQ(sanitize_mention_part(std::string(100, 'z')), std::string(64, 'z'));
  // Each of these letters takes two bytes in UTF-8. Keeping 64 of 70 letters, or 128 bytes, shows
  // that the limit counts characters; a cut at 64 bytes would leave 32 letters.
  std::string cyrillic;
  for (int i = 0; i < 70; ++i) cyrillic += "ж";
  std::string cut;
  for (int i = 0; i < 64; ++i) cut += "ж";
  EXPECT_EQ(sanitize_mention_part(cyrillic), cut);
}

TEST(CollectValidRefs, KeepsTheElementsThatReadInOrder) {
  // The number and the object without a name are skipped, while the positional `["a3","C"]` reads
  // like an object, so a1 and a3 remain in order.
  const Json mentions = Json::parse(R"([{"radur_id":"a1","name":"B"},5,{"radur_id":"a2"},["a3","C"]])");
  EXPECT_EQ(collect_valid_refs<MentionRef>(mentions), (std::vector<MentionRef>{{"a1", "B"}, {"a3", "C"}}));
  // The unknown key `x` costs the first attachment its place, so only g is kept.
  const Json attachments = Json::parse(R"([{"file_id":"f","x":1},{"file_id":"g"}])");
  EXPECT_EQ(collect_valid_refs<AttachmentRef>(attachments), (std::vector<AttachmentRef>{{"g", "", ""}}));
  EXPECT_TRUE(collect_valid_refs<MentionRef>(Json::array()).empty());
  // A value that is not an array gives an empty list, not an error.
  EXPECT_TRUE(collect_valid_refs<MentionRef>(Json::object()).empty());
}

}  // namespace
}  // namespace corvexa::api
