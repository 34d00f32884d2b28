/*
 * Converts a to-do status to and from its text, using the codec's names for both directions so the
 * two cannot drift apart.
 */
#include "types/message/session_todo.h"

#include "core/serde/serde.h"

namespace corvexa::types {

std::string_view todo_status_str(TodoStatus status) { return serde::name_of(status); }

std::optional<TodoStatus> todo_status_from_str(std::string_view text) {
  for (const TodoStatus status : {TodoStatus::Pending, TodoStatus::Done}) {
    if (text == todo_status_str(status)) return status;
  }
  return std::nullopt;
}

}  // namespace corvexa::types
