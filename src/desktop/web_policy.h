#pragma once

// What the main window's web view may do: where a top-level navigation may
// go, what becomes of a request for a new window, and which pages may call
// which of the program's own commands. The window keeps to the daemon it
// shows (and the sign-in provider that daemon sends it to); other web and
// mail links go to the system's default handler; the commands that change
// this machine are reserved for the local daemon's dashboard and the
// connection page. Not thread-safe: the window uses it on its main thread.

#include <set>
#include <string>
#include <string_view>

#include "desktop/web_url.h"

namespace corvexa::desktop {

// The custom scheme that serves the connection page, and its address.
inline constexpr std::string_view kConnectScheme = "cvconnect";
inline constexpr std::string_view kConnectPageUrl = "cvconnect://localhost/";

enum class NavigationAction {
  Allow,           // let the web view go there
  LoadInstead,     // stop it and load `target` in the main window
  OpenExternally,  // stop it and hand `target` to the system's default handler
  Refuse,          // stop it
};

struct NavigationDecision {
  NavigationAction action = NavigationAction::Refuse;
  std::string target;
  friend bool operator==(const NavigationDecision&, const NavigationDecision&) = default;
};

class NavigationPolicy {
 public:
  // `daemon_url`: the dashboard the window shows now.
  explicit NavigationPolicy(std::string_view daemon_url) { set_daemon(daemon_url); }

  // The window moved to another daemon; the sign-in origins learnt for the
  // previous one are forgotten.
  void set_daemon(std::string_view daemon_url);

  // A top-level navigation of the main web view to `url`. `server_redirect`:
  // the web server of the page being left sent the window there (an HTTP
  // redirect), as a daemon does when it hands sign-in to its provider.
  // `from_url`: the page being left (empty for the first load).
  // `user_gesture`: the user clicked or submitted; only then is a URL handed
  // to the system's handler (a page cannot spawn programs by itself).
  // - the daemon's origin (any loopback spelling of its host), the connection
  //   page and local documents (about:, blob:, data:) are allowed;
  // - https on a loopback host is loaded as http (the daemon speaks http);
  // - a redirect from the daemon or a known sign-in origin to an https
  //   origin is allowed, and that origin becomes a sign-in origin, within
  //   which the user may then move freely;
  // - other http, https and mailto URLs open in the system's handler;
  // - anything else is refused.
  NavigationDecision navigation(std::string_view url, bool server_redirect, std::string_view from_url,
                                bool user_gesture);

  // A page asks for a new window for `url`: never granted. What the
  // navigation rules would allow is loaded in the main window instead; other
  // http, https and mailto URLs open in the system's handler; the rest is
  // refused.
  NavigationDecision new_window(std::string_view url, bool user_gesture);

 private:
  bool is_daemon(const WebUrl& url) const;
  bool is_trusted(const WebUrl& url) const;

  std::optional<WebUrl> daemon_;
  std::set<std::string> signin_origins_;
};

// True for the program's commands that only read state (port, status, agent
// count, start-at-login state, update check).
bool is_read_only_command(std::string_view command);

// Whether a page at `page_url` may call `command`. The connection page and
// the dashboard of a daemon on this machine (`local_daemon_url`, when the
// window shows a loopback daemon; empty otherwise) may call every command; any
// other page only the read-only ones.
bool page_may_call(std::string_view command, std::string_view page_url, std::string_view local_daemon_url);

}  // namespace corvexa::desktop
