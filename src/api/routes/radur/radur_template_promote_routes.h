#pragma once

// POST "/templates/{name}/promote": contributes an agent type to the public
// registry repository as a pull request, after the publication scan finds no
// private detail in a field that publishing keeps. Blocks on the hosting
// service for the whole sequence (Waiting lane).

#include "api/http/message.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::radur {

HttpResponse promote_radur_type(const AppState& state, const HttpRequest& request);

}  // namespace corvexa::api::routes::radur
