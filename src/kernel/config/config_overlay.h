#pragma once

// Laying a re-read configuration document over the running one, section by
// section, for the configuration hot reload. Kept apart from the include
// resolution so that only its callers pull in the JSON library.

#include <array>
#include <string_view>
#include <utility>

#include "core/json.h"

namespace corvexa::kernel {

// Settings that the configuration spells two ways; a document that gives one
// spelling replaces whatever the other spelling held.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kOverlayAliasPairs{{
    {"api_listen", "listen_addr"},
    {"approval", "approval_policy"},
}};

// Lays the top-level members of `source` over `destination`: each member of
// `source`, in its order, replaces the destination's member of that name
// whole (no recursion: a section given in `source` replaces the running
// section entirely, sections it leaves out keep their running values), and
// first removes the member's other spelling from `destination`. When either
// value is not an object, `destination` becomes a copy of `source`.
void overlay_document(Json& destination, const Json& source);

}  // namespace corvexa::kernel
