#pragma once

// The goals over HTTP: the goals document (one JSON array of goal objects
// in the shared key-value namespace) listed, created, read, changed,
// deleted and walked, the built-in goal templates, and each goal's run
// (state, start, resume, pause, stop) through the kernel's goal port.
// Answers carry fixed English texts. Every write of the document is one
// read-modify-write transaction, so concurrent edits are never lost.
// Handlers keep no state.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "kernel/api/goal_port.h"

namespace corvexa::api::routes::goals {

HttpResponse list_goal_templates();

// A goal made from a chat: its id and whether its run started.
struct GoalLaunch {
  std::string goal_id;
  bool started = false;
};

// "Goal description too long ({n} chars, max 4096)" for a description of
// more than 4096 characters; none otherwise.
std::optional<std::string> goal_description_refusal(std::string_view description);

// Appends a pending goal of `radur` whose title is the description's first
// 256 characters, then starts its run. The error is the text shown to the
// user ("Goal description too long ...", "Failed to create goal: ...").
std::expected<GoalLaunch, std::string> create_and_start_goal(kernel::GoalPort& port, const types::RadurId& radur,
                                                             std::string_view description, bool loop_engineering);

void register_goal_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::goals
