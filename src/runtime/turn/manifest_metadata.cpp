/*
 * Reads typed values from a manifest's metadata and turns them, or the settings handed in for the
 * turn, into the prompt-cache fields of a model request. The three typed readers share one lookup
 * and differ in the type check made before the conversion. apply_prompt_cache goes through these
 * readers when it is given no cache settings.
 */
#include "runtime/turn/manifest_metadata.h"

#include "core/log.h"

namespace corvexa::runtime::turn {

namespace {

const Json* metadata_value(const types::RadurManifest& manifest, std::string_view key) {
  const auto found = manifest.metadata.find(std::string(key));
  return found == manifest.metadata.end() ? nullptr : &found->second;
}

}  // namespace

std::optional<std::string> metadata_string(const types::RadurManifest& manifest, std::string_view key) {
  const Json* value = metadata_value(manifest, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> metadata_bool(const types::RadurManifest& manifest, std::string_view key) {
  const Json* value = metadata_value(manifest, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::uint64_t> metadata_unsigned(const types::RadurManifest& manifest, std::string_view key) {
  const Json* value = metadata_value(manifest, key);
  // A negative or fractional number counts as absent too: -5 and 3600.0 both give nothing, while
  // 3600 read from JSON text is returned.
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

void apply_prompt_cache(llm::CompletionRequest& request, const std::optional<TurnPromptCache>& cache,
                        const types::RadurManifest& manifest, bool streaming) {
  std::optional<std::uint64_t> ttl_hint;
  // Given settings win as a whole: if they carry no lifetime hint, the manifest's hint is not
  // looked up.
  if (cache) {
    request.prompt_caching = cache->enabled;
    request.prompt_cache_strategy = cache->config.strategy;
    ttl_hint = cache->config.cache_ttl_hint_secs;
  } else {
    request.prompt_caching = metadata_bool(manifest, kPromptCachingKey).value_or(!streaming);
    if (auto strategy = metadata_string(manifest, kPromptCacheStrategyKey)) {
      if (auto parsed = types::PromptCacheStrategy::parse(*strategy)) {
        request.prompt_cache_strategy = *parsed;
      } else {
        core::log::event(core::log::Level::Warn, "ignoring invalid prompt_cache_strategy metadata",
                         {{"error", parsed.error().display()}});
      }
    }
    ttl_hint = metadata_unsigned(manifest, kPromptCacheTtlHintKey);
  }
  // A hint of 1799 leaves cache_ttl as the request had it; 1800 sets it.
  if (ttl_hint && *ttl_hint >= kOneHourCacheFromSecs) request.cache_ttl = std::string(llm::kCacheTtlOneHour);
}

}  // namespace corvexa::runtime::turn
