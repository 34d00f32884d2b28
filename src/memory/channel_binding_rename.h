#pragma once

// Moves the stored chat-channel bindings of an agent from its old name to
// its new one when it is renamed. Stateless; any thread may call it.

#include <cstdint>
#include <expected>
#include <string_view>

#include "memory/db/connection_pool.h"
#include "types/error.h"

namespace corvexa::memory {

// The rows a rename moved.
struct MovedBindings {
  std::int64_t conversations = 0;
  std::int64_t defaults = 0;
};

// In one transaction: every `conversation_bindings` row of `old_name`, and
// every `channel_instance_defaults` row of `old_name` not bound by the
// configuration file, now name `new_name`. Either both tables change or
// neither. Memory errors: "conversation binding rename failed: ...",
// "channel instance default rename failed: ...", "channel binding rename
// failed: ..." (begin or commit), or the pool's own.
std::expected<MovedBindings, types::CorvexaError> move_channel_bindings(ConnectionPool& pool, std::string_view old_name,
                                                                        std::string_view new_name);

}  // namespace corvexa::memory
