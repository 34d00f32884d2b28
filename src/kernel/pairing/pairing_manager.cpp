/*
 * Keeps the register of paired devices and the pending tokens that admit new ones, and sends push
 * notices. create_pairing_request issues a token, and complete_pairing trades it for an entry in
 * the register. One mutex covers both maps and the persistence hooks; hooks, which may write to a
 * database, and push requests run outside it. Hooks must be set before the first pairing or
 * removal that is to be stored, since earlier changes are not replayed.
 */
#include "kernel/pairing/pairing_manager.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/env.h"
#include "core/http/http_client.h"
#include "core/http/status_text.h"
#include "core/json.h"
#include "core/log.h"
#include "core/random.h"

namespace corvexa::kernel {

namespace {

using Level = core::log::Level;

constexpr std::string_view kPublicNtfyUrl = "https://ntfy.sh";
constexpr auto kPushTimeout = std::chrono::seconds(10);
// Caps the reply at 65,536 bytes; only its status is used.
constexpr std::size_t kMaxPushReplyBytes = 64 * 1024;
// A longer token life is taken as this one, so the expiry stays a time the
// clock can hold.
constexpr std::uint64_t kMaxTokenExpirySecs = 366ull * 24 * 3600;

std::string without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

// Posts `request`; none when the push service took it, else why not.
std::optional<std::string> push(const core::http::HttpClient& client, core::http::Request request,
                                std::string_view provider) {
  // Method, deadline and body cap are set here for both providers, so callers fill in only the
  // address, headers and body.
  request.method = core::http::Method::Post;
  request.deadline = core::http::Clock::now() + kPushTimeout;
  request.max_body_bytes = kMaxPushReplyBytes;
  auto answer = client.send(request);
  if (!answer) return fmt::format("{} request failed: {}", provider, answer.error().display());
  // Only 200 to 299 counts as taken; a redirect status that reaches this point is a failure too.
  if (answer->status < 200 || answer->status > 299) {
    return fmt::format("{} returned HTTP {} {}", provider, answer->status, core::http::reason_phrase(answer->status));
  }
  return std::nullopt;
}

}  // namespace

PairingManager::PairingManager(types::PairingConfig config) : config_(std::move(config)) {}

// Merges into the register: a device with a known id replaces the entry. The save hook is not
// called, as these devices come from storage.
void PairingManager::load_devices(std::vector<PairedDevice> devices) {
  std::size_t count = 0;
  {
    std::lock_guard guard(mutex_);
    for (auto& device : devices) {
      // The key is copied out first, because the device that holds it is moved in the same call.
      std::string id = device.device_id;
      devices_.insert_or_assign(std::move(id), std::move(device));
    }
    count = devices_.size();
  }
  core::log::event(Level::Debug, "Loaded paired devices from database", {{"count", count}});
}

void PairingManager::set_persistence(std::function<void(const PairedDevice&)> save,
                                     std::function<void(const std::string&)> remove) {
  std::lock_guard guard(mutex_);
  save_ = std::move(save);
  remove_ = std::move(remove);
}

std::expected<PairingRequest, std::string> PairingManager::create_pairing_request() {
  if (!config_.enabled) return std::unexpected(std::string("Device pairing is disabled"));
  const auto now = core::now_utc();
  std::lock_guard guard(mutex_);
  // Expired requests are swept out only when the register is full, so until then they stay in
  // `pending_`; complete_pairing therefore checks the expiry itself.
  if (pending_.size() >= kMaxPendingPairingRequests) {
    std::erase_if(pending_, [&](const auto& entry) { return entry.second.expires_at <= now; });
  }
  if (pending_.size() >= kMaxPendingPairingRequests) {
    return std::unexpected(std::string("Too many pending pairing requests. Try again later."));
  }
  // The minimum is taken before the cast, so a huge unsigned setting cannot turn negative. A
  // setting of 1,000,000,000 seconds is cut to 366 * 24 * 3600 = 31,622,400.
  PairingRequest request{core::random_token(32), now,
                         now + std::chrono::seconds(static_cast<std::int64_t>(std::min(config_.token_expiry_secs, kMaxTokenExpirySecs)))};
  pending_.emplace(request.token, request);
  return request;
}

// Checks the token, its expiry and the device limit in that order, then registers the device under
// the same lock, so two callers with one token cannot both succeed.
std::expected<PairedDevice, std::string> PairingManager::complete_pairing(std::string_view token,
                                                                          PairedDevice device) {
  std::function<void(const PairedDevice&)> save;
  {
    std::lock_guard guard(mutex_);
    // Every pending token is compared, each in constant time, so the time
    // taken tells nothing about how much of a guess was right.
    auto match = pending_.end();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->first.size() == token.size() && core::constant_time_equals(it->first, token) && match == pending_.end()) {
        match = it;
      }
    }
    if (match == pending_.end()) return std::unexpected(std::string("Invalid or expired pairing token"));
    if (match->second.expires_at < core::now_utc()) {
      // An expired token is removed on its first use; a second try finds no match and gets the
      // "Invalid or expired" error.
      pending_.erase(match);
      return std::unexpected(std::string("Pairing token has expired"));
    }
    // Tested before the token is used up. With a limit of 3 and 3 devices the call is refused, but
    // the same token works after a removal, as long as it has not expired.
    if (devices_.size() >= config_.max_devices) {
      return std::unexpected(
          fmt::format("Maximum paired devices ({}) reached. Remove a device first.", config_.max_devices));
    }
    pending_.erase(match);
    devices_.insert_or_assign(device.device_id, device);
    // Copied under the lock and called after it, so a slow database write does not hold up other
    // users of the register.
    save = save_;
  }
  // Empty when no persistence was installed; calling an empty std::function would throw.
  if (save) save(device);
  core::log::event(Level::Debug, "Device paired successfully", {{"device_id", device.device_id}});
  return device;
}

std::vector<PairedDevice> PairingManager::list_devices() const {
  std::lock_guard guard(mutex_);
  std::vector<PairedDevice> out;
  out.reserve(devices_.size());
  // Copies, so the caller can go through the list without the lock while devices come and go.
  for (const auto& [id, device] : devices_) out.push_back(device);
  return out;
}

std::expected<void, std::string> PairingManager::remove_device(const std::string& device_id) {
  std::function<void(const std::string&)> remove;
  {
    std::lock_guard guard(mutex_);
    // An unknown id returns here, so the hook runs only for a device that was really in the
    // register.
    if (devices_.erase(device_id) == 0) return std::unexpected(fmt::format("Device '{}' not found", device_id));
    remove = remove_;
  }
  if (remove) remove(device_id);
  return {};
}

std::vector<std::pair<std::string, std::string>> PairingManager::device_key_rows() const {
  std::lock_guard guard(mutex_);
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& [id, device] : devices_) {
    // Devices without a key hash are left out, so no row carries an empty hash that could be
    // compared with a key.
    if (!device.api_key_hash.empty()) rows.emplace_back(id, device.api_key_hash);
  }
  return rows;
}

// Makes at most one post, not one per device. A failure gives a single entry with the provider and
// the reason; success gives one entry per paired device with no error; an empty or "none" provider
// gives an empty list.
std::vector<PairingDelivery> PairingManager::notify_devices(const core::http::HttpClient& client,
                                                            std::string_view title, std::string_view message) const {
  std::vector<PairingDelivery> out;
  const std::string& provider = config_.push_provider;
  core::http::Request request;
  if (provider.empty() || provider == "none") return out;
  if (provider == "ntfy") {
    if (!config_.ntfy_topic) {
      out.emplace_back("ntfy", "ntfy_topic not configured");
      return out;
    }
    request.url = without_trailing_slashes(config_.ntfy_url.value_or(std::string(kPublicNtfyUrl))) + "/" +
                  *config_.ntfy_topic;
    request.headers = {{"Title", std::string(title)}};
    request.body = std::string(message);
  } else if (provider == "gotify") {
    // Token and server address are read from the environment at each call and not kept in the
    // manager. A missing one ends the call before any request is made.
    const auto token = core::env_get("GOTIFY_APP_TOKEN");
    if (!token) {
      out.emplace_back("gotify", "GOTIFY_APP_TOKEN not set");
      return out;
    }
    const auto server = core::env_get("GOTIFY_SERVER_URL");
    if (!server) {
      out.emplace_back("gotify", "GOTIFY_SERVER_URL not set");
      return out;
    }
    request.url = without_trailing_slashes(*server) + "/message";
    request.headers = {{"X-Gotify-Key", *token}, {"Content-Type", "application/json"}};
    // Built as JSON and then dumped, so quotes and line breaks in the title or message are
    // escaped.
    request.body = Json{{"title", std::string(title)}, {"message", std::string(message)}, {"priority", 5}}.dump();
  } else {
    core::log::event(Level::Warn, "Unknown push notification provider", {{"provider", provider}});
    return out;
  }
  if (auto failed = push(client, std::move(request), provider)) {
    out.emplace_back(provider, std::move(*failed));
    return out;
  }
  // The provider confirms the post as a whole, so each device is reported as reached on the
  // strength of that one answer. The list is taken after the push, which keeps the mutex free
  // during the request. With no paired devices the post has still gone out and the result is
  // empty.
  for (const PairedDevice& device : list_devices()) out.emplace_back(device.device_id, std::nullopt);
  return out;
}

}  // namespace corvexa::kernel
