/*
 * Chooses between local and remote mode and checks server URLs before use. resolve_startup_mode
 * tries its sources in a fixed order and returns at the first that applies, with usable()
 * discarding blank candidates; it does not validate the URL it picks, which is
 * validate_server_url's separate job.
 */
#include "desktop/startup_decision.h"

#include "core/text.h"
#include "desktop/web_url.h"

namespace corvexa::desktop {

namespace {

// A trimmed, non-empty candidate, or nothing.
std::optional<std::string> usable(const std::optional<std::string>& candidate) {
  if (!candidate) return std::nullopt;
  const std::string_view trimmed = trim_trailing_slashes(*candidate);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Plain http is fine only to this machine: "localhost", 127.x.y.z or ::1.
bool plain_http_host_allowed(std::string_view host) { return host == "localhost" || is_loopback_address(host); }

}  // namespace

std::string StartupMode::debug_text() const { return remote ? "Remote(\"" + url + "\")" : "Local"; }

std::string home_owned_message(std::string_view url) {
  return "This home is already owned by a running Radur Ostrel daemon at " + std::string(url) +
         ".\nConnect to that dashboard instead of starting a second local server.";
}

// The result is a view into the caller's buffer and must not outlive it. A text of slashes alone
// becomes empty, which usable() treats as absent.
std::string_view trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::expected<StartupMode, std::string> resolve_startup_mode(const StartupInputs& in) {
  if (auto url = usable(in.server_url)) return StartupMode::remote_at(*url);
  if (in.local && in.running) return std::unexpected(home_owned_message(*in.running));
  if (in.local) return StartupMode::local();
  if (auto url = usable(in.env_url)) return StartupMode::remote_at(*url);
  // The probe's URL skips usable(), so it is passed on with any trailing slash it has.
  if (in.running) return StartupMode::remote_at(*in.running);
  if (in.preference && in.preference->mode == "remote") {
    if (auto url = usable(in.preference->server_url)) return StartupMode::remote_at(*url);
  }
  return StartupMode::local();
}

std::expected<void, std::string> validate_server_url(std::string_view url) {
  const std::string folded = core::ascii_lower(url);
  if (folded.starts_with("https://")) return {};
  if (!folded.starts_with("http://")) {
    return std::unexpected("Server URL must start with http:// or https://, got: " + std::string(url));
  }
  const std::string_view rest = std::string_view(folded).substr(7);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected("Refusing URL with userinfo (would bypass loopback check): " + std::string(url));
  }
  std::string_view host;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("Malformed IPv6 host in URL: " + std::string(url));
    host = authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.rfind(':'));
  }
  if (host.empty()) return std::unexpected("Missing host in URL: " + std::string(url));
  if (!plain_http_host_allowed(host)) {
    return std::unexpected("Refusing to load plaintext http:// from non-loopback host " + std::string(host) +
                           ": use https:// to prevent MITM-injected IPC abuse (issue #3673). URL: " +
                           std::string(url));
  }
  return {};
}

}  // namespace corvexa::desktop
