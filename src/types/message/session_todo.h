#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/serde/describe.h"

namespace corvexa::types {

// The status of a session to-do item. Its text form ("pending", "done") is the
// same in the database and in JSON. A new item starts pending.
enum class TodoStatus : std::uint8_t { Pending, Done };

constexpr auto serde_describe(serde::Tag<TodoStatus>) {
  return serde::enumeration<TodoStatus>("TodoStatus", {{TodoStatus::Pending, "pending"}, {TodoStatus::Done, "done"}});
}

// The text form ("pending", "done", exact and case-sensitive) goes through the
// codec's lookup: serde::name_of and serde::from_name<TodoStatus>.

// One to-do item of a session, as the session store keeps it and the API
// hands it out. Plain data: the store fills `id` (a random UUID, lower-case
// hyphenated), `session_id` (the owning session's UUID in the same form) and
// `created_at` (RFC 3339 in UTC); `text` is kept exactly as its creator gave
// it.
struct SessionTodo {
  std::string id;
  std::string session_id;
  std::string text;
  TodoStatus status = TodoStatus::Pending;
  std::string created_at;

  friend bool operator==(const SessionTodo&, const SessionTodo&) = default;
};

// Every key is always written, even an empty text, and required on read.
constexpr auto serde_describe(serde::Tag<SessionTodo>) {
  return serde::record<SessionTodo>("SessionTodo", serde::field("id", &SessionTodo::id),
                                    serde::field("session_id", &SessionTodo::session_id),
                                    serde::field("text", &SessionTodo::text),
                                    serde::field("status", &SessionTodo::status),
                                    serde::field("created_at", &SessionTodo::created_at));
}

}  // namespace corvexa::types
