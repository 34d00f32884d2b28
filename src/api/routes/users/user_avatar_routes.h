#pragma once

// The avatar image of a configured user: POST, GET and DELETE
// "/users/{name}/avatar", and GET "/users/me/avatar" (the avatar of the user
// the caller's credential names). One PNG, JPEG, GIF or WebP file per user,
// named by the user's id (never by the name) in the user-avatar folder;
// served through the authenticated API with an entity tag. Stores and
// removals hold AppState::config_write_lock, as user creation and deletion
// (which clear the same files) do.

#include <cstddef>
#include <memory>

#include "api/routes/handler_table.h"
#include "api/routes/media/avatar_http.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::users {

// The largest avatar, in bytes.
inline constexpr std::size_t kMaxUserAvatarBytes = media::kMaxAvatarBytes;

void register_user_avatar_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::users
