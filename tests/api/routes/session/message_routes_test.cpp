// The message and upload routes over a kernel booted on a temporary home,
// with a fake OpenAI-compatible provider behind the agent.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/route_fixture.h"
#include "api/routes/session/message_routes.h"
#include "api/types/message_records.h"
#include "api/uploads/upload_store.h"
#include "core/serde/serde.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::radur;
using namespace corvexa::api::routes::session;
namespace {

using MessageRoutesTest = RouteTest;

// Follows one attachment through the blocking route. The fixture stores a file and returns its id,
// the message body names that id, and the text the fake provider received shows that the file's
// contents were put into the prompt. The reply, the token count and the session id then come back
// in a single JSON answer.
TEST_F(MessageRoutesTest, BlockingMessageCarriesItsAttachmentToTheModel) {
  // The text is 24 bytes long, which is the number the attachment header quotes further down, so
  // changing the text means changing that expectation too.
  const std::string file_id = upload("notes.txt", "text/plain", "The launch code is 7731.");
  // The reply has to be queued before the route is called, because the blocking route runs the
  // whole turn before it returns. The usage pair is 20 input and 5 output tokens, and the first
  // figure comes back as `input_tokens`.
  server_.enqueue_chat("The code is 7731.", {}, FakeOpenAiServer::Usage{20, 5});
  auto req = request(R"({"message":"What is the code?","attachments":[{"file_id":")" + file_id + R"("}]})");
  const HttpResponse answer = send_message(state_, req);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json body = Json::parse(answer.body);
  EXPECT_EQ(body["response"], "The code is 7731.");
  EXPECT_EQ(body["input_tokens"], 20);
  // The turn is priced as metering recorded it.
  EXPECT_TRUE(body["cost_usd"].is_number()) << body.dump();
  EXPECT_EQ(body["currency"], "USD");
  EXPECT_TRUE(body.contains("session_id"));
  EXPECT_EQ(answer.radur_id, radur_);
  // An ASSERT rather than an EXPECT, since the next line indexes the first request and would read
  // past the end of an empty list.
  ASSERT_EQ(server_.requests().size(), 1u);
  const std::string sent = server_.requests()[0].body;
  EXPECT_NE(sent.find("[Attached file: notes.txt (24 bytes)]"), std::string::npos) << sent;
  EXPECT_NE(sent.find("The launch code is 7731."), std::string::npos);
}

// A table covers refusals caused by the request itself, then two hand-built requests cover
// refusals caused by who is asking. The closing check on the provider's request list applies to
// all of them, so a refusal that still started a model call would fail here.
TEST_F(MessageRoutesTest, RefusalsComeBeforeAnyTurn) {
  // An empty `id` leaves the request on the fixture's own agent, so such a row is refused for its
  // body and not for its agent.
  struct Case {
    std::string body, id;
    unsigned status;
    std::string code;
  };
  // A well-formed id that belongs to no agent passes parsing and fails at lookup, which separates
  // the 404 row from the 400 row for "not-a-uuid".
  const std::string other = types::RadurId::random().to_string();
  const Case cases[] = {
      {R"({"message":"hi"})", "not-a-uuid", 400, "invalid_radur_id"},
      {R"({"message":"hi"})", other, 404, "radur_not_found"},
      {R"({"message":")" + std::string(kMaxMessageBytes + 1, 'a') + "\"}", "", 413, "message_too_large"},
      {R"({"message":"hi","session_id":"nope"})", "", 400, "invalid_session_id"},
      {R"({"message":"hi","attachments":[{"file_id":"x","extra":1}]})", "", 422, "invalid_input"},
  };
  // The failure text is cut to 60 characters because one row's body is larger than
  // `kMaxMessageBytes`.
  for (const auto& c : cases) {
    auto req = request(c.body, c.id);
    const HttpResponse answer = send_message(state_, req);
    EXPECT_EQ(answer.status, c.status) << c.body.substr(0, 60);
    EXPECT_EQ(Json::parse(answer.body)["code"], c.code) << c.body.substr(0, 60);
  }
  // A user who is not the agent's author cannot tell it from a missing one.
  auto hidden = request(R"({"message":"hi"})");
  hidden.user = AuthenticatedApiUser{"bob", types::UserId::random(), types::UserRole::User};
  EXPECT_EQ(send_message(state_, hidden).status, 404u);
  // Someone else's upload refuses the whole message.
  const std::string file_id = upload("a.txt", "text/plain", "x");
  // Registers the uploaded id under a random user. The caller below gets another random id, so the
  // two cannot match and the attachment counts as someone else's.
  uploads::UploadRegistry::instance().insert(file_id, {"a.txt", "text/plain", types::UserId::random()});
  auto foreign = request(R"({"message":"hi","attachments":[{"file_id":")" + file_id + R"("}]})");
  foreign.user = AuthenticatedApiUser{"alice", types::UserId::random(), types::UserRole::User};
  const HttpResponse refused = send_message(state_, foreign);
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(Json::parse(refused.body)["code"], "upload_access_denied");
  EXPECT_TRUE(server_.requests().empty());
}

// The body is read straight from its text; what the record refuses is
// answered in the tree reader's own words, key path and position, on both
// routes.
TEST_F(MessageRoutesTest, BodyRefusalsNameWhatTheRecordReaderRefused) {
  // Each row breaks the record in another way: an unknown key, a wrong type in the second
  // attachment, a repeated key, a capitalised mode, a wrong type on the second line of the text, a
  // bare array, and a missing `message`. The nested and two-line rows are the ones that exercise
  // key path and position.
  const std::string_view bodies[] = {
      R"({"message":"hi","foo":1})",
      R"({"message":"hi","attachments":[{"file_id":"x"},{"file_id":7}]})",
      R"({"message":"hi","message":"again"})",
      R"({"message":"hi","reasoning_mode":"HIGH"})",
      "{\"message\":\"hi\",\n \"is_group\": \"yes\"}",
      R"(["hi",[],[],null,null,null,false,false,null,false,null,null,null,null,false,1])",
      R"({"attachments":[]})",
  };
  for (const std::string_view body : bodies) {
    // The expected answer is computed by reading the same text with the plain record reader, so
    // the wording is not copied into the test. This calls `error()` unconditionally, so a new row
    // must be a body the record refuses.
    const std::string expected = json_shape_refusal(serde::from_json<MessageRequest>(body).error().display()).body;
    // Both routes have the same signature, so one loop holds the blocking and the streaming route
    // to identical answers: seven bodies give fourteen calls.
    for (const auto route : {&send_message, &send_message_stream}) {
      auto req = request(std::string(body));
      const HttpResponse answer = route(state_, req);
      EXPECT_EQ(answer.status, 422u) << body;
      EXPECT_EQ(answer.body, expected) << body;
    }
  }
  EXPECT_TRUE(server_.requests().empty());
}

// Repeated deltas are dropped only when they are long. The 75-character line arrives twice and is
// forwarded once, while the three-character " ok" also arrives twice and is kept twice, since
// short repeats are normal in generated text.
TEST_F(MessageRoutesTest, StreamDropsRepeatedChunksAndEndsWithDone) {
  const std::string line = "A long sentence that the provider repeats, well over sixty-four characters.";
  server_.enqueue_stream({FakeOpenAiServer::text_chunk(line), FakeOpenAiServer::text_chunk(line),
                          FakeOpenAiServer::text_chunk(" ok"), FakeOpenAiServer::text_chunk(" ok"),
                          FakeOpenAiServer::finish_chunk("stop"), FakeOpenAiServer::usage_chunk(9, 4)});
  auto req = request(R"({"message":"Talk"})");
  HttpResponse answer = send_message_stream(state_, req);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  ASSERT_TRUE(answer.stream);
  EXPECT_EQ(answer.headers.get("content-type"), "text/event-stream");
  const auto events = events_of(answer);
  std::vector<std::string> chunks;
  for (const auto& [name, data] : events) {
    // Other events, such as phases and "done", share the stream, so the text is picked out by
    // event name before it is compared.
    if (name == "chunk") chunks.push_back(data["content"].get<std::string>());
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{line, " ok", " ok"}));
  // Collected for failure messages, so that a wrong order shows the whole sequence of events.
  std::string names;
  for (const auto& [name, data] : events) names += name + "=" + dump_json(data) + " ";
  // The turn's own last event (its completion phase) is written before the
  // stream ends, after the model's "done".
  ASSERT_GE(events.size(), 2u) << names;
  EXPECT_EQ(events.back().first, "phase") << names;
  EXPECT_EQ(events.back().second["phase"], "response_complete");
  // Indexing the last but one event relies on the size check above; with fewer than two events the
  // subtraction would go out of range.
  const auto& done = events[events.size() - 2];
  EXPECT_EQ(done.first, "done") << names;
  // The 4 comes from the usage chunk, which the provider sends after the finish chunk, so "done"
  // has to wait for usage and cannot be written at the finish reason alone.
  EXPECT_EQ(done.second["usage"]["output_tokens"], 4);
}

// Reads until the first text arrives, asks for the next piece with a stopped token as a departed
// client would, then keeps reading to see that the stream ends by itself.
TEST_F(MessageRoutesTest, AClientThatGoesAwayBeforeDoneStopsItsTurn) {
  // The provider sends one chunk and then holds the rest far longer than
  // the wait below.
  FakeOpenAiServer::SseOptions slow;
  // Ten minutes is well beyond the two-minute deadline below, so an end seen within the deadline
  // must come from the stop and not from the provider finishing.
  slow.delay_between = std::chrono::minutes(10);
  server_.enqueue_stream({FakeOpenAiServer::text_chunk("first"), FakeOpenAiServer::text_chunk("never"),
                          FakeOpenAiServer::finish_chunk("stop")},
                         slow);
  auto req = request(R"({"message":"Talk"})");
  HttpResponse answer = send_message_stream(state_, req);
  ASSERT_TRUE(answer.stream) << answer.body;
  // Pieces before the text, such as phase events, are skipped. The default token can never be
  // stopped, so these reads wait for data.
  while (auto piece = answer.stream->next({})) {
    if (piece->find("first") != std::string::npos) break;
  }
  std::stop_source gone;
  // The stop is requested before the read starts, so `next` has to notice a token that is already
  // stopped and return nothing.
  gone.request_stop();
  EXPECT_FALSE(answer.stream->next(gone.get_token()));

  // The stopped turn closes its event channel; an abandoned one would keep
  // the stream alive with keep-alives until the provider's delay ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool ended = false;
  // The deadline is looked at between reads, so it depends on `next` returning now and then;
  // keep-alive pieces make that happen while the turn is silent.
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    auto piece = answer.stream->next({});
    // An empty result marks the end of the stream; a keep-alive is a piece like any other and lets
    // the loop go on.
    ended = !piece;
    if (piece) {
      EXPECT_EQ(piece->find("never"), std::string::npos);
    }
  }
  EXPECT_TRUE(ended);
}

// The request is wrong in two ways, too large and with a malformed agent id, so the status tells
// which check ran first: 413 and not 400.
TEST_F(MessageRoutesTest, StreamWeighsTheMessageBeforeTheAgentId) {
  auto req = request(R"({"message":")" + std::string(kMaxMessageBytes + 1, 'a') + "\"}", "not-a-uuid");
  EXPECT_EQ(send_message_stream(state_, req).status, 413u);
}

// Reads one upload back, then tries two ids with no upload behind them. The same request object is
// reused, so the user set near the end applies to the last call alone.
TEST_F(MessageRoutesTest, ServedUploadsKeepToTheirUploaderAndHeaders) {
  const std::string file_id = upload("pic.svg", "image/svg+xml", "<svg/>");
  HttpRequest get;
  get.method = "GET";
  get.params = {{"file_id", file_id}};
  HttpResponse served = serve_upload(state_, get);
  ASSERT_EQ(served.status, 200u) << served.body;
  EXPECT_EQ(served.body, "<svg/>");
  // An SVG can carry script that a browser would run when showing it inline, so it is sent as a
  // download, and `nosniff` keeps the browser from choosing another type.
  EXPECT_EQ(served.headers.get("content-disposition"), "attachment; filename=\"pic.svg\"");
  EXPECT_EQ(served.headers.get("x-content-type-options"), "nosniff");

  // A value that is no well-formed id is refused with 400, so path segments in the parameter never
  // select a file.
  get.params = {{"file_id", "../../etc/passwd"}};
  EXPECT_EQ(serve_upload(state_, get).status, 400u);
  get.params = {{"file_id", types::RadurId::random().to_string()}};
  get.user = AuthenticatedApiUser{"bob", types::UserId::random(), types::UserRole::User};
  EXPECT_EQ(serve_upload(state_, get).status, 403u) << "no metadata: viewers and users are refused";
}

TEST(MessageHelpers, ThinkBlocksAndSizes) {
  // Each block is trimmed, empty blocks are skipped and the rest are joined by a blank line: " a
  // ", "" and "b" become "a\n\nb".
  EXPECT_EQ(extract_think_content("<think> a </think>x<think></think><think>b</think>"), "a\n\nb");
  EXPECT_FALSE(extract_think_content("plain"));
  // An unclosed tag swallows everything to the end, so "rest" is dropped while "x" and "y" stay.
  EXPECT_EQ(strip_think_tags("x<think>a</think>y<think>rest"), "xy");
  // ASCII text has one byte per character, so this sits exactly at the character limit and passes;
  // one character more is refused on the next line.
  EXPECT_TRUE(check_message_size(std::string(kMaxMessageBytes, 'a').substr(0, kMaxMessageChars)));
  EXPECT_FALSE(check_message_size(std::string(kMaxMessageChars + 1, 'a')));
  std::string wide;
  for (std::size_t i = 0; i < 65'536; ++i) wide += "жж";  // 262,144 bytes, 131,072 characters
  EXPECT_FALSE(check_message_size(wide));
  // Parameters after the semicolon do not take part in choosing the disposition.
  EXPECT_EQ(content_disposition("image/png; charset=x", "a.png"), "inline");
  // The quote, the backslash, the tab and the two-byte control character U+0085 are removed,
  // because they could end or corrupt the quoted file name in the header.
  EXPECT_EQ(content_disposition("text/plain", "a\"b\\c\td\xC2\x85.txt"), "attachment; filename=\"abcd.txt\"");
}

// Pins how kernel errors become statuses and bodies, then how much of a relayed sender's identity
// is believed for a given role.
TEST(RadurHelpers, ErrorMappingAndSenderContext) {
  using types::CorvexaError;
  EXPECT_EQ(kernel_err_to_status(CorvexaError::radur_not_found("x")), 404);
  EXPECT_EQ(kernel_err_to_status(CorvexaError::invalid_input("x")), 400);
  EXPECT_EQ(kernel_err_to_status(kernel::KernelError(kernel::KernelError::Backpressure{"full"})), 500);
  const types::l10n::ErrorTranslator en("en");
  // The status decides what is shown: at 500 the detail is replaced by a fixed text, while at 404
  // the translated error is kept.
  EXPECT_EQ(kernel_err_body(500, CorvexaError::invalid_input("secret detail"), en), "Internal server error");
  // `rfind` with position 0 can match only at the start, so a result of 0 means the body begins
  // with that prefix.
  EXPECT_EQ(kernel_err_body(404, CorvexaError::invalid_input("detail"), en).rfind("An error occurred: ", 0), 0u);
  EXPECT_EQ(json_error(400, "invalid_json", "bad").body, R"({"error":"bad","code":"invalid_json","type":"invalid_json"})");

  MessageRequest relayed;
  relayed.sender_id = "tg-42";
  relayed.channel_type = "Telegram";
  const AuthenticatedApiUser viewer{"vera", types::UserId::random(), types::UserRole::Viewer};
  const AuthenticatedApiUser admin{"ada", types::UserId::random(), types::UserRole::Admin};
  // A viewer's claim about sender and channel is ignored: the context names the viewer and the
  // "api" channel. An admin's claim is accepted, with "Telegram" lower-cased to "telegram".
  const auto as_viewer = request_sender_context(relayed, viewer);
  ASSERT_TRUE(as_viewer);
  EXPECT_EQ(as_viewer->channel, "api");
  EXPECT_EQ(as_viewer->user_id, "vera");
  const auto as_admin = request_sender_context(relayed, admin);
  EXPECT_EQ(as_admin->channel, "telegram");
  EXPECT_EQ(as_admin->display_name, "tg-42");
  MessageRequest plain;
  // With neither a user nor a sender there is nobody to describe, so no context is made. An admin
  // without sender fields is treated as the dashboard and keeps the agent's session.
  EXPECT_FALSE(request_sender_context(plain, std::nullopt));
  const auto dashboard = request_sender_context(plain, admin);
  EXPECT_EQ(dashboard->channel, "webui");
  EXPECT_TRUE(dashboard->keep_radur_session);
}

}  // namespace
}  // namespace corvexa::api::routes
