#pragma once

// The desktop program's start-up decision: whether this process runs the
// daemon itself (local mode) or shows one that runs elsewhere (remote mode),
// from the command line, the environment, the home probe and the saved
// preference, first matching rule wins. Also the check every remote URL
// passes before the window loads it. Pure functions; any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/connection_preference.h"

namespace corvexa::desktop {

// The default daemon URL the home probe and the ownership message use.
inline constexpr std::string_view kDefaultDaemonUrl = "http://127.0.0.1:4545";

// Local: start the embedded daemon in this process. Remote: show the daemon
// at `url`.
struct StartupMode {
  bool remote = false;
  std::string url;  // remote mode only

  static StartupMode local() { return {}; }
  static StartupMode remote_at(std::string url) { return {true, std::move(url)}; }
  // `Local`, or `Remote("<url>")`.
  std::string debug_text() const;
  friend bool operator==(const StartupMode&, const StartupMode&) = default;
};

// What the decision is made from; each may be absent but the flag.
struct StartupInputs {
  std::optional<std::string> server_url;  // --server-url
  bool local = false;                     // --local
  std::optional<std::string> env_url;     // RADUR_OSTREL_SERVER_URL, then CORVEXA_SERVER_URL
  std::optional<std::string> running;     // the home probe's daemon URL
  std::optional<ConnectionPreference> preference;
};

// The two-line refusal for a home directory that a running daemon owns.
std::string home_owned_message(std::string_view url);

// `text` with every trailing "/" removed.
std::string_view trim_trailing_slashes(std::string_view text);

// The mode, or the refusal text (home_owned_message) for --local while a
// daemon owns the home directory. Rules, first match wins: --server-url;
// --local refused while running; --local; the environment URL; the running
// daemon (attach, URL unchanged); a saved remote choice with a URL; local.
// A candidate URL that is empty once trimmed counts as absent.
std::expected<StartupMode, std::string> resolve_startup_mode(const StartupInputs& in);

// Accepts any https URL, and http only to a loopback host (localhost, 127/8,
// [::1]) without user information; the error names the refused URL.
std::expected<void, std::string> validate_server_url(std::string_view url);

}  // namespace corvexa::desktop
