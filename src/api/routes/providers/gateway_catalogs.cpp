#include "api/routes/providers/gateway_catalogs.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "api/routes/providers/provider_helpers.h"
#include "core/env.h"
#include "core/http/http_client.h"
#include "core/json.h"
#include "core/serde/json_value.h"
#include "core/log.h"
#include "core/text.h"
#include "kernel/tovrinet/tovrinet_credentials.h"
#include "runtime/catalog/model_lookup.h"
#include "types/model/catalog_match.h"
#include "types/model/currency.h"

namespace corvexa::api::routes::providers {

namespace {

using runtime::catalog::ModelCatalog;
using runtime::catalog::ProviderModelSnapshot;
using types::ModelCatalogEntry;
using Clock = std::chrono::steady_clock;
using Outcome = std::expected<std::size_t, std::string>;

constexpr std::chrono::seconds kRetryWindow{60};
// The largest model list and pricing feed read, and the most models either
// may hold (a gateway lists a few hundred).
constexpr std::size_t kMaxListBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxListedModels = 20000;

// One model of a gateway's list.
struct LiveModel {
  std::string id;
  std::string owned_by;
  std::vector<std::string> endpoint_types;
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> max_output;
};

// One model of a pricing feed; prices per million tokens.
struct PricingEntry {
  std::uint64_t context_window = 0;
  double input_price = 0.0;
  double output_price = 0.0;
  bool priced = false;
  std::optional<double> model_price;  // per call, for models billed per call
};
using PricingMap = std::unordered_map<std::string, PricingEntry>;

// How each gateway reads a feed's token prices.
enum class RatioRule : std::uint8_t {
  BothRatios,          // both ratios must be valid
  CompletionOptional,  // a missing completion ratio prices output at 0
};

std::string trimmed(std::string_view text) { return std::string(core::trim_white_space(text)); }
std::string key_of(std::string_view id) { return core::ascii_lower(core::trim_white_space(id)); }

std::string without_trailing_slashes(std::string text) {
  while (text.ends_with('/')) text.pop_back();
  return text;
}

std::optional<std::uint64_t> positive(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() > 0 ? std::optional(it->get<std::uint64_t>()) : std::nullopt;
  const auto n = it->get<std::int64_t>();
  return n > 0 ? std::optional(static_cast<std::uint64_t>(n)) : std::nullopt;
}

std::optional<double> valid_number(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  if (!std::isfinite(value) || value < 0.0) return std::nullopt;
  return value;
}

// A remote body through the bounded reader (nesting, linear work).
std::expected<Json, std::string> parsed_body(const std::string& body) {
  auto parsed = core::serde::parse_json_value(body);
  if (!parsed) return std::unexpected(parsed.error().display());
  return std::move(*parsed);
}

// One refresh per base URL per retry window; a slot, once claimed, stays
// closed for the whole window whatever the attempt's outcome.
class AttemptSlots {
 public:
  bool claim(const std::string& base_url) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    auto [it, fresh] = started_.try_emplace(base_url, now);
    if (fresh) return true;
    if (now - it->second < kRetryWindow) return false;
    it->second = now;
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> started_;
};

std::expected<std::vector<LiveModel>, std::string> fetch_live_models(std::string_view label,
                                                                     const std::string& base_url,
                                                                     const std::string& key) {
  core::http::Request request;
  request.url = without_trailing_slashes(base_url) + "/models";
  request.headers = {{"Authorization", "Bearer " + key}};
  request.max_body_bytes = kMaxListBytes;
  const auto answer = probe_client().send(request);
  if (!answer) return std::unexpected(fmt::format("{} model request failed: {}", label, answer.error().display()));
  if (!answer->is_success()) return std::unexpected(fmt::format("{} model request returned HTTP {}", label, answer->status));
  auto body = parsed_body(answer->body);
  if (!body) return std::unexpected(fmt::format("{} model response was invalid JSON: {}", label, body.error()));
  std::vector<LiveModel> models;
  if (body->is_object() && body->contains("data") && (*body)["data"].is_array()) {
    if ((*body)["data"].size() > kMaxListedModels) {
      return std::unexpected(fmt::format("{} model response listed more than {} models", label, kMaxListedModels));
    }
    for (const Json& item : (*body)["data"]) {
      if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) continue;
      LiveModel model;
      model.id = trimmed(item["id"].get_ref<const std::string&>());
      if (model.id.empty()) continue;
      if (item.contains("owned_by") && item["owned_by"].is_string()) {
        model.owned_by = trimmed(item["owned_by"].get_ref<const std::string&>());
      }
      if (item.contains("supported_endpoint_types") && item["supported_endpoint_types"].is_array()) {
        for (const Json& type : item["supported_endpoint_types"]) {
          if (type.is_string()) model.endpoint_types.push_back(type.get<std::string>());
        }
      }
      model.context_window = positive(item, "context_window");
      model.max_output = positive(item, "max_output");
      models.push_back(std::move(model));
    }
  }
  if (models.empty()) return std::unexpected(fmt::format("{} model response contained no models", label));
  return models;
}

// The origin the feed lives at: the base URL without a trailing "/v1".
std::string pricing_origin(std::string_view base_url) {
  std::string origin = without_trailing_slashes(trimmed(base_url));
  if (origin.size() > 3 && origin.ends_with("/v1")) origin = without_trailing_slashes(origin.substr(0, origin.size() - 3));
  return origin;
}

std::expected<PricingMap, std::string> fetch_pricing(std::string_view label, std::string_view base_url, RatioRule rule) {
  core::http::Request request;
  request.url = pricing_origin(base_url) + "/api/pricing";
  request.max_body_bytes = kMaxListBytes;
  const auto answer = probe_client().send(request);
  if (!answer) return std::unexpected(fmt::format("{} pricing request failed: {}", label, answer.error().display()));
  if (!answer->is_success()) {
    return std::unexpected(fmt::format("{} pricing request returned HTTP {}", label, answer->status));
  }
  auto body = parsed_body(answer->body);
  if (!body) return std::unexpected(fmt::format("{} pricing response was invalid JSON: {}", label, body.error()));
  PricingMap prices;
  if (!body->is_object() || !body->contains("data") || !(*body)["data"].is_array()) return prices;
  if ((*body)["data"].size() > kMaxListedModels) {
    return std::unexpected(fmt::format("{} pricing response listed more than {} models", label, kMaxListedModels));
  }
  for (const Json& item : (*body)["data"]) {
    if (!item.is_object() || !item.contains("model_name") || !item["model_name"].is_string()) continue;
    const std::string key = key_of(item["model_name"].get_ref<const std::string&>());
    if (key.empty()) continue;
    PricingEntry entry;
    if (const auto it = item.find("context_window"); it != item.end() && it->is_number_integer() &&
                                                     (it->is_number_unsigned() || it->get<std::int64_t>() >= 0)) {
      entry.context_window = it->get<std::uint64_t>();
    }
    const auto quota = item.find("quota_type");
    const bool quota_per_call = quota != item.end() && quota->is_number_integer() &&
                                (quota->is_number_unsigned() ? quota->get<std::uint64_t>() > 0 : quota->get<std::int64_t>() > 0);
    const bool per_call = quota_per_call || (item.contains("billing_mode") && item["billing_mode"] == "per_call");
    if (per_call) {
      if (rule == RatioRule::CompletionOptional) entry.model_price = valid_number(item, "model_price");
    } else if (const auto ratio = valid_number(item, "model_ratio")) {
      const auto completion = valid_number(item, "completion_ratio");
      if (completion || rule == RatioRule::CompletionOptional) {
        entry.input_price = *ratio * 2.0;
        entry.output_price = *ratio * completion.value_or(0.0) * 2.0;
        entry.priced = true;
      }
    }
    prices[key] = entry;
  }
  return prices;
}

PricingMap pricing_or_empty(std::string_view label, std::string_view base_url, RatioRule rule) {
  auto prices = fetch_pricing(label, base_url, rule);
  if (prices) return std::move(*prices);
  core::log::event(core::log::Level::Warn, fmt::format("{} pricing feed unavailable; keeping registered prices", label),
                   {{"error", prices.error()}});
  return {};
}

// The feed's token prices when it priced the model, else the known prices
// of `kept` (may be null), else zero and unknown.
void set_prices(ModelCatalogEntry& entry, const PricingEntry* feed, const ModelCatalogEntry* kept) {
  if (feed != nullptr && feed->priced) {
    entry.input_cost_per_m = feed->input_price;
    entry.output_cost_per_m = feed->output_price;
    entry.pricing_known = true;
  } else if (kept != nullptr && kept->pricing_known) {
    entry.input_cost_per_m = kept->input_cost_per_m;
    entry.output_cost_per_m = kept->output_cost_per_m;
    entry.pricing_known = true;
  } else {
    entry.input_cost_per_m = 0.0;
    entry.output_cost_per_m = 0.0;
    entry.pricing_known = false;
  }
}

types::Modality modality_of(const std::vector<std::string>& types) {
  if (types.empty()) return types::Modality::Video;
  if (std::ranges::find(types, "image-generation") != types.end()) return types::Modality::Image;
  if (std::ranges::find(types, "audio-speech") != types.end()) return types::Modality::Audio;
  return types::Modality::Text;
}

bool usable_status(types::AuthStatus status) {
  using S = types::AuthStatus;
  return status == S::ValidatedKey || status == S::Configured || status == S::AutoDetected;
}

// The key in the variable `name`: set, valid text and not blank.
std::optional<std::string> key_from_env(const std::string& name) {
  auto value = core::env_get(name);
  if (!value || core::is_blank(*value)) return std::nullopt;
  return value;
}

// Built entries sorted by id and every listed id sorted, as one snapshot.
ProviderModelSnapshot snapshot_of(std::vector<ModelCatalogEntry> entries, const std::vector<LiveModel>& live) {
  std::ranges::stable_sort(entries, {}, &ModelCatalogEntry::id);
  ProviderModelSnapshot snapshot;
  snapshot.entries = std::move(entries);
  for (const auto& model : live) snapshot.model_ids.push_back(model.id);
  std::ranges::sort(snapshot.model_ids);
  return snapshot;
}

// What a refresh takes of the gateway's record before it fetches anything.
struct GatewayRecord {
  std::string base_url;  // untrimmed, as stored
  std::string key_env;
  bool managed = false;
};
std::expected<GatewayRecord, std::string> gateway_record(kernel::CataloguePort& catalogue, std::string_view provider,
                                                         std::string_view label, std::string_view default_key_env) {
  const auto catalog = catalogue.model_catalog();
  const auto* record = catalog->get_provider(provider);
  if (record == nullptr) return std::unexpected(fmt::format("{} provider is not configured", label));
  if (core::is_blank(record->base_url)) return std::unexpected(fmt::format("{} base URL is not configured", label));
  return GatewayRecord{record->base_url,
                       core::is_blank(record->api_key_env) ? std::string(default_key_env) : record->api_key_env,
                       record->managed};
}

using ConfiguredTest = bool (*)(const ModelCatalog&);

bool initial_refresh_due(kernel::CataloguePort& catalogue, std::string_view provider, ConfiguredTest configured) {
  const auto catalog = catalogue.model_catalog();
  return configured(*catalog) && !catalog->has_live_models(provider);
}

Outcome refresh_when_stale(kernel::CataloguePort& catalogue, std::string_view provider, ConfiguredTest configured,
                           Outcome (*refresh)(kernel::CataloguePort&)) {
  {
    const auto catalog = catalogue.model_catalog();
    if (!configured(*catalog) || !catalog->live_provider_models_are_stale(provider)) return 0;
  }
  return refresh(catalogue);
}

void in_background(const std::shared_ptr<kernel::CataloguePort>& catalogue, Outcome (*refresh)(kernel::CataloguePort&),
                   std::string_view failure) {
  // The task holds the kernel only weakly, so a stopping daemon is not kept
  // alive by a refresh that has not begun.
  std::thread([weak = std::weak_ptr<kernel::CataloguePort>(catalogue), refresh, text = std::string(failure)] {
    const auto held = weak.lock();
    if (!held) return;
    if (auto done = refresh(*held); !done) core::log::event(core::log::Level::Warn, text, {{"error", done.error()}});
  }).detach();
}

}  // namespace

// ---------------------------------------------------------------------------

namespace tovrinet_catalog {

namespace {

constexpr std::string_view kProvider = "tovrinet";
constexpr std::string_view kLabel = "Tovrinet";
constexpr std::string_view kDefaultKeyEnv = "TOVRINET_API_KEY";

AttemptSlots& attempts() {
  static AttemptSlots slots;  // this gateway's own
  return slots;
}

bool is_managed_provider_active(const ModelCatalog& catalog) {
  const auto* provider = catalog.get_provider(kProvider);
  return !catalog.is_suppressed(kProvider) && provider != nullptr && provider->managed;
}

struct Credential {
  std::string base_url;
  std::string key;
};

std::expected<Credential, std::string> resolve_managed_credential(kernel::CataloguePort& catalogue, bool invalidate) {
  auto resolved = kernel::tovrinet::resolve(invalidate);
  if (!resolved) {
    catalogue.update_model_catalog([](ModelCatalog& catalog) {
      if (!is_managed_provider_active(catalog)) return;
      catalog.set_provider_auth_status(kProvider, types::AuthStatus::Missing);
      catalog.clear_provider_available_models(kProvider);
    });
    return std::unexpected("Tovrinet managed credential unavailable: " + resolved.error().display());
  }
  const std::string base_url = resolved->base_url;
  catalogue.update_model_catalog([&base_url](ModelCatalog& catalog) { (void)catalog.ensure_managed_tovrinet(base_url); });
  if (!is_managed_provider_active(*catalogue.model_catalog())) {
    return std::unexpected("Tovrinet managed provider changed during credential resolution");
  }
  return Credential{std::move(resolved->base_url), std::move(resolved->api_key)};
}

// The entries the gateway already has and, for each listed model it lacks,
// a template from what the catalogue knows of the same model: its OpenRouter
// entry (under the vendor and the id, or the id with "4-5" read as "4.5"),
// else any entry of that name. Indexed by lower-cased id.
std::unordered_map<std::string, ModelCatalogEntry> known_entries(const ModelCatalog& catalog,
                                                                 const std::vector<LiveModel>& live) {
  std::vector<ModelCatalogEntry> collected;
  std::unordered_set<std::string> have;
  for (const auto* entry : catalog.models_by_provider(kProvider)) {
    collected.push_back(*entry);
    have.insert(core::ascii_lower(entry->id));
  }
  for (const LiveModel& model : live) {
    if (!have.insert(core::ascii_lower(model.id)).second) continue;
    const ModelCatalogEntry* found = nullptr;
    if (!model.owned_by.empty()) {
      std::string dotted = model.id;
      for (std::size_t i = 1; i + 1 < dotted.size(); ++i) {
        if (dotted[i] == '-' && std::isdigit(static_cast<unsigned char>(dotted[i - 1])) != 0 &&
            std::isdigit(static_cast<unsigned char>(dotted[i + 1])) != 0) {
          dotted[i] = '.';
        }
      }
      found = runtime::catalog::find_model_for_provider(catalog, "openrouter",
                                                        fmt::format("openrouter/{}/{}", model.owned_by, model.id));
      if (found == nullptr && dotted != model.id) {
        found = runtime::catalog::find_model_for_provider(catalog, "openrouter",
                                                          fmt::format("openrouter/{}/{}", model.owned_by, dotted));
      }
    }
    if (found == nullptr) found = catalog.find_model(model.id);
    if (found == nullptr) continue;
    ModelCatalogEntry templ = *found;
    templ.id = model.id;
    templ.input_cost_per_m = 0.0;
    templ.output_cost_per_m = 0.0;
    templ.pricing_known = false;
    collected.push_back(std::move(templ));
  }
  std::unordered_map<std::string, ModelCatalogEntry> index;
  for (auto& entry : collected) index[core::ascii_lower(entry.id)] = std::move(entry);
  return index;
}

std::vector<ModelCatalogEntry> build_entries(const std::vector<LiveModel>& live, const PricingMap& prices,
                                             const std::unordered_map<std::string, ModelCatalogEntry>& known) {
  std::vector<ModelCatalogEntry> out;
  for (const LiveModel& model : live) {
    const auto k = known.find(core::ascii_lower(model.id));
    const ModelCatalogEntry* was = k == known.end() ? nullptr : &k->second;
    const auto p = prices.find(core::ascii_lower(model.id));
    const PricingEntry* feed = p == prices.end() ? nullptr : &p->second;
    ModelCatalogEntry entry;
    entry.modality = modality_of(model.endpoint_types);
    entry.context_window = model.context_window.value_or(
        feed != nullptr && feed->context_window != 0 ? feed->context_window : (was != nullptr ? was->context_window : 0));
    entry.max_output_tokens = model.max_output.value_or(was != nullptr ? was->max_output_tokens : 0);
    if (entry.modality == types::Modality::Text && (entry.context_window == 0 || entry.max_output_tokens == 0)) continue;
    set_prices(entry, feed, was);
    entry.id = model.id;
    entry.display_name = was != nullptr && !core::is_blank(was->display_name) ? was->display_name : model.id;
    entry.provider = std::string(kProvider);
    if (was != nullptr) {
      entry.supports_tools = was->supports_tools;
      entry.supports_vision = was->supports_vision;
      entry.vision_known = was->vision_known;
      entry.supports_thinking = was->supports_thinking;
      entry.tier = was->tier;
    } else {
      entry.supports_vision = false;
      entry.vision_known = false;
      entry.tier = types::ModelTier::Balanced;
    }
    entry.supports_streaming = true;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

bool catalog_provider_is_configured(const ModelCatalog& catalog) {
  const auto* provider = catalog.get_provider(kProvider);
  if (catalog.is_suppressed(kProvider) || provider == nullptr) return false;
  return usable_status(provider->auth_status) ||
         (provider->auth_status == types::AuthStatus::Missing && provider->managed);
}

bool needs_initial_refresh(kernel::CataloguePort& catalogue) {
  return initial_refresh_due(catalogue, kProvider, catalog_provider_is_configured);
}

Outcome refresh_now(kernel::CataloguePort& catalogue) {
  auto record = gateway_record(catalogue, kProvider, kLabel, kDefaultKeyEnv);
  if (!record) return std::unexpected(record.error());
  std::string base_url = record->base_url;
  const std::string key_env = record->key_env;
  const bool managed = record->managed;
  if (!attempts().claim(record->base_url)) return std::unexpected("Tovrinet catalog refresh is in the 60-second retry window");

  std::string key;
  if (managed) {
    auto credential = resolve_managed_credential(catalogue, false);
    if (!credential) return std::unexpected(credential.error());
    base_url = std::move(credential->base_url);
    key = std::move(credential->key);
  } else if (auto from_env = key_from_env(key_env)) {
    key = std::move(*from_env);
  } else {
    return std::unexpected(fmt::format("Tovrinet relay key env var {} is not set", key_env));
  }

  auto live = fetch_live_models(kLabel, base_url, key);
  if (!live && managed && live.error().find("HTTP 401") != std::string::npos) {
    // The gateway refused a cached credential: ask the tool for a new one.
    auto credential = resolve_managed_credential(catalogue, true);
    if (!credential) return std::unexpected(credential.error());
    base_url = std::move(credential->base_url);
    key = std::move(credential->key);
    live = fetch_live_models(kLabel, base_url, key);
  }
  if (!live) return std::unexpected(live.error());
  const PricingMap prices = pricing_or_empty(kLabel, base_url, RatioRule::BothRatios);

  ProviderModelSnapshot snapshot;
  {
    const auto catalog = catalogue.model_catalog();
    snapshot = snapshot_of(build_entries(*live, prices, known_entries(*catalog, *live)), *live);
  }
  if (snapshot.entries.empty()) return std::unexpected("Tovrinet refresh produced no usable models");
  if (managed && !is_managed_provider_active(*catalogue.model_catalog())) {
    return std::unexpected("Tovrinet managed provider changed during catalog refresh");
  }
  const std::size_t built = snapshot.entries.size();
  catalogue.update_model_catalog([&](ModelCatalog& catalog) {
    // The provider may have been changed while the lists were fetched: store
    // only what was fetched for the provider as it still is.
    const auto* provider = catalog.get_provider(kProvider);
    if (provider == nullptr || catalog.is_suppressed(kProvider)) return;
    if (without_trailing_slashes(provider->base_url) != without_trailing_slashes(base_url)) return;
    const bool managed_now = is_managed_provider_active(catalog);
    const bool same_credential = managed ? managed_now : !managed_now && provider->api_key_env == key_env;
    if (!same_credential) return;
    catalog.reconcile_live_provider_models(kProvider, snapshot);
  });
  return built;
}

Outcome refresh_if_stale(kernel::CataloguePort& catalogue) {
  return refresh_when_stale(catalogue, kProvider, catalog_provider_is_configured, refresh_now);
}

namespace {
Outcome refresh_if_missing(kernel::CataloguePort& catalogue) {
  if (!needs_initial_refresh(catalogue)) return 0;
  return refresh_now(catalogue);
}
}  // namespace

void refresh_if_missing_in_background(const std::shared_ptr<kernel::CataloguePort>& catalogue) {
  if (!catalogue || !needs_initial_refresh(*catalogue)) return;
  in_background(catalogue, refresh_if_missing, "Tovrinet live catalog background refresh failed");
}

}  // namespace tovrinet_catalog

// ---------------------------------------------------------------------------

namespace ostrel_catalog {

namespace {

constexpr std::string_view kProvider = "ostrel";
constexpr std::string_view kLabel = "OSTREL";
constexpr std::string_view kDefaultKeyEnv = "OSTREL_API_KEY";
constexpr std::string_view kCurrency = "RUB";

AttemptSlots& attempts() {
  static AttemptSlots slots;
  return slots;
}

bool provider_is_configured(const ModelCatalog& catalog) {
  const auto* provider = catalog.get_provider(kProvider);
  return provider != nullptr && usable_status(provider->auth_status);
}

// Whether the listing says the model reads images (an "image" type that is
// not image generation, "vision" or "multimodal").
bool lists_vision(const std::vector<std::string>& types) {
  return std::ranges::any_of(types, [](const std::string& type) {
    const std::string t = core::ascii_lower(core::trim_white_space(type));
    return t == "vision" || t == "multimodal" || (t.find("image") != std::string::npos && t != "image-generation");
  });
}

types::ModelTier kept_tier(types::ModelTier tier) {
  using T = types::ModelTier;
  return tier == T::Frontier || tier == T::Smart || tier == T::Balanced || tier == T::Fast ? tier : T::Balanced;
}

std::vector<ModelCatalogEntry> build_entries(const ModelCatalog& catalog, const std::vector<LiveModel>& live,
                                             const PricingMap& prices) {
  std::unordered_map<std::string, const ModelCatalogEntry*> existing;
  for (const auto* entry : catalog.models_by_provider(kProvider)) existing[core::ascii_lower(entry->id)] = entry;
  std::vector<ModelCatalogEntry> out;
  for (const LiveModel& model : live) {
    const std::string key = core::ascii_lower(model.id);
    const auto e = existing.find(key);
    const ModelCatalogEntry* was = e == existing.end() ? nullptr : e->second;
    const ModelCatalogEntry* peer = types::find_curated_cloud_peer(catalog.models(), model.id);
    const auto p = prices.find(key);
    const PricingEntry* feed = p == prices.end() ? nullptr : &p->second;

    ModelCatalogEntry entry;
    entry.modality = modality_of(model.endpoint_types);
    if (model.context_window) {
      entry.context_window = *model.context_window;
    } else if (feed != nullptr && feed->context_window != 0) {
      entry.context_window = feed->context_window;
    } else if (was != nullptr && was->context_window != 0) {
      entry.context_window = was->context_window;
    } else if (peer != nullptr) {
      entry.context_window = peer->context_window;
    }
    if (was != nullptr && was->max_output_tokens != 0) {
      entry.max_output_tokens = was->max_output_tokens;
    } else if (peer != nullptr) {
      entry.max_output_tokens = peer->max_output_tokens;
    }
    const bool text = entry.modality == types::Modality::Text;
    if (text && (entry.context_window == 0 || entry.max_output_tokens == 0)) continue;
    const bool roubles = was != nullptr && types::normalize_currency(was->currency) == kCurrency;
    set_prices(entry, feed, roubles ? was : nullptr);
    if (!text && feed != nullptr) entry.model_price = feed->model_price;
    entry.tier = peer != nullptr ? peer->tier : was != nullptr ? kept_tier(was->tier) : types::ModelTier::Balanced;
    if (was != nullptr && !core::is_blank(was->display_name) && was->display_name != model.id) {
      entry.display_name = was->display_name;
    } else if (peer != nullptr && !core::is_blank(peer->display_name)) {
      entry.display_name = peer->display_name;
    } else {
      entry.display_name = model.id;
    }
    if (lists_vision(model.endpoint_types)) {
      entry.supports_vision = true;
      entry.vision_known = true;
    } else if (peer != nullptr) {
      entry.vision_known = true;
      entry.supports_vision = peer->supports_vision;
    } else if (was != nullptr && was->vision_known) {
      entry.vision_known = true;
      entry.supports_vision = was->supports_vision;
    } else {
      entry.vision_known = false;
      entry.supports_vision = false;
    }
    const ModelCatalogEntry* flags = was != nullptr ? was : peer;
    entry.supports_tools = flags != nullptr && flags->supports_tools;
    entry.supports_thinking = flags != nullptr && flags->supports_thinking;
    entry.id = model.id;
    entry.provider = std::string(kProvider);
    entry.currency = std::string(kCurrency);
    entry.supports_streaming = true;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

bool needs_initial_refresh(kernel::CataloguePort& catalogue) {
  return initial_refresh_due(catalogue, kProvider, provider_is_configured);
}

Outcome refresh_now(kernel::CataloguePort& catalogue) {
  auto record = gateway_record(catalogue, kProvider, kLabel, kDefaultKeyEnv);
  if (!record) return std::unexpected(record.error());
  const std::string& base_url = record->base_url;
  const std::string& key_env = record->key_env;
  // The key is checked before the slot, so a missing key never closes the
  // retry window.
  const auto key = key_from_env(key_env);
  if (!key) return std::unexpected(fmt::format("OSTREL relay key env var {} is not set", key_env));
  if (!attempts().claim(base_url)) return std::unexpected("OSTREL catalog refresh is in the 60-second retry window");
  auto live = fetch_live_models(kLabel, base_url, *key);
  if (!live) return std::unexpected(live.error());
  const PricingMap prices = pricing_or_empty(kLabel, base_url, RatioRule::CompletionOptional);
  ProviderModelSnapshot snapshot;
  {
    const auto catalog = catalogue.model_catalog();
    snapshot = snapshot_of(build_entries(*catalog, *live, prices), *live);
  }
  if (snapshot.entries.empty()) return std::unexpected("OSTREL refresh produced no usable models");
  const std::size_t built = snapshot.entries.size();
  catalogue.update_model_catalog(
      [&snapshot](ModelCatalog& catalog) { catalog.reconcile_live_provider_models(kProvider, snapshot); });
  return built;
}

Outcome refresh_if_stale(kernel::CataloguePort& catalogue) {
  return refresh_when_stale(catalogue, kProvider, provider_is_configured, refresh_now);
}

Outcome refresh_if_missing(kernel::CataloguePort& catalogue) {
  if (!needs_initial_refresh(catalogue)) return 0;
  return refresh_now(catalogue);
}

void refresh_if_missing_in_background(const std::shared_ptr<kernel::CataloguePort>& catalogue) {
  if (!catalogue || !needs_initial_refresh(*catalogue)) return;
  in_background(catalogue, refresh_if_missing, "OSTREL live catalog background refresh failed");
}

}  // namespace ostrel_catalog

}  // namespace corvexa::api::routes::providers
