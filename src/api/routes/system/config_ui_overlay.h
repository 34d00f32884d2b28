#pragma once

// The settings editor's layout, served beside the configuration schema: the
// fixed, ordered list of sections it shows, and the choice lists and number
// ranges of the fields that have them. Fixed tables; pure; any thread.

#include <string>
#include <vector>

#include "core/json.h"

namespace corvexa::api::routes::system {

// The sections in the editor's order: "general" (the top-level scalars it
// shows, in order), then one entry per section key.
Json ui_sections_overlay();

// The option entries by option path ("/key" or "/section/field"). The
// default provider and default model choices are `providers` and `models`
// as handed in, in their order, nothing added or removed.
Json ui_options_overlay(std::vector<std::string> providers, std::vector<Json> models);

}  // namespace corvexa::api::routes::system
