// The per-agent session routes: the history view and its message
// conversion, the context report's checks, the session list and creation,
// and the wipes.

#include <gtest/gtest.h>

#include "api/routes/route_fixture.h"
#include "api/routes/session/session_routes.h"
#include "api/uploads/upload_store.h"
#include "core/base64.h"
#include "core/uuid.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::session;
namespace {

using types::ContentBlock;
using types::Message;
using Blocks = types::MessageContent::Blocks;

// Message::user and Message::assistant are called with plain text in these tests; this builds the
// messages that mix text, tool calls, tool results, thinking and images.
Message with_blocks(types::Role role, Blocks blocks) {
  Message message;
  message.role = role;
  message.content = std::move(blocks);
  return message;
}

// The input is fixed at {"p": 1}, which the history test expects back unchanged as the tool's
// "input".
ContentBlock call(std::string id, std::string name) { return ContentBlock::ToolUse{std::move(id), std::move(name), Json{{"p", 1}}, {}}; }
// The id must equal the id given to call() for the history view to pair the two; is_error stays
// false unless the test asks for a failed result.
ContentBlock result(std::string id, std::string content, bool error = false) {
  ContentBlock::ToolResult out;
  out.tool_use_id = std::move(id);
  out.content = std::move(content);
  out.is_error = error;
  return out;
}

// Eleven messages go in and six entries come out. The test covers which messages are dropped, how
// a tool result moves from the user message that holds it to the assistant entry that made the
// call, and what a message with no text shows.
TEST(SessionHistory, ConvertsShownMessagesAndAttachesToolResults) {
  memory::Session session = memory::Session::create(types::RadurId::random());
  // A result one byte past the limit whose cut lands inside a two-byte character.
  const std::string long_result = std::string(102399, 'r') + "é";
  // Positions matter here: the expected indexes below and the routing record key are counted from
  // 0 in this list, so a message added in the middle shifts both.
  session.messages = {
      Message::system("be brief"),
      Message::user("hi"),
      with_blocks(types::Role::Assistant, {ContentBlock::Text{"Let me check", {}}, call("t1", "read"),
                                           ContentBlock::Thinking{"first", {}}, ContentBlock::Thinking{"second", {}}}),
      with_blocks(types::Role::User, {result("t1", long_result, true), ContentBlock::Text{"ignored", {}}}),
      with_blocks(types::Role::Assistant, {ContentBlock::Text{"Done. NO_REPLY", {}}, call("t2", "write")}),
      with_blocks(types::Role::User, {result("t2", "dropped")}),
      Message::assistant("no reply needed"),
      Message::assistant("No reply needed"),
      with_blocks(types::Role::Assistant, {ContentBlock::Thinking{"only thought", {}}}),
      with_blocks(types::Role::Assistant, {ContentBlock::Image{"image/png", "not base64!"}}),
      Message::assistant(""),
  };
  // The key 7 is the position of the "No reply needed" message, so the model and the reason must
  // appear on that entry and nowhere earlier.
  session.routing_records[7] = {"gpt-4o-mini", "cheap"};
  std::size_t images_asked = 0;
  // A writer that stores nothing and counts its calls. Returning nullopt makes the view fall back
  // to a placeholder text for the image.
  const HistoryImageWriter no_images = [&](std::string_view, std::string_view) -> std::optional<Json> {
    ++images_asked;
    return std::nullopt;
  };
  const Json entries = build_session_messages(session, 0, session.messages.size(), no_images);
  std::vector<std::uint64_t> indexes;
  for (const auto& entry : entries) indexes.push_back(entry["index"]);
  // An entry's index is its position in session.messages, not in the output. Positions 3 and 5
  // carry tool results and are dropped, even though 3 also holds text. Position 4 ends in
  // NO_REPLY, 6 is the lower-case "no reply needed" and 10 is empty. The capitalised form at 7
  // stays, so that comparison is case-sensitive.
  EXPECT_EQ(indexes, (std::vector<std::uint64_t>{0, 1, 2, 7, 8, 9}));
  EXPECT_EQ(entries[0]["role"], "System");
  EXPECT_TRUE(entries[0].contains("timestamp"));

  const Json& assistant = entries[2];
  EXPECT_EQ(assistant["content"], "Let me check");
  // Several thinking blocks in one message are joined with a blank line between them, in block
  // order.
  EXPECT_EQ(assistant["thinking"], "first\n\nsecond");
  // This has to stop the test on failure, because the next line indexes into the array.
  ASSERT_EQ(assistant["tools"].size(), 1u);
  const Json& tool = assistant["tools"][0];
  EXPECT_EQ(tool["name"], "read");
  EXPECT_EQ(tool["input"], Json({{"p", 1}}));
  // The error flag and the result come from message 3, matched to this call through the id "t1".
  EXPECT_EQ(tool["is_error"], true);
  // The result is 102399 + 2 = 102401 bytes long. Cutting at 102400 would keep half of the
  // two-byte character, so the cut moves back to 102399 and the text remains valid UTF-8.
  EXPECT_EQ(tool["result"].get<std::string>(), std::string(102399, 'r'));

  EXPECT_EQ(entries[3]["content"], "No reply needed");
  EXPECT_EQ(entries[3]["served_model"], "gpt-4o-mini");
  EXPECT_EQ(entries[3]["routing_reason"], "cheap");
  // A message with nothing but thinking still gets an entry with empty content, unlike the wholly
  // empty message at position 10.
  EXPECT_EQ(entries[4]["content"], "");
  EXPECT_EQ(entries[4]["thinking"], "only thought");
  EXPECT_EQ(entries[5]["content"], "[Image]");
  // The writer was asked once and declined, so the entry has the placeholder text and no "images"
  // key at all.
  EXPECT_FALSE(entries[5].contains("images"));
  EXPECT_EQ(images_asked, 1u);

  // From a compaction cursor on; a call shown twice takes its result on the later one.
  session.messages = {with_blocks(types::Role::Assistant, {call("same", "a")}),
                      with_blocks(types::Role::Assistant, {call("same", "b")}),
                      with_blocks(types::Role::User, {result("same", "ok")})};
  // Both calls use the id "same". The one result goes to the later call, and the message that
  // carries it makes no entry of its own, so three messages give two entries.
  const Json twice = build_session_messages(session, 0, 3, no_images);
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_FALSE(twice[0]["tools"][0].contains("result"));
  EXPECT_EQ(twice[1]["tools"][0]["result"], "ok");
  // Starting at 1 leaves out the first call; the second call and its result remain, which make one
  // entry.
  EXPECT_EQ(build_session_messages(session, 1, 3, no_images).size(), 1u);
}

// The file id is derived from the session, the media type and the bytes, so writing the same image
// again must find the existing file instead of adding another.
TEST(SessionHistory, ImagesAreWrittenOnceUnderAContentId) {
  testing::TempDir home;
  const auto dir = home.path() / "uploads";
  const auto session = types::SessionId::random();
  // The \x89 escape ends before the P because P is not a hex digit, so the data starts with the
  // byte 0x89 followed by "PNG".
  const std::string data = core::base64_encode("\x89PNG fake bytes");
  const auto first = materialize_history_image(dir, session, "image/png", data);
  ASSERT_TRUE(first);
  const std::string id = (*first)["file_id"];
  EXPECT_EQ((*first)["filename"], "image.png");
  // Version 8 is the UUID form reserved for custom layouts, which suits an id computed from
  // content rather than drawn at random.
  EXPECT_EQ(core::Uuid::parse(id)->version(), 8);
  // This function takes the raw bytes, while materialize_history_image takes them as base64; both
  // must arrive at the same id.
  EXPECT_EQ(history_image_file_id(session, "image/png", "\x89PNG fake bytes"), id);
  // Changing just the session, or on the next line just the media type, must give another id, so
  // equal pictures in two sessions do not share a file.
  EXPECT_NE(history_image_file_id(types::SessionId::random(), "image/png", "\x89PNG fake bytes"), id);
  EXPECT_NE(history_image_file_id(session, "image/jpeg", "\x89PNG fake bytes"), id);

  const auto path = dir / uploads::on_disk_name(id, "image/png", "");
  // Taken before the second call, so that the comparison below can show that the existing file was
  // left untouched.
  const auto written_at = std::filesystem::last_write_time(path);
  const auto again = materialize_history_image(dir, session, "image/png", data);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["file_id"], id);
  EXPECT_EQ(std::filesystem::last_write_time(path), written_at);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u) << "no temporary file is left behind";
  // Writing the image also registers it, so its content type can be looked up by id without
  // reading the file.
  EXPECT_EQ(uploads::UploadRegistry::instance().get(id)->content_type, "image/png");
  // Data that does not decode as base64 gives an empty result rather than an exception.
  EXPECT_FALSE(materialize_history_image(dir, session, "image/png", "@@@"));
}

// Adds a request builder aimed at the fixture's agent and, on demand, a second agent whose session
// serves as a foreign one.
class SessionRouteTest : public RouteTest {
 protected:
  // An empty id means the fixture's agent, so a test cannot use this to send an empty one. The
  // body is left unset; the tests that need one fill it in afterwards.
  HttpRequest on(std::string method, std::string query = {}, std::string id = {}) {
    HttpRequest request;
    request.method = std::move(method);
    request.query = std::move(query);
    request.params = {{"id", id.empty() ? radur_ : std::move(id)}};
    request.headers.set("content-type", "application/json");
    return request;
  }
  // The current session of a second agent, spawned on first use.
  std::string other_agent_session() {
    // The id is kept after the first spawn, so later calls in the same test name the same agent.
    // After a failed spawn it stays empty and the next call tries again.
    if (!other_session_.empty()) return other_session_;
    auto other = state_.kernel->ports().lifecycle->spawn_radur(fake_manifest("other"), std::nullopt);
    if (!other) {
      ADD_FAILURE() << other.error().display();
      return {};
    }
    other_session_ = state_.kernel->ports().agents->radur_entry(*other)->session_id.to_string();
    return other_session_;
  }
  std::string other_session_;
};

TEST_F(SessionRouteTest, HistoryViewChecksTheQueryTheAgentAndTheSessionOwner) {
  const auto id = types::RadurId::parse(radur_);
  const std::string current = state_.kernel->ports().agents->radur_entry(*id)->session_id.to_string();
  // A query key the route does not know is ignored, not refused.
  const HttpResponse empty = get_radur_session(state_, on("GET", "unknown=1"));
  ASSERT_EQ(empty.status, 200u) << empty.body;
  const Json body = Json::parse(empty.body);
  EXPECT_EQ(body["session_id"], current);
  EXPECT_EQ(body["messages"], Json::array());
  EXPECT_EQ(body["compacted_summary"], nullptr);
  // The response object carries the session id beside the body, and the two must agree.
  EXPECT_EQ(empty.session_id, current);

  struct Case {
    std::string query, id;
    unsigned status;
    std::string code;
  };
  // The first row breaks both ids and expects the session error, so the session id is read before
  // the agent id. A session_id given twice is refused even when both values are equal and valid. A
  // session that does not exist and one that belongs to another agent get the same code, so the
  // answer does not tell them apart.
  const Case cases[] = {
      {"session_id=nope", "also-bad", 400, "invalid_session_id"},
      {"session_id=" + current + "&session_id=" + current, "", 400, "invalid_session_id"},
      {"", "also-bad", 400, "invalid_radur_id"},
      {"", types::RadurId::random().to_string(), 404, "radur_not_found"},
      {"session_id=" + types::SessionId::random().to_string(), "", 404, "session_radur_mismatch"},
      {"session_id=" + other_agent_session(), "", 404, "session_radur_mismatch"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = get_radur_session(state_, on("GET", c.query, c.id));
    EXPECT_EQ(answer.status, c.status) << c.query;
    EXPECT_EQ(Json::parse(answer.body)["code"], c.code) << c.query;
  }
  HttpRequest hidden = on("GET");
  // A viewer who did not author the agent gets the 404 of a missing agent, not a 403.
  hidden.user = AuthenticatedApiUser{"mallory", types::UserId::from_name("mallory"), types::UserRole::Viewer};
  EXPECT_EQ(get_radur_session(state_, hidden).status, 404u);
  // The context report makes the same checks before it asks the kernel.
  EXPECT_EQ(Json::parse(get_radur_session_context(state_, on("GET", "session_id=" + other_agent_session())).body)["code"],
            "session_radur_mismatch");
  EXPECT_EQ(get_radur_session_context(state_, on("GET", "session_id=x")).status, 400u);

  const HttpResponse report = get_radur_session_context(state_, on("GET", "session_id=" + current));
  ASSERT_EQ(report.status, 200u) << report.body;
  const Json context = Json::parse(report.body);
  // begin() is the first key as written. With sorted keys "max_context_tokens_assumed" would come
  // before "used_tokens", so this also pins that the object keeps its insertion order.
  EXPECT_EQ(context.begin().key(), "used_tokens");
  EXPECT_GT(context["used_tokens"].get<std::uint64_t>(), 0u) << "the system prompt and tools count";
  EXPECT_EQ(context["model"], "gpt-4o");
  // The flag must be true exactly when the source is "fallback"; the check holds whichever source
  // the test model gets.
  EXPECT_EQ(context["max_context_tokens_assumed"], context["max_context_tokens_source"] == "fallback");
  EXPECT_LE(context["pct"].get<double>(), 100.0);
  EXPECT_EQ(context["pressure"], "low");
}

// Creation is driven through good and bad bodies, then the list is compared with the number that
// succeeded.
TEST_F(SessionRouteTest, CreateAndListSessions) {
  const auto id = *types::RadurId::parse(radur_);
  struct Case {
    std::string body;
    unsigned status;
    Json label;
  };
  const std::string own_workspace = ports().sessions->default_workspace_id(id)->to_string();
  // A label that is not a string, and a body that is not an object, count as absent and still
  // create a session. A workspace id is stricter: one that does not parse and a well-formed one
  // that names no known workspace both give 400.
  const Case cases[] = {
      {"{}", 200, nullptr},
      {R"({"label": 5})", 200, nullptr},
      {"[1]", 200, nullptr},
      {R"({"workspace_id": "nope"})", 400, nullptr},
      {R"({"workspace_id": ")" + core::Uuid::new_v4().to_string() + R"("})", 400, nullptr},
      {R"({"label": "Work", "workspace_id": ")" + own_workspace + R"("})", 200, "Work"},
  };
  std::size_t created = 0;
  for (const auto& c : cases) {
    HttpRequest request = on("POST");
    request.body = c.body;
    const HttpResponse answer = create_radur_session(state_, request);
    EXPECT_EQ(answer.status, c.status) << c.body << answer.body;
    if (c.status != 200) continue;
    ++created;
    EXPECT_EQ(Json::parse(answer.body)["label"], c.label);
  }
  const HttpResponse listed = list_radur_sessions(state_, on("GET"));
  ASSERT_EQ(listed.status, 200u) << listed.body;
  const Json sessions = Json::parse(listed.body)["sessions"];
  // Four of the six rows succeed, and the agent already had the session from its spawn, so five
  // are listed.
  ASSERT_EQ(sessions.size(), created + 1);
  std::size_t canonical = 0;
  for (const auto& session : sessions) {
    EXPECT_EQ(session["workspace_id"], own_workspace);
    EXPECT_EQ(session["active"], false);
    if (session["is_canonical"] == false) continue;
    ++canonical;
    // The last one created became current.
    EXPECT_EQ(session["label"], "Work");
    EXPECT_EQ(ports().agents->radur_entry(id)->session_id.to_string(), session["session_id"]);
  }
  // Needed beside the checks in the loop, which would pass unnoticed if no session were marked
  // canonical.
  EXPECT_EQ(canonical, 1u);

  HttpRequest viewer = on("GET");
  viewer.user = AuthenticatedApiUser{"ALICE", types::UserId::from_name("ALICE"), types::UserRole::Viewer};
  EXPECT_EQ(list_radur_sessions(state_, viewer).status, 200u);
  // Just the name changes; the user id is still the one derived from "ALICE". The 404 that follows
  // shows that access goes by the name, and the 200 above that its letter case does not matter.
  viewer.user->name = "bob";
  EXPECT_EQ(list_radur_sessions(state_, viewer).status, 404u);
  const std::string unknown = types::RadurId::random().to_string();
  EXPECT_EQ(list_radur_sessions(state_, on("GET", "", unknown)).status, 404u);
  // The body is valid JSON, so the 404 can come from nothing but the unknown agent.
  EXPECT_EQ(create_radur_session(state_, [&] {
              HttpRequest request = on("POST", "", unknown);
              request.body = "{}";
              return request;
            }()).status,
            404u);
  EXPECT_EQ(list_radur_sessions(state_, on("GET", "", "nope")).status, 400u);
  // A wipe of an unknown agent is an internal failure, not a 404.
  const HttpResponse reset = reset_session(state_, on("POST", "", unknown));
  EXPECT_EQ(reset.status, 500u);
  // The error body holds a single field, without the "code" that the history view's refusals
  // carry.
  EXPECT_EQ(Json::parse(reset.body).size(), 1u);
}

TEST_F(SessionRouteTest, RebootLeavesOneFreshCurrentSession) {
  const auto id = *types::RadurId::parse(radur_);
  // Gives the agent a second session, so the test can tell a wipe of its sessions from a reset of
  // the current one.
  ASSERT_TRUE(ports().session_ops->create_radur_session(id, std::string("old")));
  // Read after the creation above, because a new session becomes the current one; this is the id
  // of "old".
  const auto before = ports().agents->radur_entry(id)->session_id;
  const HttpResponse answer = reboot_session(state_, on("POST"));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(Json::parse(answer.body), Json::parse(R"({"status":"ok","message":"Session rebooted. Context cleared."})"));
  const Json sessions = Json::parse(list_radur_sessions(state_, on("GET")).body)["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["is_canonical"], true);
  // The fresh session does not inherit the label "old".
  EXPECT_EQ(sessions[0]["label"], nullptr);
  EXPECT_NE(sessions[0]["session_id"], before.to_string());
  // The agent's entry must point at the new session, or its next turn would refer to one that is
  // gone.
  EXPECT_EQ(ports().agents->radur_entry(id)->session_id.to_string(), sessions[0]["session_id"]);
}

}  // namespace
}  // namespace corvexa::api::routes
