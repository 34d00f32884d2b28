#pragma once

// The group routes: GET and POST "/groups", GET, PUT and DELETE
// "/groups/{name}", PUT and DELETE "/groups/{name}/members/{user}", and GET
// "/users/{name}/groups" (the groups that list a user and the roles they
// confer). Groups are the `[[groups]]` rows of config.toml: reads answer from
// the running configuration, every change goes through the identity-section
// write. The authentication layer admits the writes from an owner only.

#include <memory>
#include <optional>
#include <string_view>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/json.h"

namespace corvexa::api::routes::users {

// The view of the running configuration's group `name`; none when no group
// has that name.
std::optional<Json> view_from_live(const AppState& state, std::string_view name);

void register_group_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::users
