#pragma once

// The to-do items of a session, each operation checked against the agent
// that owns the session. The kernel side implements it over the session
// store; the API's session to-do routes serve it.
//
// Threading: every operation may be called from several threads at once,
// and each is blocking (a SQLite query): call it from a handler-pool or
// kernel thread, never from an io_context thread.

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "kernel/kernel_error.h"
#include "types/identity/ids.h"
#include "types/message/session_todo.h"

namespace corvexa::kernel {

class SessionTodoPort {
 public:
  virtual ~SessionTodoPort() = default;

  // Each first checks that the session belongs to the agent (RadurNotFound,
  // SessionNotFound) and then does what memory::SessionStore's operation of
  // the same name does; item ids of another session are invisible.
  virtual std::expected<std::vector<types::SessionTodo>, KernelError> list_session_todos(
      const types::RadurId& radur, const types::SessionId& session) = 0;
  virtual std::expected<types::SessionTodo, KernelError> create_session_todo(const types::RadurId& radur,
                                                                             const types::SessionId& session,
                                                                             std::string_view text) = 0;
  // None when the session has no item `item_id`.
  virtual std::expected<std::optional<types::SessionTodo>, KernelError> set_session_todo_status(
      const types::RadurId& radur, const types::SessionId& session, std::string_view item_id,
      types::TodoStatus status) = 0;
  // True when exactly one item was deleted.
  virtual std::expected<bool, KernelError> delete_session_todo(const types::RadurId& radur,
                                                               const types::SessionId& session,
                                                               std::string_view item_id) = 0;
};

}  // namespace corvexa::kernel
