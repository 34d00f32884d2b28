/*
 * Pins how to-do statuses and records are written to JSON and read back. The status words are
 * tested alone first and then inside whole records. A filled record goes to an exact JSON text and
 * back to an equal struct, while an empty one shows that no key is dropped. Refusals are compared
 * by their full error text, so a change of wording fails here too.
 */
#include "types/message/session_todo.h"

#include <gtest/gtest.h>

#include <string>

#include "core/serde/serde.h"
#include "support/record_forms.h"

namespace corvexa::types {
namespace {

TEST(TodoStatusTest, ReadsOnlyTheExactWords) {
  EXPECT_EQ(serde::from_name<TodoStatus>("pending"), TodoStatus::Pending);
  EXPECT_EQ(serde::from_name<TodoStatus>("done"), TodoStatus::Done);
  // Nothing is trimmed or lowercased before the lookup, so one stray space or capital makes the
  // word unknown.
  for (const std::string_view text : {"Done", "DONE", "Pending", " done", "done ", "pending\n", "completed", ""}) {
    EXPECT_EQ(serde::from_name<TodoStatus>(text), std::nullopt) << '"' << text << '"';
  }
  EXPECT_EQ(serde::name_of(TodoStatus::Pending), "pending");
  EXPECT_EQ(serde::name_of(TodoStatus::Done), "done");
  EXPECT_EQ(SessionTodo{}.status, TodoStatus::Pending);
}

TEST(SessionTodoTest, JsonFormIsPinned) {
  const SessionTodo todo{.id = "6f1d2a0e-93b4-4c1e-8a55-0d3c8e1f7b21",
                         .session_id = "0b7e4c55-2f7a-4d8e-b1a9-3c2d1e0f9a8b",
                         .text = "say \"hi\"\\\nthen \xC3\xA9",
                         .status = TodoStatus::Done,
                         .created_at = "2026-12-17T20:15:32.123456+00:00"};
  const std::string json = serde::to_json(todo);
  // Quotes, the backslash and the newline are escaped, but the accented letter stays as its two
  // raw UTF-8 bytes.
  EXPECT_EQ(json,
            R"({"id":"6f1d2a0e-93b4-4c1e-8a55-0d3c8e1f7b21","session_id":"0b7e4c55-2f7a-4d8e-b1a9-3c2d1e0f9a8b",)"
            R"("text":"say \"hi\"\\\nthen )"
            "\xC3\xA9"
            R"(","status":"done","created_at":"2026-12-17T20:15:32.123456+00:00"})");
  auto back = serde::from_json<SessionTodo>(json);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, todo);
}

TEST(SessionTodoTest, EmptyMembersAreStillWritten) {
  EXPECT_EQ(serde::to_json(SessionTodo{}), R"({"id":"","session_id":"","text":"","status":"pending","created_at":""})");
}

TEST(SessionTodoTest, ReadingRefusesMissingKeysAndOtherStatusWords) {
  using testing::json_error;
  // A default record has the status pending, yet the reader does not fall back to it when the key
  // is missing.
  EXPECT_EQ(json_error<SessionTodo>(R"({"id":"a","session_id":"b","text":"c","created_at":"d"})"),
            "missing field `status`");
  EXPECT_EQ(json_error<SessionTodo>(R"({"id":"a","session_id":"b","text":"c","status":"Done","created_at":"d"})"),
            "unknown variant `Done`, expected `pending` or `done`");
}

}  // namespace
}  // namespace corvexa::types
