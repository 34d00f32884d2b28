#pragma once

// The connection page: one self-contained HTML document (style and script
// inline) on which the user tests a server URL, connects to a remote server,
// starts the local one or uninstalls the program. It only calls the window's
// commands through the bridge object the window injects, and shows their
// answers, each failure as a reason in the page's language (Russian or
// English; a failure it does not know is named only in general terms, the
// English text staying in the log). Served on the "cvconnect" scheme for
// every path.

#include <string>
#include <string_view>

namespace corvexa::desktop {

// The global object through which pages call the program's commands:
// window.__CORVEXA__.invoke(name, args) answers a promise.
inline constexpr std::string_view kBridgeObject = "__CORVEXA__";

// The page; a fixed text that lives as long as the program.
std::string_view connection_html();

// The start of the text of a failed start of the local server.
inline constexpr std::string_view kLocalStartFailed = "Failed to start server: ";

// The query parameter that hands the page the error that brought it up.
inline constexpr std::string_view kConnectErrorParam = "error";

// The page's URL when `error` (the text of a failure, such as the local
// server's failed start) is why it is shown: the page says the reason in its
// own language.
std::string connection_page_url_for(std::string_view error);

}  // namespace corvexa::desktop
