#pragma once

// The desktop program's self-update: asks a release feed whether a newer
// version exists for this platform, downloads the package, verifies its
// minisign signature with the public key of the updater settings, and only
// then installs it and restarts the program. A package whose signature does
// not verify is never written anywhere. Without a configured endpoint every
// check and install answers kUpdatesNotConfigured before anything is asked.
//
// The feed is a JSON object: "version" (the offered version), "notes"
// (optional release notes), "platforms" mapping "linux-<arch>" to a "url"
// and the "signature" (the base64 of the package's minisign signature
// file). A version not newer than kDesktopVersion is no update.
//
// Blocking (network); never call from the window's thread. Each operation
// builds a fresh Updater, so several may run at once.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/minisign.h"

namespace corvexa::desktop {

class Notifier;

inline constexpr std::string_view kUpdatesNotConfigured =
    "in-app updates are not configured; download from https://ostrel.ai/download";
inline constexpr std::string_view kNoUpdateAvailable = "No update available";

// Bounds on what the feed and the download may be.
inline constexpr std::size_t kMaxFeedBytes = 1024 * 1024;
inline constexpr std::size_t kMaxPackageBytes = 512ull * 1024 * 1024;
inline constexpr std::chrono::seconds kFeedTimeout{30};
inline constexpr std::chrono::minutes kDownloadTimeout{10};

struct UpdateCheckResult {
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::string> body;
  friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

// The JSON object check_for_updates answers: "available", "version", "body".
Json update_check_json(const UpdateCheckResult& result);

// The non-empty texts of the settings' "endpoints" array, in order; empty
// when the settings are not an object or hold no such array.
std::vector<std::string> endpoints_from_updater_plugin(const Json& settings);

// The updater settings in force: the window-shell context's, with the
// endpoint list replaced by RADUR_OSTREL_UPDATE_ENDPOINT (then
// CORVEXA_UPDATE_ENDPOINT) when that is set, so a build or a test can point
// the program at its release feed.
Json updater_settings_in_force();

// An update the feed offers.
struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // the minisign signature file's text
};

// What an install does with a verified package and after it. The defaults
// replace the AppImage the program runs from and re-execute it.
struct UpdateInstaller {
  std::function<std::expected<void, std::string>(const std::string& package)> install;
  std::function<void()> restart;
};
UpdateInstaller appimage_installer();

class Updater {
 public:
  // Fails with a text when the settings name no usable endpoint or public key.
  static std::expected<Updater, std::string> build(const Json& settings);

  // The feed's offer, none when it offers nothing newer; an error text when
  // the feed cannot be asked or answers badly.
  std::expected<std::optional<UpdateOffer>, std::string> check(std::stop_token stop = {}) const;
  // The package of `offer`, its signature verified; an error text otherwise.
  std::expected<std::string, std::string> download(const UpdateOffer& offer, std::stop_token stop = {}) const;

 private:
  Updater(std::string endpoint, core::MinisignPublicKey key) : endpoint_(std::move(endpoint)), key_(key) {}
  std::string endpoint_;
  core::MinisignPublicKey key_;
};

// A check without the endpoint test.
std::expected<UpdateCheckResult, std::string> do_check(const Json& settings, std::stop_token stop = {});
// kUpdatesNotConfigured without an endpoint, else do_check.
std::expected<UpdateCheckResult, std::string> check_for_update(const Json& settings, std::stop_token stop = {});
// Asks the feed again, downloads and verifies the package, installs it and
// restarts; "No update available" when the feed offers nothing.
std::expected<void, std::string> download_and_install_update(const Json& settings, const UpdateInstaller& installer,
                                                             std::stop_token stop = {});

// The tray's "Check for Updates...": reports through notifications.
void check_updates(const Json& settings, Notifier& notifier, const UpdateInstaller& installer,
                   std::stop_token stop = {});

// The start-up check: after `delay`, when the first endpoint answers a HEAD
// request with 2xx within 5 s, installs an available update without asking.
void run_startup_update_check(const Json& settings, Notifier& notifier, const UpdateInstaller& installer,
                              std::chrono::milliseconds delay, std::stop_token stop);
inline constexpr std::chrono::seconds kStartupCheckDelay{10};

// True when `endpoint` answers a HEAD request with a 2xx status within 5 s.
bool manifest_reachable(const std::optional<std::string>& endpoint, std::stop_token stop = {});

}  // namespace corvexa::desktop
