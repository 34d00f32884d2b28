#pragma once

// The chat command catalogue for the dashboard's slash menu: GET "/commands"
// (the built-in commands offered on the web surface, then one command per
// installed skill) and GET "/commands/{name}" (one entry). Plain functions;
// callable from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/json.h"
#include "types/commands/command_table.h"

namespace corvexa::api::routes::session {

// An installed skill as the catalogue sees it: its name and description.
using SkillCommand = std::pair<std::string, std::string>;

// The entry of one built-in command: "cmd", "desc", "desc_key", "no_args",
// "args_hint" when there is a hint, "exec" when the command names its side.
Json builtin_entry(const types::commands::CommandDef& command);

// The first 80 characters of the description, or "Skill: <name>" when empty.
std::string skill_command_description(std::string_view name, std::string_view description);

// The whole catalogue {"commands": [...]}: the web-surface built-ins in table
// order, then the skills in the given order, each left out when its command
// (ASCII case folded) is already taken by a built-in, an alias or an earlier
// skill.
Json command_catalogue(const std::vector<SkillCommand>& skills);

// One entry by name ("new", "/new", "NEW" alike); none when nothing matches.
std::optional<Json> find_command(std::string_view name, const std::vector<SkillCommand>& skills);

HttpResponse list_commands(const AppState& state);
HttpResponse get_command(const AppState& state, const HttpRequest& request);

void register_command_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::session
