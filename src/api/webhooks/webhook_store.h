#pragma once

// WebhookStore: the outbound webhook subscriptions, in creation order, at
// most kMaxWebhooks, kept in "<data>/webhooks.json" (mode 0600, since it
// holds the subscriptions' signing secrets). The store checks every value,
// assigns ids and times, saves the whole list after each change and puts the
// list back as it was when a save fails. Nothing delivers kernel events to a
// subscription; the test delivery route is its only sender.
//
// Threading: any thread. One reader-writer lock guards the list; a change
// holds it from its check of the limit or the id to the end of its save.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/serde/describe.h"
#include "core/time.h"

namespace corvexa::api {

inline constexpr std::size_t kMaxWebhooks = 100;
inline constexpr std::size_t kMaxWebhookNameBytes = 128;
inline constexpr std::size_t kMaxWebhookUrlBytes = 2048;
inline constexpr std::size_t kMaxWebhookSecretBytes = 256;
inline constexpr std::string_view kWebhookPersistFailed = "webhook persistence failed";

enum class WebhookEvent : std::uint8_t {
  RadurSpawned,
  RadurStopped,
  MessageReceived,
  MessageCompleted,
  RadurError,
  CronFired,
  TriggerFired,
  All,
};

constexpr auto serde_describe(serde::Tag<WebhookEvent>) {
  using E = WebhookEvent;
  return serde::enumeration<E>("WebhookEvent", {{E::RadurSpawned, "radur_spawned"},
                                                {E::RadurStopped, "radur_stopped"},
                                                {E::MessageReceived, "message_received"},
                                                {E::MessageCompleted, "message_completed"},
                                                {E::RadurError, "radur_error"},
                                                {E::CronFired, "cron_fired"},
                                                {E::TriggerFired, "trigger_fired"},
                                                {E::All, "all"}});
}

struct WebhookSubscription {
  std::string id;  // lower-case hyphenated UUID
  std::string name;
  std::string url;
  std::optional<std::string> secret;
  std::vector<WebhookEvent> events;
  bool enabled = true;
  core::Timestamp created_at{};
  core::Timestamp updated_at{};
};

constexpr auto serde_describe(serde::Tag<WebhookSubscription>) {
  using serde::field;
  using R = WebhookSubscription;
  return serde::record<R>("WebhookSubscription", field("id", &R::id), field("name", &R::name), field("url", &R::url),
                          field("secret", &R::secret).omit_if_none(), field("events", &R::events),
                          field("enabled", &R::enabled), field("created_at", &R::created_at),
                          field("updated_at", &R::updated_at));
}

struct CreateWebhookRequest {
  std::string name;
  std::string url;
  std::optional<std::string> secret;
  std::vector<WebhookEvent> events;
  bool enabled = true;
};

constexpr auto serde_describe(serde::Tag<CreateWebhookRequest>) {
  using serde::field;
  using R = CreateWebhookRequest;
  return serde::record<R>("CreateWebhookRequest", field("name", &R::name), field("url", &R::url),
                          field("secret", &R::secret), field("events", &R::events),
                          field("enabled", &R::enabled).defaulted())
      .deny_unknown_keys();
}

struct UpdateWebhookRequest {
  std::optional<std::string> name;
  std::optional<std::string> url;
  std::optional<std::string> secret;
  std::optional<std::vector<WebhookEvent>> events;
  std::optional<bool> enabled;
};

constexpr auto serde_describe(serde::Tag<UpdateWebhookRequest>) {
  using serde::field;
  using R = UpdateWebhookRequest;
  return serde::record<R>("UpdateWebhookRequest", field("name", &R::name), field("url", &R::url),
                          field("secret", &R::secret), field("events", &R::events), field("enabled", &R::enabled))
      .deny_unknown_keys();
}

// Nothing when `url` may be a subscription's endpoint: it parses, its scheme
// is http or https, its host is not an address of the machine or a private
// network, and not a local or cloud-metadata name. Resolves no names.
std::optional<std::string> validate_webhook_url(std::string_view url);

// A copy whose secret, when set, reads "***".
WebhookSubscription redact_webhook_secret(WebhookSubscription subscription);

enum class WebhookDelete { Removed, NotFound, SaveFailed };

class WebhookStore;

// The store of "<data_dir>/webhooks.json", loaded at its first use and kept
// for the life of the process (one per data folder). Blocking on first use.
std::shared_ptr<WebhookStore> webhook_store_for(const std::filesystem::path& data_dir);

class WebhookStore {
 public:
  // Blocking (file I/O). The stored list; an absent, unreadable or broken
  // file gives an empty store (the last two logged).
  static WebhookStore load(std::filesystem::path path);

  std::vector<WebhookSubscription> list() const;
  std::optional<WebhookSubscription> get(std::string_view id) const;
  // Blocking (the save). The store's refusal text on failure.
  std::expected<WebhookSubscription, std::string> create(CreateWebhookRequest request);
  // Blocking (the save). "webhook not found", a refusal text, or
  // kWebhookPersistFailed.
  std::expected<WebhookSubscription, std::string> update(std::string_view id, UpdateWebhookRequest request);
  WebhookDelete remove(std::string_view id);

  WebhookStore(WebhookStore&& other) noexcept : path_(std::move(other.path_)), list_(std::move(other.list_)) {}

 private:
  explicit WebhookStore(std::filesystem::path path) : path_(std::move(path)) {}
  // Called with mutex_ held exclusively.
  std::expected<void, std::string> persist() const;

  const std::filesystem::path path_;
  mutable std::shared_mutex mutex_;
  std::vector<WebhookSubscription> list_;  // guarded by mutex_
};

}  // namespace corvexa::api
