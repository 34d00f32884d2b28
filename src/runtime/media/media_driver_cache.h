#pragma once

// The one place media drivers are created and chosen. Given a provider id it
// answers a shared driver, created on first use with the base URL the
// configuration (`provider_urls`) or the provider registry gives, and kept
// under the id and that URL; given only a capability it picks a usable
// driver: the `[capabilities]` nominee when it is configured and offers the
// capability, else the first configured provider of the preference order
// (registry providers with media capabilities, then the built-in ones).
//
// Only providers whose driver this build has are created: "openai",
// "minimax", and any other id with a base URL through the OpenAI-compatible
// images driver. The other built-in media providers (Gemini, ElevenLabs,
// Google TTS, the Ostrel gateway) are refused by name, so nothing offers them.
//
// Threading: every operation may be called from any thread; the state has
// one lock, never held while a driver is built or called.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/media/media_driver.h"
#include "types/manifest/model/capability_routing.h"
#include "types/model/provider_catalog.h"

namespace corvexa::runtime::media {

// The built-in media provider ids, in preference order.
inline constexpr std::string_view kBuiltinMediaProviders[] = {"openai",   "gemini",     "elevenlabs",
                                                              "minimax",  "google_tts", "ostrel"};

class MediaDriverCache {
 public:
  explicit MediaDriverCache(std::map<std::string, std::string> provider_urls = {});

  // The cached driver for `provider` (exact id), else a new one that is
  // cached. InvalidRequest for an id without a driver of its own and without
  // a base URL, and for a built-in id whose driver this build lacks. Never
  // checks whether the driver is configured.
  std::expected<std::shared_ptr<const MediaDriver>, MediaError> get_or_create(std::string_view provider);

  // The driver for `capability` (see the header comment); MissingKey "No
  // configured provider found for <capability>" when none is usable.
  std::expected<std::shared_ptr<const MediaDriver>, MediaError> detect_for_capability(MediaCapability capability);

  // Replaces the nominations with those of `[capabilities]` (providers
  // only) and forgets which unusable nominations were warned about.
  void set_capability_routing(const types::CapabilityRouting& routing);
  // set_capability_routing when `routing` differs from the last one set, so
  // a caller that hands the live section on every use keeps the warnings to
  // one per routing change.
  void sync_capability_routing(const types::CapabilityRouting& routing);

  // Replaces the preference order (registry providers with media
  // capabilities first, then the built-ins not already named) and the
  // registry's base URLs. Cached drivers stay.
  void load_providers_from_registry(const std::vector<types::ProviderInfo>& providers);

  // Takes the configuration's `provider_urls`: when they differ from those
  // held, replaces them and drops every cached driver, so the next use
  // builds drivers with the new URLs.
  void sync_provider_urls(const std::map<std::string, std::string>& provider_urls);

 private:
  std::optional<std::string> resolve_base_url(std::string_view provider) const;  // lock held

  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> provider_urls_;        // guarded by mutex_
  std::map<std::string, std::string, std::less<>> registry_base_urls_;   // guarded by mutex_
  std::vector<std::string> media_providers_;                             // guarded by mutex_
  std::map<MediaCapability, std::string> capability_routing_;            // guarded by mutex_
  std::set<MediaCapability> warned_capability_misses_;                   // guarded by mutex_
  std::optional<types::CapabilityRouting> routing_set_;                  // guarded by mutex_
  std::map<std::string, std::shared_ptr<const MediaDriver>, std::less<>> drivers_;  // guarded by mutex_
};

// `url` without any trailing "/".
std::string strip_trailing_slashes(std::string_view url);

}  // namespace corvexa::runtime::media
