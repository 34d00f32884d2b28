/*
 * Validates, stores and saves webhook subscriptions as one JSON document per data folder. A change
 * passes the checks on its fields, edits the list in memory under the exclusive lock, then goes to
 * persist(), which writes the whole list. If that write fails, the method undoes its own edit
 * before releasing the lock, so readers don't see a change that was not saved. Readers take the
 * shared lock and get copies, which stay valid after the lock is gone.
 */
#include "api/webhooks/webhook_store.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>

#include "core/fs.h"
#include "core/http/ssrf.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/uuid.h"

namespace corvexa::api {

namespace {

namespace log = core::log;
using core::log::Level;

// The whole file: {"webhooks": [...]}.
struct StoreData {
  std::vector<WebhookSubscription> webhooks;
};

constexpr auto serde_describe(serde::Tag<StoreData>) {
  return serde::record<StoreData>("StoreData", serde::field("webhooks", &StoreData::webhooks));
}

// Names that reach the machine itself or a cloud provider's metadata service.
constexpr std::array<std::string_view, 6> kBlockedHostNames = {
    "localhost", "metadata", "instance-data", "metadata.google.internal", "metadata.goog", "metadata.azure.internal"};

// Returns the refusal text, or nothing when the value passes. The size counts bytes, not
// characters: with a limit of 128, a name of 65 two-byte characters is 130 bytes and is refused.
std::optional<std::string> check_name(std::string_view name, std::size_t max, std::string_view what) {
  if (core::is_blank(name)) return fmt::format("{} must not be empty", what);
  if (name.size() > max) return fmt::format("{} exceeds maximum length of {} chars", what, max);
  return std::nullopt;
}

std::optional<std::string> check_secret_length(const std::string& secret) {
  if (secret.size() > kMaxWebhookSecretBytes) {
    return fmt::format("secret exceeds maximum length of {} chars", kMaxWebhookSecretBytes);
  }
  return std::nullopt;
}

// Emptiness and length come first, so an oversized text is refused before it is parsed.
std::optional<std::string> check_url(std::string_view url) {
  if (auto refused = check_name(url, kMaxWebhookUrlBytes, "url")) return refused;
  return validate_webhook_url(url);
}

}  // namespace

// Returns the reason for refusal, or nothing when the URL is acceptable. The checks run from
// syntax to scheme to host, and the host is then judged either as a literal address or as a name,
// never as both.
std::optional<std::string> validate_webhook_url(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::string("url is not a valid URL");
  const std::string scheme = core::ascii_lower(std::string_view(parsed->scheme()));
  if (scheme != "http" && scheme != "https") return fmt::format("url scheme '{}' is not allowed, only http/https", scheme);
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return std::string("url has no host component");
  std::string host(parsed->encoded_host());
  // An IPv6 host comes from the parser in brackets. They are removed so that the classifier gets
  // the bare address: "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  using core::http::AddressClass;
  const AddressClass kind = core::http::classify_address(host);
  // Anything but Invalid means the host is a literal address, and its class alone decides. Only
  // hosts that are not addresses go on to the name rules below.
  if (kind != AddressClass::Invalid) {
    if (kind != AddressClass::Public) {
      return fmt::format("url host '{}' is not allowed (loopback / unspecified / private / link-local / zeronet / metadata)",
                         host);
    }
    return std::nullopt;
  }
  const std::string lower = core::ascii_lower(host);
  // The listed names must match in full, while the two suffixes cover whole subtrees:
  // "db.internal" and "app.localhost" are refused, but "localhost.example.com" is not. The
  // comparison uses the lower-case copy because host names ignore case.
  const bool blocked = std::find(kBlockedHostNames.begin(), kBlockedHostNames.end(), lower) != kBlockedHostNames.end() ||
                       lower.ends_with(".localhost") || lower.ends_with(".internal");
  if (blocked) return std::string("url must not point to an internal/localhost address");
  return std::nullopt;
}

// Works on its by-value parameter, so a caller passing an lvalue keeps the real secret. An unset
// secret stays unset, which lets a reader of the result still tell whether one is configured.
WebhookSubscription redact_webhook_secret(WebhookSubscription subscription) {
  if (subscription.secret) subscription.secret = "***";
  return subscription;
}

// Sharing one store per folder matters because each store saves its own full list: two stores on
// one file would overwrite each other's changes. The map key is the path as spelled, so callers
// should name a folder the same way each time.
std::shared_ptr<WebhookStore> webhook_store_for(const std::filesystem::path& data_dir) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::shared_ptr<WebhookStore>> stores;
  // Held through the load as well, so two threads asking first for the same folder cannot each
  // build a store.
  std::lock_guard lock(mutex);
  auto& slot = stores[data_dir];
  if (!slot) slot = std::make_shared<WebhookStore>(WebhookStore::load(data_dir / "webhooks.json"));
  return slot;
}

WebhookStore WebhookStore::load(std::filesystem::path path) {
  WebhookStore store(path);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return store;
  auto text = core::read_file(path);
  if (!text) {
    log::event(Level::Error, "Failed to read webhook store file — starting with empty store",
               {{"path", path}, {"error", text.error().display()}});
    return store;
  }
  auto data = core::serde::from_json<StoreData>(*text);
  if (!data) {
    log::event(Level::Error,
               "Failed to deserialize webhook store — starting with empty store; existing subscriptions may have been lost",
               {{"path", path}, {"error", data.error().display()}});
    return store;
  }
  store.list_ = std::move(data->webhooks);
  // Entries past the limit are dropped from the end, so of 103 stored entries the first 100 stay.
  // The file itself keeps the rest until the next successful save rewrites it.
  if (store.list_.size() > kMaxWebhooks) store.list_.resize(kMaxWebhooks);
  return store;
}

std::vector<WebhookSubscription> WebhookStore::list() const {
  std::shared_lock lock(mutex_);
  return list_;
}

std::optional<WebhookSubscription> WebhookStore::get(std::string_view id) const {
  std::shared_lock lock(mutex_);
  for (const auto& s : list_) {
    if (s.id == id) return s;
  }
  return std::nullopt;
}

// Writes list_ as it stands, so callers make their edit first and undo it if this returns an
// error.
std::expected<void, std::string> WebhookStore::persist() const {
  const std::string text = core::serde::to_json(StoreData{list_}, core::serde::JsonStyle::Pretty);
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (auto written = core::atomic_write(path_, text, core::FileMode::Secret); !written) {
    // Here the new file is already in place and only the directory sync failed. Reporting an error
    // would make the caller roll back memory while the disk holds the change, so this counts as
    // saved.
    if (written.error().display().find(core::kReplacedButNotFlushed) != std::string::npos) {
      log::event(Level::Warn, "Webhook store replaced but parent directory sync failed",
                 {{"path", path_}, {"error", written.error().display()}});
      return {};
    }
    return std::unexpected("write error: " + written.error().display());
  }
  return {};
}

// The request's fields are checked before locking, since they depend on nothing shared. The limit
// is checked under the lock, so two concurrent calls cannot both take the last free place.
std::expected<WebhookSubscription, std::string> WebhookStore::create(CreateWebhookRequest request) {
  if (auto refused = check_name(request.name, kMaxWebhookNameBytes, "name")) return std::unexpected(*refused);
  if (auto refused = check_url(request.url)) return std::unexpected(*refused);
  if (request.secret) {
    // An empty secret is an error here, whereas update() reads it as a request to remove the
    // secret.
    if (request.secret->empty()) {
      return std::unexpected(std::string(
          "secret must not be empty; omit the field entirely to create a webhook without authentication"));
    }
    if (auto refused = check_secret_length(*request.secret)) return std::unexpected(*refused);
  }
  if (request.events.empty()) return std::unexpected(std::string("events must not be empty"));
  std::unique_lock lock(mutex_);
  if (list_.size() >= kMaxWebhooks) return std::unexpected(fmt::format("maximum number of webhooks ({}) reached", kMaxWebhooks));
  const auto now = core::now_utc();
  WebhookSubscription s{core::Uuid::new_v4().to_string(), std::move(request.name), std::move(request.url),
                        std::move(request.secret), std::move(request.events), request.enabled, now, now};
  list_.push_back(s);
  if (auto saved = persist(); !saved) {
    log::event(Level::Warn, "Failed to persist webhook store: " + saved.error());
    // The lock has been held since push_back, so the last element is still the one added above.
    list_.pop_back();
    return std::unexpected(std::string(kWebhookPersistFailed));
  }
  return s;
}

// Absent fields keep their stored values. The id is looked up before the fields are checked, so an
// unknown id is reported as such even when the request is also invalid.
std::expected<WebhookSubscription, std::string> WebhookStore::update(std::string_view id, UpdateWebhookRequest request) {
  std::unique_lock lock(mutex_);
  const auto it = std::find_if(list_.begin(), list_.end(), [&](const auto& s) { return s.id == id; });
  if (it == list_.end()) return std::unexpected(std::string("webhook not found"));
  // Edits go to a copy, so a refusal at a later field leaves the stored entry untouched: a valid
  // new name followed by a bad url changes nothing.
  WebhookSubscription next = *it;
  if (request.name) {
    if (auto refused = check_name(*request.name, kMaxWebhookNameBytes, "name")) return std::unexpected(*refused);
    next.name = std::move(*request.name);
  }
  if (request.url) {
    if (auto refused = check_url(*request.url)) return std::unexpected(*refused);
    next.url = std::move(*request.url);
  }
  if (request.secret) {
    if (request.secret->empty()) {
      next.secret.reset();
    } else {
      if (auto refused = check_secret_length(*request.secret)) return std::unexpected(*refused);
      next.secret = std::move(*request.secret);
    }
  }
  if (request.events) {
    if (request.events->empty()) return std::unexpected(std::string("events must not be empty"));
    next.events = std::move(*request.events);
  }
  if (request.enabled) next.enabled = *request.enabled;
  next.updated_at = core::now_utc();
  // Copies next into the list and keeps the old entry for the undo; next stays intact for the
  // return below.
  WebhookSubscription previous = std::exchange(*it, next);
  if (auto saved = persist(); !saved) {
    log::event(Level::Warn, "Failed to persist webhook store: " + saved.error());
    *it = std::move(previous);
    return std::unexpected(std::string(kWebhookPersistFailed));
  }
  return next;
}

WebhookDelete WebhookStore::remove(std::string_view id) {
  std::unique_lock lock(mutex_);
  const auto it = std::find_if(list_.begin(), list_.end(), [&](const auto& s) { return s.id == id; });
  if (it == list_.end()) return WebhookDelete::NotFound;
  // Kept as an index because erase invalidates the iterator. If saving fails after B is removed
  // from A, B, C, inserting at index 1 restores the original order.
  const auto position = it - list_.begin();
  WebhookSubscription removed = std::move(*it);
  list_.erase(it);
  if (auto saved = persist(); !saved) {
    log::event(Level::Warn, "Failed to persist webhook store: " + saved.error());
    list_.insert(list_.begin() + position, std::move(removed));
    return WebhookDelete::SaveFailed;
  }
  return WebhookDelete::Removed;
}

}  // namespace corvexa::api
