#pragma once

// The connection page: one self-contained HTML document (style and script
// inline) on which the user tests a server URL, connects to a remote server,
// starts the local one or uninstalls the program. It only calls the window's
// commands through the bridge object the window injects, and shows their
// answers. Served on the "cvconnect" scheme for every path.

#include <string_view>

namespace corvexa::desktop {

// The global object through which pages call the program's commands:
// window.__CORVEXA__.invoke(name, args) answers a promise.
inline constexpr std::string_view kBridgeObject = "__CORVEXA__";

// The page; a fixed text that lives as long as the program.
std::string_view connection_html();

}  // namespace corvexa::desktop
