/*
 * Exercises the to-do operations of the session store against a real database: create, list,
 * change status and delete. The fixture supplies the store and the pool, and two random session
 * ids let a test show that one session's items stay out of reach of the other. Rows are altered,
 * or the table dropped, through the pool and behind the store's back to reach states that its own
 * calls would not produce. No session is saved first, so an item does not depend on a session row.
 */
#include "memory/session/session_store.h"

#include <gtest/gtest.h>

#include "memory/session/session_store_fixture.h"

namespace corvexa::memory {
namespace {

using namespace corvexa::memory::testing;

class SessionTodosTest : public SessionStoreTest {
 protected:
  // Uses EXPECT because a function that returns a value cannot hold an ASSERT; on failure the test
  // goes on with an empty item.
  SessionTodo create(std::string_view text, types::SessionId session) {
    auto todo = store_->create_session_todo(session, text);
    EXPECT_TRUE(todo) << todo.error().display();
    return todo ? *todo : SessionTodo{};
  }
  SessionTodo create(std::string_view text) { return create(text, session_); }

  std::vector<SessionTodo> list(types::SessionId session) {
    auto todos = store_->list_session_todos(session);
    EXPECT_TRUE(todos) << todos.error().display();
    return todos ? *todos : std::vector<SessionTodo>{};
  }

  // Runs fixed SQL with `arg` bound as ?1.
  void exec_with(std::string_view sql, const std::string& arg) {
    // A failed ASSERT leaves this helper only, and the calling test carries on.
    auto c = pool_->get();
    ASSERT_TRUE(c);
    auto done = (*c)->execute(sql, arg);
    ASSERT_TRUE(done) << done.error().display();
  }

  types::SessionId session_ = types::SessionId::random();
  types::SessionId other_ = types::SessionId::random();
};

TEST_F(SessionTodosTest, CreatedItemIsPendingStoredAsGivenAndListed) {
  const SessionTodo todo = create("  buy milk \n");
  auto id = core::Uuid::parse(todo.id);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->version(), 4);
  // The round trip shows that the id is in canonical spelling, not merely in one the parser
  // accepts.
  EXPECT_EQ(todo.id, id->to_string());
  EXPECT_EQ(todo.session_id, session_.to_string());
  EXPECT_EQ(todo.text, "  buy milk \n");
  EXPECT_EQ(todo.status, TodoStatus::Pending);
  EXPECT_TRUE(core::parse_rfc3339(todo.created_at)) << todo.created_at;
  EXPECT_TRUE(todo.created_at.ends_with("+00:00")) << todo.created_at;
  EXPECT_EQ(list(session_), std::vector<SessionTodo>{todo});
  EXPECT_TRUE(list(other_).empty());
}

TEST_F(SessionTodosTest, TextLimits) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // Blankness is judged on the whole text and length on the text as given: 499 spaces and a letter
  // pass as 500 characters. Length counts characters, so 500 two-byte letters pass and 501
  // four-byte ones fail.
  const std::vector<Case> cases = {
      {"", "Invalid input: todo text must not be empty"},
      {" \n\t\r\n ", "Invalid input: todo text must not be empty"},
      {"\xE3\x80\x80", "Invalid input: todo text must not be empty"},  // ideographic space
      {repeat("a", 500), ""},
      {repeat("\xC3\xA9", 500), ""},  // 1000 bytes, 500 characters
      {repeat(" ", 499) + "a", ""},
      {repeat("a", 501), "Invalid input: todo text must be 500 characters or fewer"},
      {repeat("\xF0\x9F\x98\x80", 501), "Invalid input: todo text must be 500 characters or fewer"},
  };
  for (const Case& c : cases) {
    auto todo = store_->create_session_todo(session_, c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(todo) << todo.error().display();
    } else {
      ASSERT_FALSE(todo) << c.text;
      EXPECT_EQ(todo.error().kind(), CorvexaError::Kind::InvalidInput);
      EXPECT_EQ(todo.error().display(), c.error);
    }
  }
  // Only the three accepted texts left rows; the five refusals wrote nothing.
  EXPECT_EQ(list(session_).size(), 3u);
}

TEST_F(SessionTodosTest, EqualCreationTimesKeepInsertionOrder) {
  const std::vector<std::string> texts = {"first", "second", "third"};
  for (const auto& text : texts) create(text);
  create("elsewhere", other_);
  // With one time for all three items, the listing has to break the tie by insertion, or the order
  // of the results would be open.
  exec_with("UPDATE session_todos SET created_at = '2026-01-01T00:00:00+00:00' WHERE session_id = ?1",
       session_.to_string());
  std::vector<std::string> listed;
  for (const SessionTodo& todo : list(session_)) listed.push_back(todo.text);
  EXPECT_EQ(listed, texts);
}

TEST_F(SessionTodosTest, StatusChangesMatchBothIds) {
  const SessionTodo todo = create("task");
  const SessionTodo foreign = create("theirs", other_);

  auto missing = store_->set_session_todo_status(session_, "no-such-id", TodoStatus::Done);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
  // The id exists but under the other session; answering nullopt rather than an error makes it
  // look the same as an unknown id.
  auto cross = store_->set_session_todo_status(session_, foreign.id, TodoStatus::Done);
  ASSERT_TRUE(cross);
  EXPECT_EQ(*cross, std::nullopt);
  EXPECT_EQ(list(other_).at(0).status, TodoStatus::Pending);

  SessionTodo done = todo;
  done.status = TodoStatus::Done;
  for (int i = 0; i < 2; ++i) {  // the second write leaves the status as it is and still answers the item
    auto updated = store_->set_session_todo_status(session_, todo.id, TodoStatus::Done);
    ASSERT_TRUE(updated) << updated.error().display();
    EXPECT_EQ(*updated, done);
  }
  EXPECT_EQ(list(session_), std::vector<SessionTodo>{done});
}

TEST_F(SessionTodosTest, DeleteAnswersWhetherOneItemWent) {
  const SessionTodo todo = create("task");
  const SessionTodo foreign = create("theirs", other_);
  // Tried while the foreign item exists, so false comes from the session mismatch and not from a
  // missing row.
  EXPECT_EQ(store_->delete_session_todo(session_, foreign.id), false);
  EXPECT_EQ(store_->delete_session_todo(session_, todo.id), true);
  EXPECT_EQ(store_->delete_session_todo(session_, todo.id), false);
  EXPECT_TRUE(list(session_).empty());
  EXPECT_EQ(list(other_).size(), 1u);
}

TEST_F(SessionTodosTest, UnknownStoredStatusFailsTheListing) {
  const SessionTodo todo = create("task");
  create("other");
  // Status spelling is matched exactly, so the capital letter makes this row unreadable, and that
  // one row fails the whole listing although the other item is readable.
  exec_with("UPDATE session_todos SET status = 'Done' WHERE id = ?1", todo.id);
  auto todos = store_->list_session_todos(session_);
  ASSERT_FALSE(todos);
  EXPECT_EQ(todos.error().kind(), CorvexaError::Kind::Memory);
  EXPECT_EQ(todos.error().display(), "Memory error: unknown session todo status 'Done'");
}

TEST_F(SessionTodosTest, WriteFailuresCarryTheirPrefix) {
  {
    // The braces end the use of this connection before the store asks the pool for one.
    auto c = pool_->get();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute_batch("DROP TABLE session_todos"));
  }
  auto created = store_->create_session_todo(session_, "task");
  auto updated = store_->set_session_todo_status(session_, "x", TodoStatus::Done);
  auto deleted = store_->delete_session_todo(session_, "x");
  ASSERT_FALSE(created);
  ASSERT_FALSE(updated);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(created.error().display(), "Memory error: session todo insert failed: no such table: session_todos");
  EXPECT_EQ(updated.error().display(), "Memory error: session todo update failed: no such table: session_todos");
  EXPECT_EQ(deleted.error().display(), "Memory error: session todo delete failed: no such table: session_todos");
}

}  // namespace
}  // namespace corvexa::memory
