// The session to-do routes on a kernel booted through the server's own boot:
// the order of their checks, their exact refusals, and an item's life from
// creation through status changes to deletion.

#include <gtest/gtest.h>

#include "api/routes/route_fixture.h"
#include "api/routes/session/session_todo_routes.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::session;
namespace {

using Handler = HttpResponse (*)(const AppState&, const HttpRequest&);

class SessionTodoRouteTest : public SessionRouteTest {
 protected:
  // The base set-up has to run first: it makes the agent whose current session is read here.
  void SetUp() override {
    SessionRouteTest::SetUp();
    current_ = ports().agents->radur_entry(id_)->session_id.to_string();
  }

  HttpRequest at(std::string body, const std::string& session, std::string todo = {}, std::string agent = {}) {
    HttpRequest out = SessionRouteTest::at(std::move(body), session, std::move(agent));
    if (!todo.empty()) out.params.emplace_back("todo_id", std::move(todo));
    return out;
  }

  // The "error" text of an answer, or the whole body when it has none.
  static std::string error_of(const HttpResponse& answer) {
    // Exceptions are switched off for this parse. Text that is not JSON gives a discarded value,
    // is_object() is then false and the raw body is returned, so a failed comparison shows what
    // really came back.
    const Json body = Json::parse(answer.body, nullptr, false);
    return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : answer.body;
  }

  // The status is checked without stopping the test, so on a refusal the returned value is the
  // error body and later checks on its fields fail as well.
  Json create(const std::string& session, const std::string& text) {
    const HttpResponse answer = create_session_todo(state_, at(Json{{"text", text}}.dump(), session));
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return Json::parse(answer.body);
  }

  Json list(const std::string& session) {
    const HttpResponse answer = list_session_todos(state_, at("", session));
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return Json::parse(answer.body)["todos"];
  }

  std::string current_;
};

// Many rows break more than one thing on purpose: the error that comes back shows which check runs
// first.
TEST_F(SessionTodoRouteTest, ChecksAnswerInOrderWithTheirOwnTexts) {
  // A stored session of the other agent: it exists, but not under the agent in the request.
  const std::string foreign = stored(other_, 1).id.to_string();
  // Any well-formed UUID will do as an id that names no item; a session id is simply a handy
  // source of one.
  const std::string some_todo = types::SessionId::random().to_string();
  const std::string long_text(501, 'x');
  std::string wide_text;
  // These are 501 characters in 1002 bytes. Together with the 500-character, 1000-byte text
  // accepted in the next test, this shows that the limit counts characters and not bytes.
  for (int i = 0; i < 501; ++i) wide_text += "\xC3\xA9";  // 501 two-byte characters
  struct Case {
    Handler route;
    std::string agent, session, todo, body;
    std::optional<AuthenticatedApiUser> caller;
    unsigned status;
    std::string error;
  };
  // Two callers on either side of the author rule. The stranger is refused at the agent, while the
  // owner, matched despite the capitals, gets past it and meets the session error instead.
  const AuthenticatedApiUser stranger{"bob", types::UserId::from_name("bob"), types::UserRole::User};
  const AuthenticatedApiUser owner{"ALICE", types::UserId::from_name("ALICE"), types::UserRole::Viewer};
  const Case cases[] = {
      // The agent id is read first, then who may see the agent, then the session id.
      {list_session_todos, "nope", "nope", "", "", std::nullopt, 400, "Invalid agent ID"},
      {delete_session_todo, "", "nope", "nope", "", stranger, 404, "Radur not found"},
      {list_session_todos, types::RadurId::random().to_string(), current_, "", "", std::nullopt, 404,
       "Radur not found"},
      {create_session_todo, "", "nope", "", R"({"text": "a"})", std::nullopt, 400, "Invalid session ID"},
      {set_session_todo_status, "", current_, "42", R"({"status": "done"})", std::nullopt, 400, "Invalid todo ID"},
      {delete_session_todo, "", current_, "not-a-uuid", "", std::nullopt, 400, "Invalid todo ID"},
      // The body's own checks.
      {create_session_todo, "", current_, "", R"({"text": 5})", std::nullopt, 400, "Missing required field: text"},
      {create_session_todo, "", current_, "", R"(["text"])", std::nullopt, 400, "Missing required field: text"},
      {create_session_todo, "", current_, "", R"({})", std::nullopt, 400, "Missing required field: text"},
      {set_session_todo_status, "", current_, some_todo, R"({"status": "Done"})", std::nullopt, 400,
       "Invalid todo status"},
      {set_session_todo_status, "", current_, some_todo, R"({"state": "done"})", std::nullopt, 400,
       "Invalid todo status"},
      // The kernel's refusals, in the generic text.
      {create_session_todo, "", foreign, "", R"({"text": "a"})", std::nullopt, 404,
       "An error occurred: Session not found: " + foreign},
      {list_session_todos, "", foreign, "", "", owner, 404, "An error occurred: Session not found: " + foreign},
      {create_session_todo, "", current_, "", R"({"text": " \n\t "})", std::nullopt, 400,
       "An error occurred: Invalid input: todo text must not be empty"},
      {create_session_todo, "", current_, "", Json{{"text", long_text}}.dump(), std::nullopt, 400,
       "An error occurred: Invalid input: todo text must be 500 characters or fewer"},
      {create_session_todo, "", current_, "", Json{{"text", wide_text}}.dump(), std::nullopt, 400,
       "An error occurred: Invalid input: todo text must be 500 characters or fewer"},
      {set_session_todo_status, "", current_, some_todo, R"({"status": "done"})", std::nullopt, 404,
       "Todo not found"},
      {delete_session_todo, "", current_, some_todo, "", std::nullopt, 404, "Todo not found"},
  };
  for (const auto& c : cases) {
    HttpRequest call = at(c.body, c.session, c.todo, c.agent);
    // Set on each request, since the request builder takes no caller; nullopt means a call without
    // a user.
    call.user = c.caller;
    const HttpResponse answer = c.route(state_, call);
    EXPECT_EQ(answer.status, c.status) << c.session << " " << c.body << " " << answer.body;
    EXPECT_EQ(error_of(answer), c.error) << c.body;
  }
  EXPECT_EQ(list(current_), Json::array()) << "no refusal wrote an item";

  // A body that is not JSON is refused before any check of the path.
  HttpRequest garbled = at("{text", "nope", "", "nope");
  // The agent and session ids are bad too, so "invalid_json" in the answer proves that the body
  // was parsed first.
  EXPECT_EQ(create_session_todo(state_, garbled).status, 400u);
  EXPECT_NE(create_session_todo(state_, garbled).body.find("invalid_json"), std::string::npos);
}

// One session is followed from its first item to a deletion, with lookups that must miss in
// between.
TEST_F(SessionTodoRouteTest, AnItemIsCreatedTickedAndDeletedWithinItsSession) {
  // The agent's current session takes items before anything is stored for it.
  const Json first = create(current_, "  buy milk ");
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  // The keys are compared as a list, so their order is part of what is checked.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "session_id", "text", "status", "created_at"}));
  // Blank text is refused, yet the spaces around real text are not trimmed from what is stored.
  EXPECT_EQ(first["text"], "  buy milk ") << "the text is kept as given";
  EXPECT_EQ(first["status"], "pending");
  EXPECT_EQ(first["session_id"], current_);
  std::string wide_text;
  // Exactly at the limit: 500 characters in 1000 bytes must be accepted.
  for (int i = 0; i < 500; ++i) wide_text += "\xC3\xA9";
  const Json second = create(current_, wide_text);
  const Json third = create(current_, "third");

  const Json items = list(current_);
  // Stops the test before the three index accesses below could run past the end of a shorter list.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["id"], first["id"]) << "oldest first, ties in creation order";
  EXPECT_EQ(items[1]["id"], second["id"]);
  EXPECT_EQ(items[2]["id"], third["id"]);

  const std::string id = first["id"].get<std::string>();
  // "done" is sent twice because setting the status an item already has must succeed, not answer
  // 404 or 409; "pending" then shows that a finished item can be reopened.
  for (const std::string status : {"done", "done", "pending"}) {
    const HttpResponse set = set_session_todo_status(state_, at(Json{{"status", status}}.dump(), current_, id));
    ASSERT_EQ(set.status, 200u) << set.body;
    EXPECT_EQ(Json::parse(set.body)["status"], status);
  }

  // The id is compared as stored: another form of it, or another session of
  // the same agent, finds nothing.
  std::string upper = id;
  // The cast to unsigned char is required: passing a negative char to std::toupper is undefined.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string sibling = stored(id_, 1).id.to_string();
  // Each pair is wrong in one part: the first has the right session with a changed id, the second
  // the right id with another session.
  const std::pair<std::string, std::string> misses[] = {{current_, upper}, {sibling, id}};
  for (const auto& [session, todo] : misses) {
    EXPECT_EQ(set_session_todo_status(state_, at(R"({"status": "done"})", session, todo)).status, 404u) << todo;
    // The item must survive these calls, or the real deletion below would not answer 204.
    EXPECT_EQ(delete_session_todo(state_, at("", session, todo)).status, 404u) << todo;
  }

  const HttpResponse deleted = delete_session_todo(state_, at("", current_, id));
  EXPECT_EQ(deleted.status, 204u);
  EXPECT_TRUE(deleted.body.empty());
  // Deleting twice is not silent: the second call reports the item as missing.
  const HttpResponse again = delete_session_todo(state_, at("", current_, id));
  EXPECT_EQ(again.status, 404u);
  EXPECT_EQ(error_of(again), "Todo not found");
  // Three were created and one was deleted, so the failed attempts above removed nothing.
  EXPECT_EQ(list(current_).size(), 2u);
  EXPECT_EQ(list(sibling), Json::array());
}

}  // namespace
}  // namespace corvexa::api::routes
