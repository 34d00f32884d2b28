/*
 * Feeds hand-written model replies, as parsed JSON payloads or raw SSE bytes, through the stream
 * code and compares both the events that reach a recording sink and the StreamState left behind.
 * One Harness stands for one reply: its state carries over between calls, so successive calls act
 * as successive chunks. Later tests take single stages alone: UTF-8 decoding across reads, holding
 * back DSML markup while streaming, and recovering tool calls from such markup in finished text.
 */
#include "llm/openai/stream_state.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "llm/openai/dsml_filter.h"
#include "llm/openai/utf8_stream_decoder.h"

namespace corvexa::llm::openai {
namespace {

using E = StreamEvent;

// A closed sink stores nothing and returns false, which is how the code under test learns that the
// receiver has gone.
struct RecordingSink final : StreamEventSink {
  std::vector<StreamEvent> events;
  bool open = true;
  bool send(StreamEvent event) override {
    if (!open) return false;
    events.push_back(std::move(event));
    return true;
  }
};

// payload() enters below the SSE layer, so line buffering and byte decoding take no part; tests of
// those call feed_sse_chunk with the same members.
struct Harness {
  StreamState state;
  DefaultCompatPolicy policy;
  RecordingSink sink;
  std::expected<void, LlmError> payload(std::string_view json) {
    return handle_stream_payload(Json::parse(json), state, policy, sink);
  }
};

TEST(StreamChunks, ToolCallStartsWhenIdAndNameAreKnown) {
  Harness h;
  // The name and the first argument piece come before any id, so both must be kept in the state
  // without an event.
  ASSERT_TRUE(h.payload(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"read","arguments":"{\"p"}}]}}]})"));
  EXPECT_TRUE(h.sink.events.empty());
  // The id completes the pair. The start goes out first, then the held piece joined with this one
  // as a single delta: {"p and ":1 give {"p":1.
  ASSERT_TRUE(h.payload(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","function":{"arguments":"\":1"}}]}}]})"));
  // An empty id must neither replace call_1 nor start the call again; from here on pieces pass
  // through as they come.
  ASSERT_TRUE(h.payload(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"","function":{"arguments":"}"}}]}}]})"));
  EXPECT_EQ(h.sink.events, (std::vector<StreamEvent>{E::ToolUseStart{"call_1", "read"}, E::ToolInputDelta{"{\"p\":1"},
                                                     E::ToolInputDelta{"}"}}));
  EXPECT_EQ(h.state.tool_calls[0].id, "call_1");
}

TEST(StreamChunks, IndicesContentAndFinishReason) {
  Harness h;
  // Index 255 grows the list to 256 slots in one step. Index 256 is past the limit: the payload
  // still succeeds, but the call is ignored and the list does not grow.
  ASSERT_TRUE(h.payload(R"({"choices":[{"delta":{"tool_calls":[{"index":255,"id":"a","function":{"name":"f"}}]}}]})"));
  EXPECT_EQ(h.state.tool_calls.size(), 256u);
  ASSERT_TRUE(h.payload(R"({"choices":[{"delta":{"tool_calls":[{"index":256,"id":"b","function":{"name":"g"}}]}}]})"));
  EXPECT_EQ(h.state.tool_calls.size(), 256u);
  ASSERT_TRUE(h.payload(R"({"choices":[{"delta":{"content":"dropped","tool_calls":[]}},{"delta":{"content":"kept"},"finish_reason":"stop"}]})"));
  EXPECT_EQ(h.state.text_content, "kept");
  // A null finish_reason in a later chunk must not erase the reason already stored.
  ASSERT_TRUE(h.payload(R"({"choices":[{"delta":{},"finish_reason":null}]})"));
  EXPECT_EQ(h.state.finish_reason, "stop");
}

TEST(StreamChunks, UsageCounts) {
  Harness h;
  // The two cache counts disagree, 0 and 12; the zero must not hide the 12. Usage without choices
  // or text is also enough to make the state non-empty.
  ASSERT_TRUE(h.payload(R"({"choices":[],"usage":{"prompt_tokens":20,"completion_tokens":7,"prompt_tokens_details":{"cached_tokens":0},"prompt_cache_hit_tokens":12}})"));
  EXPECT_EQ(h.state.usage, (TokenUsage{20, 7, 0, 12}));
  EXPECT_FALSE(h.state.is_empty());
}

TEST(StreamChunks, ErrorFrames) {
  struct Case {
    std::string_view payload;
    std::optional<std::string> display;  // none: not an error frame
  };
  // The status comes from a numeric code first, also when written as a string, so "500" wins over
  // the type. A code like "weird" falls back to the type, and a bare string gives 502. A null
  // error, or an object with no message, code or type, is not an error frame.
  const Case cases[] = {
      {R"({"error":"boom"})", "API error (502): boom"},
      {R"({"error":{"code":429,"message":"slow down"}})", "API error (429): slow down"},
      {R"({"error":{"type":"overloaded_error"}})", "API error (503): provider error in stream"},
      {R"({"error":{"code":"weird","type":"rate_limit_error"}})", "API error (429): provider error in stream"},
      {R"({"error":{"code":"500","type":"rate_limit_error"}})", "API error (500): provider error in stream"},
      {R"({"error":null,"choices":[{"delta":{"content":"x"}}]})", std::nullopt},
      {R"({"error":{"other":1}})", std::nullopt},
  };
  for (const auto& c : cases) {
    Harness h;
    auto r = h.payload(c.payload);
    if (c.display) {
      ASSERT_FALSE(r) << c.payload;
      EXPECT_EQ(r.error().display(), *c.display);
    } else {
      EXPECT_TRUE(r) << c.payload;
    }
  }
}

TEST(SseFeed, LinesCommentsDoneAndSplitCharacters) {
  Harness h;
  const std::string euro = "\xE2\x82\xAC";
  const std::string line = "data: {\"choices\":[{\"delta\":{\"content\":\"" + euro + "5\"}}]}\n";
  // The euro sign is the three bytes E2 82 AC; cutting one byte into it leaves the first read
  // ending in a lone E2.
  const auto cut = line.find(euro) + 1;
  ASSERT_TRUE(feed_sse_chunk(": comment\n\nevent: x\n", h.state, h.policy, h.sink));
  ASSERT_TRUE(feed_sse_chunk(line.substr(0, cut), h.state, h.policy, h.sink));
  EXPECT_TRUE(h.sink.events.empty());
  // Neither the [DONE] line nor a payload that is not JSON stops the feed: the "!" sent after them
  // still gives an event. The carriage return and the missing space after "data:" are accepted
  // too.
  ASSERT_TRUE(feed_sse_chunk(line.substr(cut) + "data: [DONE]\r\ndata:not json\n", h.state, h.policy, h.sink));
  ASSERT_TRUE(feed_sse_chunk("data:{\"choices\":[{\"delta\":{\"content\":\"!\"}}]}\ndata: {\"tail", h.state, h.policy,
                             h.sink));
  EXPECT_EQ(h.sink.events, (std::vector<StreamEvent>{E::TextDelta{euro + "5"}, E::TextDelta{"!"}}));
  // Seven lines were completed but only five count, so sse_lines is not a plain count of newlines.
  // The unfinished tail waits in line_buffer.
  EXPECT_EQ(h.state.sse_lines, 5u);
  EXPECT_EQ(h.state.line_buffer, "data: {\"tail");
}

TEST(SseFeed, LongLinesAcrossChunksAndTheLineLimit) {
  Harness h;
  const std::string text(100'000, 'a');
  const std::string line = "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n";
  // The line spans nearly 200 reads and its newline is in the last one, so the text must come out
  // as one delta, not one per read.
  for (std::size_t at = 0; at < line.size(); at += 512) {
    ASSERT_TRUE(feed_sse_chunk(std::string_view(line).substr(at, 512), h.state, h.policy, h.sink));
  }
  EXPECT_EQ(h.sink.events, (std::vector<StreamEvent>{E::TextDelta{text}}));
  EXPECT_TRUE(h.state.line_buffer.empty());

  Harness over;
  const std::string piece(1 << 20, 'x');
  std::expected<void, LlmError> fed;
  // No piece holds a newline, so the held line keeps growing. The loop can only end by itself once
  // more than the limit has been sent, by which time an error is due; testing fed stops at the
  // first error so that a later call cannot overwrite it.
  for (std::size_t sent = 0; sent <= kMaxSseLineBytes && fed; sent += piece.size()) {
    fed = feed_sse_chunk(piece, over.state, over.policy, over.sink);
  }
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error().display(), fmt::format("HTTP error: SSE line exceeds the limit of {} bytes", kMaxSseLineBytes));
}

// Lines are taken from each read in place where they lie whole in it, and
// only a cut line is held: however a body is cut into reads (inside a
// character, a line ending, an invalid byte), the same events and counts
// come out as from one read.
TEST(SseFeed, EveryCutOfABodyGivesTheSameEvents) {
  const std::string body =
      ": hello\r\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"caf\xC3\xA9 <thi\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"nk>plan</think>\xE2\x82\xAC ok\"}}]}\r\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"bad \xFF byte\"}}]}\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c\",\"function\":"
      "{\"name\":\"f\",\"arguments\":\"{}\"}}]}}]}\n"
      "data: [DONE]\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"tail\"}}]}";
  // ASSERT_TRUE returns only from this lambda, so after a failed feed the test goes on to the
  // comparisons.
  auto feed = [&](std::size_t read_size, Harness& h) {
    for (std::size_t at = 0; at < body.size(); at += read_size) {
      ASSERT_TRUE(feed_sse_chunk(std::string_view(body).substr(at, read_size), h.state, h.policy, h.sink));
    }
  };
  Harness whole;
  feed(body.size(), whole);
  // The single read is checked against literal events first, because the loop below compares only
  // with it and would pass if both were wrong alike. The "<thi" that ends the first payload is
  // held until "nk>" completes the tag, and the byte FF becomes U+FFFD.
  ASSERT_EQ(whole.sink.events,
            (std::vector<StreamEvent>{E::TextDelta{"caf\xC3\xA9 "}, E::ThinkingDelta{"plan"},
                                      E::TextDelta{"\xE2\x82\xAC ok"}, E::TextDelta{"bad \xEF\xBF\xBD byte"},
                                      E::ToolUseStart{"c", "f"}, E::ToolInputDelta{"{}"}}));
  EXPECT_EQ(whole.state.line_buffer, "data: {\"choices\":[{\"delta\":{\"content\":\"tail\"}}]}");
  for (std::size_t read_size = 1; read_size < body.size(); ++read_size) {
    Harness cut;
    feed(read_size, cut);
    EXPECT_EQ(cut.sink.events, whole.sink.events) << read_size;
    EXPECT_EQ(cut.state.text_content, whole.state.text_content) << read_size;
    EXPECT_EQ(cut.state.sse_lines, whole.state.sse_lines) << read_size;
    EXPECT_EQ(cut.state.line_buffer, whole.state.line_buffer) << read_size;
  }
}

TEST(SseFeed, ThinkTagsBecomeThinkingEvents) {
  Harness h;
  ASSERT_TRUE(h.payload(R"({"choices":[{"delta":{"content":"<think>plan</think>ok"}}]})"));
  // The reasoning_content field and the inline tags end in the same event kind.
  ASSERT_TRUE(h.payload(R"({"choices":[{"delta":{"reasoning_content":"r"}}]})"));
  EXPECT_EQ(h.sink.events,
            (std::vector<StreamEvent>{E::ThinkingDelta{"plan"}, E::TextDelta{"ok"}, E::ThinkingDelta{"r"}}));
}

TEST(SseFeed, DroppedReceiverIsRecorded) {
  Harness h;
  h.sink.open = false;
  // A refused event is not an error: the call succeeds, and only the receiver_dropped flag tells
  // the caller to stop.
  ASSERT_TRUE(h.payload(R"({"choices":[{"delta":{"content":"x"}}]})"));
  EXPECT_TRUE(h.state.receiver_dropped);
}

TEST(Utf8StreamDecoder, JoinsSplitCharactersAndReplacesInvalidBytes) {
  Utf8StreamDecoder d;
  EXPECT_EQ(d.decode("a\xE2\x82"), "a");
  EXPECT_EQ(d.decode("\xAC"), "\xE2\x82\xAC");
  // The literal is split because a hex escape takes every hex digit that follows, and b is one.
  EXPECT_EQ(d.decode("\xFF" "b"), "\xEF\xBF\xBD" "b");
  EXPECT_EQ(d.decode("\xF0\x9F"), "");
  // Two bytes of an unfinished four-byte character are still held; finish() replaces each with its
  // own U+FFFD.
  EXPECT_EQ(d.finish(), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// decode_span gives what decode gives, in the chunk itself when it can.
TEST(Utf8StreamDecoder, SpansLieInTheChunkWhenNothingNeedsChanging) {
  Utf8StreamDecoder d;
  std::string scratch;
  const std::string_view valid = "caf\xC3\xA9 ok";
  const std::string_view same = d.decode_span(valid, scratch);
  // Equal pointers, not just equal text, prove that nothing was copied.
  EXPECT_EQ(same.data(), valid.data());
  EXPECT_EQ(same, valid);
  EXPECT_EQ(d.decode_span("a\xE2\x82", scratch), "a");  // held: a copy
  // The character starts in bytes held from the previous call, so no view of this chunk could
  // contain it.
  EXPECT_EQ(d.decode_span("\xAC!", scratch), "\xE2\x82\xAC!");
  EXPECT_EQ(d.decode_span("\xFF" "b", scratch), "\xEF\xBF\xBD" "b");
  const std::string_view after = "plain";
  EXPECT_EQ(d.decode_span(after, scratch).data(), after.data());
  EXPECT_EQ(d.finish(), "");
}

TEST(StreamingDsmlFilter, HoldsPossibleTagStarts) {
  const std::string tag = std::string("<").append(kDsmlMarker);
  StreamingDsmlFilter f;
  EXPECT_EQ(f.process("Hello "), "Hello ");
  EXPECT_EQ(f.process("<"), "");
  // With the "<" already held, seven bytes now match the start of a tag, and nothing may be shown
  // yet.
  EXPECT_EQ(f.process(tag.substr(1, 6)), "");
  // The b breaks the match, so all seven held bytes come back in front of it.
  EXPECT_EQ(f.process("b"), tag.substr(0, 7) + "b");
  // Once a whole tag start is seen, only the text before it passes; the rest of the stream is
  // swallowed, and flush() does not return it.
  EXPECT_EQ(f.process("x" + tag + " calls>"), "x");
  EXPECT_EQ(f.process("more"), "");
  EXPECT_EQ(f.flush(), "");
  StreamingDsmlFilter g;
  EXPECT_EQ(g.process("end <"), "end ");
  // The reply ended before "<" could become a tag, so it was ordinary text and must not be lost.
  EXPECT_EQ(g.flush(), "<");
}

}  // namespace
}  // namespace corvexa::llm::openai

namespace corvexa::llm::openai {
namespace {

using types::ContentBlock;

// A DSML tag written with "|" standing for the marker.
std::string tag(std::string_view pattern) {
  // The pattern needs a bar: without one, find gives npos, npos + 1 wraps to 0, and the whole
  // pattern would appear on both sides of the marker. Only the first bar is replaced.
  const auto bar = pattern.find('|');
  return std::string(pattern.substr(0, bar)).append(kDsmlMarker).append(pattern.substr(bar + 1));
}

TEST(DsmlRecovery, CallsElementBecomesToolCalls) {
  const std::string text = "Before " + tag("<| calls>") + tag("<| invoke name=\"read\">") +
                           tag("<| parameter name=\"path\" string=\"true\">") + "  a.txt  " + tag("</| parameter>") +
                           tag("<| parameter name=\"n\" string=\"false\">") + " 42 " + tag("</| parameter>") +
                           tag("<| parameter name=\"path\">") + "b" + tag("</| parameter>") + tag("</| invoke>") +
                           tag("<| invoke name=\"list\">") + tag("</| invoke>") + tag("</| calls>") + " after";
  std::vector<ContentBlock> content{ContentBlock::Text{text, std::nullopt}};
  // One call exists already, and the recovered ids continue from the list's size, hence
  // dsml_recovered_1 and 2.
  std::vector<types::ToolCall> calls{{"call_0", "x", Json::object()}};
  ASSERT_TRUE(recover_dsml_in_content(content, calls));
  ASSERT_EQ(calls.size(), 3u);
  // The parameter with string="false" is parsed as JSON, so " 42 " becomes a number, and the
  // second path replaces the first.
  EXPECT_EQ(calls[1], (types::ToolCall{"dsml_recovered_1", "read", Json::parse(R"({"path":"b","n":42})")}));
  EXPECT_EQ(calls[2], (types::ToolCall{"dsml_recovered_2", "list", Json::object()}));
  ASSERT_EQ(content.size(), 3u);
  // Only the markup is cut out; the spaces on both of its sides stay, which makes two.
  EXPECT_EQ(content[0], ContentBlock(ContentBlock::Text{"Before  after", std::nullopt}));
}

TEST(DsmlRecovery, DeeplyNestedParameterStaysTextAndTheProcessLives) {
  // Parsing 100,000 nested arrays by recursion could exhaust the stack, so such a value must be
  // kept as its raw text. The shallow value beside it is still parsed, so one deep parameter does
  // not spoil the call.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string text = tag("<| invoke name=\"f\">") + tag("<| parameter name=\"v\" string=\"false\">") + deep +
                           tag("</| parameter>") + tag("<| parameter name=\"w\" string=\"false\">") + "[[1]]" +
                           tag("</| parameter>") + tag("</| invoke>");
  std::vector<ContentBlock> content{ContentBlock::Text{text, std::nullopt}};
  std::vector<types::ToolCall> calls;
  ASSERT_TRUE(recover_dsml_in_content(content, calls));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].input["v"], deep);
  EXPECT_EQ(calls[0].input["w"], Json::parse("[[1]]"));
}

// An invoke element named `name` holding `count` string parameters p0, p1,
// ..., then p7 again with the value "again".
std::string invoke_with_parameters(std::string_view name, std::size_t count) {
  std::string text = tag("<| invoke name=\"") + std::string(name) + "\">";
  const auto parameter = [&](std::string_view key, std::string_view value) {
    text += tag("<| parameter name=\"") + std::string(key) + "\">" + std::string(value) + tag("</| parameter>");
  };
  for (std::size_t i = 0; i < count; ++i) parameter("p" + std::to_string(i), std::to_string(i));
  // This repeats a key only when count is above 7; in the "after" element, with a count of 1, p7
  // is a new key.
  parameter("p7", "again");
  return text + tag("</| invoke>");
}

TEST(DsmlRecovery, ParametersUpToTheLimitKeepTheirOrderAndTheLaterDuplicate) {
  // The repeated name counts as a parameter too: kMaxDsmlParameters in all.
  const std::string text = tag("<| calls>") + invoke_with_parameters("wide", kMaxDsmlParameters - 1) +
                           invoke_with_parameters("wider", kMaxDsmlParameters) +
                           invoke_with_parameters("after", 1) + tag("</| calls>");
  const auto calls = parse_invokes(text.substr(tag("<| calls>").size()));
  // The call beyond the limit is refused and ends the parse.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "wide");
  const Json& args = calls[0].second;
  // "wide" writes exactly kMaxDsmlParameters parameters, one of them a repeat, so one key fewer
  // remains. "wider" writes one more than the limit.
  ASSERT_EQ(args.size(), kMaxDsmlParameters - 1);
  EXPECT_EQ(args.begin().key(), "p0");
  // The repeated p7 takes the later value but keeps its first position, eighth from the start.
  EXPECT_EQ(std::next(args.begin(), 7).key(), "p7");
  EXPECT_EQ(args["p7"], "again");
  EXPECT_EQ(std::prev(args.end()).key(), "p" + std::to_string(kMaxDsmlParameters - 2));
}

TEST(DsmlRecovery, MarkerWithoutTagsIsLeftAlone) {
  const std::string text = std::string(" quoted ").append(kDsmlMarker).append(" marker ");
  std::vector<ContentBlock> content{ContentBlock::Text{text, std::nullopt}};
  std::vector<types::ToolCall> calls;
  EXPECT_FALSE(recover_dsml_in_content(content, calls));
  EXPECT_EQ(content[0], ContentBlock(ContentBlock::Text{text, std::nullopt}));
}

}  // namespace
}  // namespace corvexa::llm::openai
