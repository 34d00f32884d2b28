/*
 * Finds, verifies and installs new releases of the desktop program. An Updater, built from the
 * settings, holds the feed's address and the public key; check() turns the feed into an offer and
 * download() fetches the offered package and verifies its signature. An UpdateInstaller then puts
 * the package in place and restarts. check_updates reports its outcomes to the user through
 * notifications, whereas run_startup_update_check waits, probes the feed and leaves failures to
 * the log. The stop token is handed down to the waits and HTTP requests.
 */
#include "desktop/updater.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/http/http_client.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "desktop/notifier.h"
#include "desktop/shell_context.h"
#include "desktop/startup_decision.h"

namespace corvexa::desktop {

namespace {

using core::log::Level;

constexpr std::chrono::seconds kManifestProbeTimeout{5};
// Time between the start-up notice and the install, during which a stop request still cancels the
// update.
constexpr std::chrono::seconds kBeforeSilentInstall{3};

struct FeedPlatform {
  std::string url;
  std::string signature;
};

// The feed's JSON as parsed; `platforms` is looked up with platform_key().
struct UpdateFeed {
  std::string version;
  std::optional<std::string> notes;
  std::map<std::string, FeedPlatform> platforms;
};

constexpr auto serde_describe(core::serde::Tag<FeedPlatform>) {
  using core::serde::field;
  return core::serde::record<FeedPlatform>("FeedPlatform", field("url", &FeedPlatform::url),
                                           field("signature", &FeedPlatform::signature));
}

// `platforms` may be missing and then stays empty, so such a feed still parses; check() reports
// the lack of a package only if the version is newer.
constexpr auto serde_describe(core::serde::Tag<UpdateFeed>) {
  using core::serde::field;
  return core::serde::record<UpdateFeed>("UpdateFeed", field("version", &UpdateFeed::version),
                                         field("notes", &UpdateFeed::notes),
                                         field("platforms", &UpdateFeed::platforms).defaulted());
}

// "linux-x86_64" and the like: the feed's key for this machine.
std::string platform_key() {
  utsname name{};
  ::uname(&name);
  return std::string("linux-") + name.machine;
}

// Major, minor and patch of "v1.2.3" or "1.2.3-rc1" (a pre-release sorts
// before its release); none for other texts.
struct ComparableVersion {
  unsigned parts[3] = {0, 0, 0};
  bool prerelease = false;
  // Tuples compare from left to right and false sorts before true, so 1.2.3-rc1, as (1, 2, 3,
  // false), is below 1.2.3, as (1, 2, 3, true). The text after the dash is not kept, so rc1 and
  // rc2 of one version compare equal.
  auto key() const { return std::tuple(parts[0], parts[1], parts[2], !prerelease); }
};

std::optional<ComparableVersion> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  ComparableVersion version;
  const std::size_t dash = text.find_first_of("-+");
  if (dash != std::string_view::npos) {
    // Only a dash marks a pre-release; "1.2.3+build" compares like 1.2.3.
    version.prerelease = text[dash] == '-';
    text = text.substr(0, dash);
  }
  for (int i = 0; i < 3; ++i) {
    const char* end = text.data() + text.size();
    auto [next, ec] = std::from_chars(text.data(), end, version.parts[i]);
    // Also refuses a number too large for unsigned, which from_chars reports as an error.
    if (ec != std::errc() || next == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(next - text.data()));
    if (i < 2) {
      if (!text.starts_with('.')) return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return std::nullopt;
  return version;
}

const core::http::HttpClient& client() {
  // Created on first use and shared by the feed, download and probe requests.
  static const core::http::HttpClient instance;
  return instance;
}

std::string status_error(int status) { return "the release feed answered HTTP " + std::to_string(status); }

// Sleeps for `delay` unless `stop` fires first; false when it fired.
bool sleep_unless_stopped(std::chrono::milliseconds delay, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // Nothing notifies `wake` and the predicate stays false, so the wait ends only by time-out or
  // stop. wait_for therefore returns false either way, and stop_requested() decides the answer.
  return !wake.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested();
}

void notify(Notifier& notifier, const std::string& title, const std::string& body) {
  (void)notifier.show(title, body);  // a notification that cannot be shown is ignored
}

}  // namespace

Json update_check_json(const UpdateCheckResult& result) {
  Json out = Json::object();
  out["available"] = result.available;
  // The keys "version" and "body" are written even without a value, as null, so a reader finds the
  // same three keys each time.
  out["version"] = result.version ? Json(*result.version) : Json(nullptr);
  out["body"] = result.body ? Json(*result.body) : Json(nullptr);
  return out;
}

// Settings of the wrong shape give an empty list rather than an error, and entries that are empty
// or not strings are skipped. Callers take an empty result to mean that updates are not
// configured; Updater::build uses the first entry.
std::vector<std::string> endpoints_from_updater_plugin(const Json& settings) {
  std::vector<std::string> endpoints;
  if (!settings.is_object()) return endpoints;
  const auto found = settings.find("endpoints");
  if (found == settings.end() || !found->is_array()) return endpoints;
  for (const Json& item : *found) {
    if (item.is_string() && !item.get<std::string>().empty()) endpoints.push_back(item.get<std::string>());
  }
  return endpoints;
}

Json updater_settings_in_force() {
  Json settings = updater_settings(shell_context());
  if (auto endpoint = core::env_var("UPDATE_ENDPOINT"); endpoint && settings.is_object()) {
    // Replaces the whole list instead of adding to it. The public key stays the configured one, so
    // packages from the other feed must still be signed with it.
    settings["endpoints"] = Json::array({*endpoint});
  }
  return settings;
}

std::expected<Updater, std::string> Updater::build(const Json& settings) {
  const auto endpoints = endpoints_from_updater_plugin(settings);
  if (endpoints.empty()) return std::unexpected(std::string(kUpdatesNotConfigured));
  // The feed decides what is downloaded: it must come over https (or from
  // this machine).
  if (auto valid = validate_server_url(endpoints.front()); !valid) return std::unexpected(valid.error());
  // `settings` is known to be an object here, since anything else gave no endpoints above.
  const auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string()) {
    return std::unexpected(std::string("the updater has no public key to verify updates with"));
  }
  // The setting is a base64 wrapping of the whole key file, so it is decoded first and the
  // resulting text parsed as a minisign key.
  auto file = core::base64_decode(pubkey->get<std::string>());
  if (!file) return std::unexpected("the updater's public key is not base64: " + file.error());
  auto key = core::parse_minisign_public_key(*file);
  if (!key) return std::unexpected("the updater's public key is unusable: " + key.error());
  return Updater(endpoints.front(), *key);
}

// Has three outcomes: an error, an empty optional when there is nothing to install, or an offer.
// The offer's signature is only decoded here; download() checks it against the package.
std::expected<std::optional<UpdateOffer>, std::string> Updater::check(std::stop_token stop) const {
  core::http::Request request;
  request.url = endpoint_;
  request.deadline = core::http::Clock::now() + kFeedTimeout;
  request.max_body_bytes = kMaxFeedBytes;
  auto response = client().send(request, stop);
  if (!response) return std::unexpected("could not reach the release feed: " + response.error().display());
  // 204 No Content is the feed's answer for no update and has no body to parse, so it is handled
  // before the JSON.
  if (response->status == 204) return std::optional<UpdateOffer>();
  if (!response->is_success()) return std::unexpected(status_error(response->status));
  auto feed = core::serde::from_json<UpdateFeed>(response->body);
  if (!feed) return std::unexpected("the release feed answered badly: " + feed.error().display());
  const auto offered = parse_version(feed->version);
  if (!offered) return std::unexpected("the release feed offers an unreadable version `" + feed->version + "`");
  // An equal or older version is no offer, so a running 1.2.3 ignores both 1.2.3 and 1.2.3-rc1.
  // kDesktopVersion must itself be readable by parse_version, as its result is dereferenced
  // directly. The platform is looked up only afterwards, so an up-to-date program does not fail
  // over a package it has no need of.
  if (offered->key() <= parse_version(kDesktopVersion)->key()) return std::optional<UpdateOffer>();
  const auto platform = feed->platforms.find(platform_key());
  if (platform == feed->platforms.end()) {
    return std::unexpected("the release feed has no package for " + platform_key());
  }
  auto signature = core::base64_decode(platform->second.signature);
  if (!signature) return std::unexpected("the release feed's signature is not base64: " + signature.error());
  return std::optional<UpdateOffer>(UpdateOffer{feed->version, feed->notes, platform->second.url, *signature});
}

std::expected<std::string, std::string> Updater::download(const UpdateOffer& offer, std::stop_token stop) const {
  // The package address comes from the feed, not the settings, so it has to pass the same
  // https-or-loopback rule as the endpoint.
  if (auto valid = validate_server_url(offer.url); !valid) return std::unexpected(valid.error());
  core::http::Request request;
  request.url = offer.url;
  request.deadline = core::http::Clock::now() + kDownloadTimeout;
  request.max_body_bytes = kMaxPackageBytes;
  auto response = client().send(request, stop);
  if (!response) return std::unexpected("could not download the update: " + response.error().display());
  if (!response->is_success()) return std::unexpected("the update download answered HTTP " + std::to_string(response->status));
  // Verification covers the complete body in memory and comes before the return, so a caller never
  // receives bytes that failed it.
  if (auto verified = core::minisign_verify(key_, offer.signature, response->body); !verified) {
    return std::unexpected("the update package failed verification: " + verified.error());
  }
  return std::move(response->body);
}

// Both callbacks work on the path in APPIMAGE, which the AppImage runtime sets to the image file
// being run. install overwrites that file and restart executes the same path, which is how the new
// version gets started.
UpdateInstaller appimage_installer() {
  UpdateInstaller installer;
  installer.install = [](const std::string& package) -> std::expected<void, std::string> {
    const auto appimage = core::env_get("APPIMAGE");
    if (!appimage || appimage->empty()) {
      return std::unexpected("in-app install needs the AppImage build; download from https://ostrel.ai/download");
    }
    // Replaced whole or not at all; the file keeps its executable mode.
    if (auto written = core::atomic_write(*appimage, package); !written) {
      return std::unexpected("cannot install the update: " + written.error().display());
    }
    return {};
  };
  installer.restart = [] {
    const auto appimage = core::env_get("APPIMAGE");
    if (!appimage) return;
    // Must precede execl: a successful exec replaces the process at once, without running
    // destructors or exit handlers.
    core::log::shutdown();
    ::execl(appimage->c_str(), appimage->c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. The log is already shut down, so the process ends here
    // instead of carrying on.
    std::_Exit(1);
  };
  return installer;
}

std::expected<UpdateCheckResult, std::string> do_check(const Json& settings, std::stop_token stop) {
  auto updater = Updater::build(settings);
  if (!updater) return std::unexpected(updater.error());
  auto offer = updater->check(stop);
  if (!offer) return std::unexpected(offer.error());
  // No offer is a successful check, not an error; the default result stands for it.
  if (!*offer) return UpdateCheckResult{};
  return UpdateCheckResult{true, (*offer)->version, (*offer)->notes};
}

std::expected<UpdateCheckResult, std::string> check_for_update(const Json& settings, std::stop_token stop) {
  if (endpoints_from_updater_plugin(settings).empty()) return std::unexpected(std::string(kUpdatesNotConfigured));
  return do_check(settings, stop);
}

std::expected<void, std::string> download_and_install_update(const Json& settings, const UpdateInstaller& installer,
                                                             std::stop_token stop) {
  if (endpoints_from_updater_plugin(settings).empty()) return std::unexpected(std::string(kUpdatesNotConfigured));
  auto updater = Updater::build(settings);
  if (!updater) return std::unexpected(updater.error());
  // Asks the feed again instead of reusing an earlier check's result, so the version installed can
  // differ from the one announced, and an offer withdrawn in between ends as kNoUpdateAvailable.
  auto offer = updater->check(stop);
  if (!offer) return std::unexpected(offer.error());
  if (!*offer) return std::unexpected(std::string(kNoUpdateAvailable));
  core::log::event(Level::Info, fmt::format("Downloading update v{}...", (*offer)->version));
  auto package = updater->download(**offer, stop);
  if (!package) return std::unexpected(package.error());
  // The restart must wait for a successful install; a failed one returns its error and leaves the
  // program running.
  if (auto installed = installer.install(*package); !installed) return std::unexpected(installed.error());
  core::log::event(Level::Info, "Update installed, restarting...");
  installer.restart();
  // Reached only if restart() returns; that of appimage_installer() does not once the new image
  // has been executed.
  return {};
}

void check_updates(const Json& settings, Notifier& notifier, const UpdateInstaller& installer, std::stop_token stop) {
  const auto checked = check_for_update(settings, stop);
  if (!checked) {
    core::log::event(Level::Warn, "Tray update check failed: " + checked.error());
    // The title is chosen by comparing the error text, so check_for_update has to return
    // kUpdatesNotConfigured unaltered.
    notify(notifier, checked.error() == kUpdatesNotConfigured ? "Updates not configured" : "Update Check Failed",
           checked.error());
    return;
  }
  if (!checked->available) {
    notify(notifier, "Up to Date", "You're running the latest version of Radur Ostrel.");
    return;
  }
  notify(notifier, "Installing Update...",
         fmt::format("Downloading Radur Ostrel v{}. App will restart shortly.", checked->version.value_or("unknown")));
  // Success gets no notification of its own, as the restart follows directly.
  if (auto installed = download_and_install_update(settings, installer, stop); !installed) {
    core::log::event(Level::Warn, "Manual update install failed: " + installed.error());
    notify(notifier, "Update Failed", "Could not install update: " + installed.error());
  }
}

// A HEAD request tests the feed without fetching its body. No endpoint, a failed request and an
// unsuccessful status all count as unreachable.
bool manifest_reachable(const std::optional<std::string>& endpoint, std::stop_token stop) {
  if (!endpoint) return false;
  core::http::Request request;
  request.method = core::http::Method::Head;
  request.url = *endpoint;
  request.deadline = core::http::Clock::now() + kManifestProbeTimeout;
  auto response = client().send(request, stop);
  return response && response->is_success();
}

void run_startup_update_check(const Json& settings, Notifier& notifier, const UpdateInstaller& installer,
                              std::chrono::milliseconds delay, std::stop_token stop) {
  // A stop during the delay ends the check before any request is made.
  if (!sleep_unless_stopped(delay, stop)) return;
  std::optional<std::string> endpoint;
  if (settings.is_object()) {
    const auto endpoints = settings.find("endpoints");
    if (endpoints != settings.end() && endpoints->is_array() && !endpoints->empty() && endpoints->front().is_string()) {
      endpoint = endpoints->front().get<std::string>();
    }
  }
  // Probing first means that starting without a network leaves one Info line, not the warning a
  // failed check would log.
  if (!manifest_reachable(endpoint, stop)) {
    core::log::event(Level::Info, "Update manifest not reachable at endpoint; skipping startup update check");
    return;
  }
  const auto checked = do_check(settings, stop);
  if (!checked) {
    core::log::event(Level::Warn, "Startup update check failed: " + checked.error());
    return;
  }
  if (!checked->available) {
    core::log::event(Level::Info, "No updates available");
    return;
  }
  const std::string version = checked->version.value_or("unknown");
  core::log::event(Level::Info, fmt::format("Update available: v{}, installing silently...", version));
  notify(notifier, "Radur Ostrel Updating...", fmt::format("Installing v{}. App will restart shortly.", version));
  // The last point at which a stop prevents the download from being started.
  if (!sleep_unless_stopped(kBeforeSilentInstall, stop)) return;
  if (auto installed = download_and_install_update(settings, installer, stop); !installed) {
    core::log::event(Level::Warn, "Auto-update install failed: " + installed.error());
  }
}

}  // namespace corvexa::desktop
