#pragma once

// The threads the chat socket starts and does not join (stream forwarders,
// compaction tasks) and the jobs it hands to the handler pool (turns): each holds what it uses
// in shared ownership and ends by itself. They are counted, so that a
// server stop (and a test) can wait until they are gone.
//
// Threading: safe from any thread.

#include <chrono>
#include <functional>

namespace corvexa::api::chat {

// Starts `body` on a detached, counted thread.
void spawn_chat_thread(std::function<void()> body);

// `body` as a job for another runner (the handler pool), counted like a
// thread from now until the job has run and released what it holds, or was
// destroyed unrun.
std::function<void()> counted_chat_task(std::function<void()> body);

// Waits until no counted thread runs, at most `timeout`; true when none does.
bool wait_for_chat_threads(std::chrono::milliseconds timeout);

}  // namespace corvexa::api::chat
