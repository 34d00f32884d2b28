/*
 * Turns a provider id or a capability into a shared media driver. get_or_create resolves the base
 * URL, looks for a driver cached under id and URL, and otherwise builds one: a registered maker
 * goes first, then the built-in drivers, then the OpenAI-compatible one. detect_for_capability
 * runs candidate ids through get_or_create, the nominee ahead of the preference order, and takes
 * the first that is configured and offers the capability. The set, sync and load methods replace
 * the tables these two read. They share one non-recursive mutex, so a method must release it
 * before calling another that locks.
 */
#include "runtime/media/media_driver_cache.h"

#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "runtime/media/media_driver_makers.h"
#include "runtime/media/minimax_media_driver.h"
#include "runtime/media/openai_media_driver.h"

namespace corvexa::runtime::media {

namespace {

using core::log::Level;

// Built-in ids (and their aliases) whose drivers this build does not have.
// ("openai" and "minimax" have theirs.)
constexpr std::string_view kUnbuiltProviders[] = {"gemini", "google", "elevenlabs", "google_tts",
                                                  "ostrel", "ostrel-ai", "moark"};

// get_or_create asks this before its base URL branch, so a listed id is refused even when a URL is
// configured for it, unless a maker is registered.
bool unbuilt(std::string_view provider) {
  return std::find(std::begin(kUnbuiltProviders), std::end(kUnbuiltProviders), provider) !=
         std::end(kUnbuiltProviders);
}

}  // namespace

std::string strip_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// The maps are copied by iterators because the member orders with std::less<>, which makes it a
// different type and lets lookups take a string_view. Until load_providers_from_registry runs, the
// preference order is the built-in list.
MediaDriverCache::MediaDriverCache(std::map<std::string, std::string> provider_urls)
    : provider_urls_(provider_urls.begin(), provider_urls.end()),
      media_providers_(std::begin(kBuiltinMediaProviders), std::end(kBuiltinMediaProviders)) {}

std::optional<std::string> MediaDriverCache::resolve_base_url(std::string_view provider) const {
  // The step from "google" to "gemini" happens within one map before the next is tried: with a
  // configured URL for "gemini" and a registry URL for "google", asking for "google" gives the
  // configured one.
  const auto in = [&](const auto& map) -> std::optional<std::string> {
    if (auto it = map.find(provider); it != map.end()) return it->second;
    if (provider == "google") {
      if (auto it = map.find(std::string_view("gemini")); it != map.end()) return it->second;
    }
    return std::nullopt;
  };
  // A configured override always beats a registry URL.
  if (auto url = in(provider_urls_)) return url;
  return in(registry_base_urls_);
}

std::expected<std::shared_ptr<const MediaDriver>, MediaError> MediaDriverCache::get_or_create(
    std::string_view provider) {
  std::optional<std::string> base_url;
  std::string key;
  {
    std::lock_guard lock(mutex_);
    base_url = resolve_base_url(provider);
    if (base_url) base_url = strip_trailing_slashes(*base_url);
    // The URL is part of the key, so a changed URL leads to a new entry instead of the driver
    // built for the old one. Without any URL the key for "openai" is "openai|default".
    key = std::string(provider) + "|" + (base_url ? *base_url : std::string("default"));
    if (auto it = drivers_.find(key); it != drivers_.end()) return it->second;
  }
  std::shared_ptr<const MediaDriver> driver;
  // Makers come first, so one can replace a built-in provider or supply an id on the unbuilt list.
  // `maker` is a copy and stays callable if the table entry is removed meanwhile.
  if (const MediaDriverMaker maker = media_driver_maker(provider)) {
    driver = maker(base_url);
    if (!driver) {
      return std::unexpected(MediaError::invalid_request("Media provider '" + std::string(provider) +
                                                         "' could not be created"));
    }
  } else if (provider == "openai") {
    driver = std::make_shared<OpenAiMediaDriver>(base_url ? *base_url : std::string(kOpenAiMediaBaseUrl));
  } else if (provider == "minimax") {
    driver = std::make_shared<MiniMaxMediaDriver>(base_url.value_or(std::string(kMiniMaxMediaBaseUrl)));
  } else if (unbuilt(provider)) {
    return std::unexpected(MediaError::invalid_request("Media provider '" + std::string(provider) +
                                                       "' has no driver in this build"));
  } else if (base_url) {
    driver = std::make_shared<OpenAiCompatMediaDriver>(std::string(provider), *base_url, media_key_variable(provider));
  } else {
    const std::string id(provider);
    return std::unexpected(MediaError::invalid_request("Unknown media provider '" + id +
                                                       "' and no base_url configured. Set provider_urls." + id +
                                                       " in config.toml to use this provider with the "
                                                       "OpenAI-compatible API."));
  }
  std::lock_guard lock(mutex_);
  // Two threads that missed at the same time each build a driver. The later assignment replaces
  // the earlier entry, and shared ownership keeps the replaced driver alive for its caller.
  drivers_[key] = driver;
  return driver;
}

std::expected<std::shared_ptr<const MediaDriver>, MediaError> MediaDriverCache::detect_for_capability(
    MediaCapability capability) {
  std::optional<std::string> nominee;
  std::vector<std::string> order;
  {
    // Both tables are copied out because get_or_create below takes the same mutex. A routing
    // change made during the search applies to the next call.
    std::lock_guard lock(mutex_);
    if (auto it = capability_routing_.find(capability); it != capability_routing_.end()) nominee = it->second;
    order = media_providers_;
  }
  const auto usable = [&](const std::string& id) -> std::shared_ptr<const MediaDriver> {
    auto driver = get_or_create(id);
    // A provider that cannot be created counts as unusable, like an unconfigured one: its error is
    // dropped and the search goes on.
    if (!driver || !(*driver)->is_configured() || !(*driver)->offers(capability)) return nullptr;
    return *driver;
  };
  if (nominee) {
    if (auto driver = usable(*nominee)) return driver;
    bool first;
    {
      std::lock_guard lock(mutex_);
      // insert reports whether the capability was new to the set, so one thread alone gets to warn
      // even when several miss together.
      first = warned_capability_misses_.insert(capability).second;
    }
    const std::string name(capability_name(capability));
    if (first) {
      core::log::event(Level::Warn,
                       "[capabilities] nominates a provider that is not configured for this capability; falling "
                       "back to the registry preference order",
                       {{"provider", *nominee}, {"capability", name}});
    } else {
      core::log::event(Level::Debug, "[capabilities] nomination still unusable; already warned once",
                       {{"provider", *nominee}, {"capability", name}});
    }
  }
  for (const std::string& id : order) {
    if (auto driver = usable(id)) return driver;
  }
  return std::unexpected(
      MediaError::missing_key("No configured provider found for " + std::string(capability_name(capability))));
}

void MediaDriverCache::set_capability_routing(const types::CapabilityRouting& routing) {
  std::map<MediaCapability, std::string> nominations;
  const std::pair<MediaCapability, const std::optional<types::CapabilityTarget>*> targets[] = {
      {MediaCapability::ImageUnderstanding, &routing.image_understanding},
      {MediaCapability::SpeechToText, &routing.speech_to_text},
      {MediaCapability::ImageGeneration, &routing.image_generation},
      {MediaCapability::TextToSpeech, &routing.text_to_speech},
      {MediaCapability::VideoGeneration, &routing.video_generation},
      {MediaCapability::MusicGeneration, &routing.music_generation},
  };
  for (const auto& [capability, target] : targets) {
    if (*target && (*target)->provider) nominations.emplace(capability, *(*target)->provider);
  }
  std::lock_guard lock(mutex_);
  capability_routing_ = std::move(nominations);
  warned_capability_misses_.clear();
  routing_set_ = routing;
}

void MediaDriverCache::sync_capability_routing(const types::CapabilityRouting& routing) {
  {
    std::lock_guard lock(mutex_);
    // routing_set_ starts out empty and an empty optional equals no routing, so the first call
    // goes through. The inner scope must end before set_capability_routing, which locks the mutex
    // again.
    if (routing_set_ == routing) return;
  }
  set_capability_routing(routing);
}

void MediaDriverCache::load_providers_from_registry(const std::vector<types::ProviderInfo>& providers) {
  std::vector<std::string> order;
  std::map<std::string, std::string, std::less<>> urls;
  for (const auto& provider : providers) {
    // A repeated provider id keeps its first place in the order, while for its URL the last
    // non-blank entry wins.
    if (!provider.media_capabilities.empty() && std::find(order.begin(), order.end(), provider.id) == order.end()) {
      order.push_back(provider.id);
    }
    if (!core::trim_white_space(provider.base_url).empty()) {
      urls[provider.id] = strip_trailing_slashes(provider.base_url);
    }
  }
  for (std::string_view builtin : kBuiltinMediaProviders) {
    if (std::find(order.begin(), order.end(), builtin) == order.end()) order.emplace_back(builtin);
  }
  std::lock_guard lock(mutex_);
  media_providers_ = std::move(order);
  registry_base_urls_ = std::move(urls);
}

void MediaDriverCache::sync_provider_urls(const std::map<std::string, std::string>& provider_urls) {
  std::lock_guard lock(mutex_);
  // The size test has to come first: this form of std::equal reads as many entries from the second
  // map as the first one has.
  const bool same = provider_urls_.size() == provider_urls.size() &&
                    std::equal(provider_urls_.begin(), provider_urls_.end(), provider_urls.begin());
  if (same) return;
  provider_urls_ = std::map<std::string, std::string, std::less<>>(provider_urls.begin(), provider_urls.end());
  drivers_.clear();
}

}  // namespace corvexa::runtime::media
