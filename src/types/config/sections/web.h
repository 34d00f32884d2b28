#pragma once

// The `[web]` section: whether the built-in web tools are offered, which
// search provider serves web_search, the search cache and time-out, one
// block per search provider and the limits of web_fetch (`[web.fetch]`).
// Plain values; the records check no ranges (what a value leads to is the
// business of the web tools that read it). Every key may be left out and
// takes the default below; unknown keys are skipped and not written back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

// The web search service that serves web_search. Auto picks the first
// provider whose key is available, in the order Tavily, Brave, Jina,
// Perplexity, SearXNG, DuckDuckGo.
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

// `[web.brave]`: the Brave Search API.
struct BraveSearchConfig {
  std::string api_key_env = "BRAVE_API_KEY";
  std::size_t max_results = 5;
  std::string country;      // e.g. "US"; empty: not sent
  std::string search_lang;  // e.g. "en"; empty: not sent
  std::string freshness;    // e.g. "pd", "pw"; empty: not sent
  friend bool operator==(const BraveSearchConfig&, const BraveSearchConfig&) = default;
};

// `[web.tavily]`: Tavily search.
struct TavilySearchConfig {
  std::string api_key_env = "TAVILY_API_KEY";
  std::string search_depth = "basic";  // "basic" or "advanced", passed as given
  std::size_t max_results = 5;
  bool include_answer = true;
  friend bool operator==(const TavilySearchConfig&, const TavilySearchConfig&) = default;
};

// `[web.perplexity]`: the Perplexity search API.
struct PerplexitySearchConfig {
  std::string api_key_env = "PERPLEXITY_API_KEY";
  std::string model = "sonar";
  friend bool operator==(const PerplexitySearchConfig&, const PerplexitySearchConfig&) = default;
};

// `[web.jina]`: the Jina search API.
struct JinaSearchConfig {
  std::string api_key_env = "JINA_API_KEY";
  std::size_t max_results = 5;
  std::string country;
  std::string language;
  bool use_eu_endpoint = false;
  bool no_cache = false;
  friend bool operator==(const JinaSearchConfig&, const JinaSearchConfig&) = default;
};

// `[web.searxng]`: a self-hosted SearXNG instance; an empty url disables it.
// The number of results is each call's max_results.
struct SearxngSearchConfig {
  std::string url;
  friend bool operator==(const SearxngSearchConfig&, const SearxngSearchConfig&) = default;
};

// `[web.fetch]`: the limits of web_fetch and web_fetch_to_file.
struct WebFetchConfig {
  std::size_t max_chars = 50'000;
  std::size_t max_response_bytes = 10'485'760;
  std::uint64_t timeout_secs = 30;
  bool readability = true;
  // Host names and CIDR ranges exempt from the private-address guard;
  // cloud metadata addresses stay refused whatever it holds.
  std::vector<std::string> ssrf_allowed_hosts;
  std::uint64_t max_file_bytes = 52'428'800;
  friend bool operator==(const WebFetchConfig&, const WebFetchConfig&) = default;
};

// `[web]`.
struct WebConfig {
  bool enabled = true;
  SearchProvider search_provider = SearchProvider::Auto;
  std::uint64_t cache_ttl_minutes = 15;  // 0: no cache
  std::uint64_t timeout_secs = 15;       // of every search request
  BraveSearchConfig brave;
  TavilySearchConfig tavily;
  PerplexitySearchConfig perplexity;
  JinaSearchConfig jina;
  SearxngSearchConfig searxng;
  WebFetchConfig fetch;
  friend bool operator==(const WebConfig&, const WebConfig&) = default;
};

// The key the chosen web search provider needs: its display name and the
// variable holding it (its block's `api_key_env`). None for a provider that
// needs no key, and for Auto.
struct WebSearchKey {
  std::string_view label;
  std::string env;
};
std::optional<WebSearchKey> web_search_key(const WebConfig& web);

constexpr auto serde_describe(serde::Tag<BraveSearchConfig>) {
  using serde::field;
  using R = BraveSearchConfig;
  return serde::record<R>("BraveSearchConfig", field("api_key_env", &R::api_key_env),
                          field("max_results", &R::max_results), field("country", &R::country),
                          field("search_lang", &R::search_lang), field("freshness", &R::freshness))
      .defaults_from_record();
}

constexpr auto serde_describe(serde::Tag<TavilySearchConfig>) {
  using serde::field;
  using R = TavilySearchConfig;
  return serde::record<R>("TavilySearchConfig", field("api_key_env", &R::api_key_env),
                          field("search_depth", &R::search_depth), field("max_results", &R::max_results),
                          field("include_answer", &R::include_answer))
      .defaults_from_record();
}

constexpr auto serde_describe(serde::Tag<PerplexitySearchConfig>) {
  using serde::field;
  using R = PerplexitySearchConfig;
  return serde::record<R>("PerplexitySearchConfig", field("api_key_env", &R::api_key_env), field("model", &R::model))
      .defaults_from_record();
}

constexpr auto serde_describe(serde::Tag<JinaSearchConfig>) {
  using serde::field;
  using R = JinaSearchConfig;
  return serde::record<R>("JinaSearchConfig", field("api_key_env", &R::api_key_env),
                          field("max_results", &R::max_results), field("country", &R::country),
                          field("language", &R::language), field("use_eu_endpoint", &R::use_eu_endpoint),
                          field("no_cache", &R::no_cache))
      .defaults_from_record();
}

constexpr auto serde_describe(serde::Tag<SearxngSearchConfig>) {
  using R = SearxngSearchConfig;
  return serde::record<R>("SearxngSearchConfig", serde::field("url", &R::url)).defaults_from_record();
}

constexpr auto serde_describe(serde::Tag<WebFetchConfig>) {
  using serde::field;
  using R = WebFetchConfig;
  return serde::record<R>("WebFetchConfig", field("max_chars", &R::max_chars),
                          field("max_response_bytes", &R::max_response_bytes), field("timeout_secs", &R::timeout_secs),
                          field("readability", &R::readability), field("ssrf_allowed_hosts", &R::ssrf_allowed_hosts),
                          field("max_file_bytes", &R::max_file_bytes))
      .defaults_from_record();
}

constexpr auto serde_describe(serde::Tag<WebConfig>) {
  using serde::field;
  using R = WebConfig;
  return serde::record<R>("WebConfig", field("enabled", &R::enabled), field("search_provider", &R::search_provider),
                          field("cache_ttl_minutes", &R::cache_ttl_minutes), field("timeout_secs", &R::timeout_secs),
                          field("brave", &R::brave), field("tavily", &R::tavily), field("perplexity", &R::perplexity),
                          field("jina", &R::jina), field("searxng", &R::searxng), field("fetch", &R::fetch))
      .defaults_from_record();
}

}  // namespace corvexa::types
