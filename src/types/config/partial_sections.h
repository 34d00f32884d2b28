#pragma once

// Sections of config.toml whose full record is not built yet, with the keys
// that the configuration checks (clamping, warnings) read typed. Every other
// key is kept as read and written back unchanged. A typed key whose default
// belongs to the section's own record is optional here: absent stays absent,
// and the checks leave it alone.

#include <cstdint>
#include <optional>
#include <string>

#include "core/serde/describe.h"
#include "core/serde/ordered_map.h"
#include "core/serde/value.h"

namespace corvexa::types {

// The web search service the web tools use.
enum class SearchProvider : std::uint8_t { Brave, Tavily, Perplexity, Jina, DuckDuckGo, Searxng, Auto };

constexpr auto serde_describe(serde::Tag<SearchProvider>) {
  using P = SearchProvider;
  return serde::enumeration<P>("SearchProvider", {{P::Brave, "brave"},
                                                   {P::Tavily, "tavily"},
                                                   {P::Perplexity, "perplexity"},
                                                   {P::Jina, "jina"},
                                                   {P::DuckDuckGo, "duck_duck_go"},
                                                   {P::Searxng, "searxng"},
                                                   {P::Auto, "auto"}});
}

// A search provider block (`[web.brave]`, ...): the variable holding its key.
struct WebSearchKeyConfig {
  std::optional<std::string> api_key_env;
  serde::OrderedMap<serde::Value> other;
  friend bool operator==(const WebSearchKeyConfig&, const WebSearchKeyConfig&) = default;
};

// `[web.searxng]`: the instance's address, empty when none is configured.
struct SearxngConfig {
  std::string url;
  serde::OrderedMap<serde::Value> other;
  friend bool operator==(const SearxngConfig&, const SearxngConfig&) = default;
};

// `[web.fetch]`.
struct WebFetchConfig {
  std::optional<std::uint64_t> max_response_bytes;
  std::optional<std::uint64_t> timeout_secs;
  serde::OrderedMap<serde::Value> other;
  friend bool operator==(const WebFetchConfig&, const WebFetchConfig&) = default;
};

// `[web]`.
struct WebConfig {
  std::optional<SearchProvider> search_provider;
  std::optional<std::uint64_t> timeout_secs;
  std::optional<WebSearchKeyConfig> brave;
  std::optional<WebSearchKeyConfig> tavily;
  std::optional<WebSearchKeyConfig> perplexity;
  std::optional<WebSearchKeyConfig> jina;
  std::optional<SearxngConfig> searxng;
  std::optional<WebFetchConfig> fetch;
  serde::OrderedMap<serde::Value> other;
  friend bool operator==(const WebConfig&, const WebConfig&) = default;
};

// The key the chosen web search provider needs: its display name and the
// variable holding it (its block's `api_key_env`, else the provider's usual
// name). None for a provider that needs no key, or when none is chosen.
struct WebSearchKey {
  std::string_view label;
  std::string env;
};
std::optional<WebSearchKey> web_search_key(const WebConfig& web);

// `[browser]`.
struct BrowserConfig {
  std::optional<std::uint64_t> timeout_secs;
  std::optional<std::uint64_t> max_sessions;
  serde::OrderedMap<serde::Value> other;
  friend bool operator==(const BrowserConfig&, const BrowserConfig&) = default;
};

// `[triggers]`.
struct TriggersConfig {
  std::optional<std::uint64_t> max_per_event;
  std::optional<std::uint64_t> max_depth;
  std::optional<std::uint64_t> max_workflow_secs;
  serde::OrderedMap<serde::Value> other;
  friend bool operator==(const TriggersConfig&, const TriggersConfig&) = default;
};

// `[network]`: the peer network; `shared_secret` is empty when unset.
struct NetworkConfig {
  std::string shared_secret;
  serde::OrderedMap<serde::Value> other;
  friend bool operator==(const NetworkConfig&, const NetworkConfig&) = default;
};

// `[tts]`: `output_format` is the audio format speech is converted to.
struct TtsConfig {
  std::optional<std::string> output_format;
  serde::OrderedMap<serde::Value> other;
  friend bool operator==(const TtsConfig&, const TtsConfig&) = default;
};

// Declarations: typed keys first, left out when absent or empty, then the
// kept keys.
namespace partial_detail {
template <class R, class... Fs>
constexpr auto section(std::string_view name, Fs... fields) {
  return serde::record<R>(name, fields..., serde::catch_all(&R::other)).defaults_from_record();
}
}  // namespace partial_detail

constexpr auto serde_describe(serde::Tag<WebSearchKeyConfig>) {
  using R = WebSearchKeyConfig;
  return partial_detail::section<R>("WebSearchKeyConfig", serde::field("api_key_env", &R::api_key_env).omit_if_none());
}
constexpr auto serde_describe(serde::Tag<SearxngConfig>) {
  using R = SearxngConfig;
  return partial_detail::section<R>("SearxngConfig", serde::field("url", &R::url).omit_if_empty());
}
constexpr auto serde_describe(serde::Tag<WebFetchConfig>) {
  using serde::field;
  using R = WebFetchConfig;
  return partial_detail::section<R>("WebFetchConfig",
                                    field("max_response_bytes", &R::max_response_bytes).omit_if_none(),
                                    field("timeout_secs", &R::timeout_secs).omit_if_none());
}
constexpr auto serde_describe(serde::Tag<WebConfig>) {
  using serde::field;
  using R = WebConfig;
  return partial_detail::section<R>(
      "WebConfig", field("search_provider", &R::search_provider).omit_if_none(),
      field("timeout_secs", &R::timeout_secs).omit_if_none(), field("brave", &R::brave).omit_if_none(),
      field("tavily", &R::tavily).omit_if_none(), field("perplexity", &R::perplexity).omit_if_none(),
      field("jina", &R::jina).omit_if_none(), field("searxng", &R::searxng).omit_if_none(),
      field("fetch", &R::fetch).omit_if_none());
}
constexpr auto serde_describe(serde::Tag<BrowserConfig>) {
  using serde::field;
  using R = BrowserConfig;
  return partial_detail::section<R>("BrowserConfig", field("timeout_secs", &R::timeout_secs).omit_if_none(),
                                    field("max_sessions", &R::max_sessions).omit_if_none());
}
constexpr auto serde_describe(serde::Tag<TriggersConfig>) {
  using serde::field;
  using R = TriggersConfig;
  return partial_detail::section<R>("TriggersConfig", field("max_per_event", &R::max_per_event).omit_if_none(),
                                    field("max_depth", &R::max_depth).omit_if_none(),
                                    field("max_workflow_secs", &R::max_workflow_secs).omit_if_none());
}
constexpr auto serde_describe(serde::Tag<NetworkConfig>) {
  using R = NetworkConfig;
  return partial_detail::section<R>("NetworkConfig", serde::field("shared_secret", &R::shared_secret).omit_if_empty());
}
constexpr auto serde_describe(serde::Tag<TtsConfig>) {
  using R = TtsConfig;
  return partial_detail::section<R>("TtsConfig", serde::field("output_format", &R::output_format).omit_if_none());
}

}  // namespace corvexa::types
