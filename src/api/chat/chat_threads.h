#pragma once

// The threads the chat socket starts and does not join (connection loops,
// turn waits, stream forwarders, compaction tasks): each holds what it uses
// in shared ownership and ends by itself. They are counted, so that a
// server stop (and a test) can wait until they are gone.
//
// Threading: safe from any thread.

#include <chrono>
#include <functional>

namespace corvexa::api::chat {

// Starts `body` on a detached, counted thread.
void spawn_chat_thread(std::function<void()> body);

// Waits until no counted thread runs, at most `timeout`; true when none does.
bool wait_for_chat_threads(std::chrono::milliseconds timeout);

}  // namespace corvexa::api::chat
