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
  return serde::record<R>("BraveSearchConfig",
                          field("api_key_env", &R::api_key_env).describe("Env var name holding the API key."),
                          field("max_results", &R::max_results).expect_as("usize").describe("Maximum results to return."),
                          field("country", &R::country).describe("Country code for search localization (e.g., \"US\")."),
                          field("search_lang", &R::search_lang).describe("Search language (e.g., \"en\")."),
                          field("freshness", &R::freshness)
                              .describe("Freshness filter (e.g., \"pd\" = past day, \"pw\" = past week)."))
      .defaults_from_record()
      .describe("Brave Search API configuration.");
}

constexpr auto serde_describe(serde::Tag<TavilySearchConfig>) {
  using serde::field;
  using R = TavilySearchConfig;
  return serde::record<R>("TavilySearchConfig",
                          field("api_key_env", &R::api_key_env).describe("Env var name holding the API key."),
                          field("search_depth", &R::search_depth)
                              .describe("Search depth: \"basic\" or \"advanced\"."),
                          field("max_results", &R::max_results).expect_as("usize").describe("Maximum results to return."),
                          field("include_answer", &R::include_answer).describe("Include AI-generated answer summary."))
      .defaults_from_record()
      .describe("Tavily Search API configuration.");
}

constexpr auto serde_describe(serde::Tag<PerplexitySearchConfig>) {
  using serde::field;
  using R = PerplexitySearchConfig;
  return serde::record<R>("PerplexitySearchConfig",
                          field("api_key_env", &R::api_key_env).describe("Env var name holding the API key."),
                          field("model", &R::model).describe("Model to use for search (e.g., \"sonar\")."))
      .defaults_from_record()
      .describe("Perplexity Search API configuration.");
}

constexpr auto serde_describe(serde::Tag<JinaSearchConfig>) {
  using serde::field;
  using R = JinaSearchConfig;
  return serde::record<R>(
             "JinaSearchConfig", field("api_key_env", &R::api_key_env).describe("Env var name holding the API key."),
             field("max_results", &R::max_results).expect_as("usize").describe("Maximum results to return."),
             field("country", &R::country).describe("Country/region code for geolocation (e.g., \"US\")."),
             field("language", &R::language).describe("Language code (e.g., \"en\")."),
             field("use_eu_endpoint", &R::use_eu_endpoint)
                 .describe("Use the EU endpoint (`https://eu-s.jina.ai/`) instead of the global one."),
             field("no_cache", &R::no_cache).describe("Disable Jina server-side cache."))
      .defaults_from_record()
      .describe("Jina Search API configuration.");
}

constexpr auto serde_describe(serde::Tag<SearxngSearchConfig>) {
  using R = SearxngSearchConfig;
  return serde::record<R>("SearxngSearchConfig",
                          serde::field("url", &R::url)
                              .describe("Base URL of the SearXNG instance (e.g., `https://search.example.com`). "
                                        "Empty means the provider is disabled."))
      .defaults_from_record()
      .describe("SearXNG self-hosted search configuration.\n\nRequires only a `url`; SearXNG public instances "
                "reject `limit` and the LLM-facing `max_results` is taken from the per-call `tool_args` (the runtime "
                "truncates client-side after fetching).");
}

constexpr auto serde_describe(serde::Tag<WebFetchConfig>) {
  using serde::field;
  using R = WebFetchConfig;
  return serde::record<R>(
             "WebFetchConfig", field("max_chars", &R::max_chars).expect_as("usize").describe("Maximum characters to return in content."),
             field("max_response_bytes", &R::max_response_bytes).expect_as("usize").describe("Maximum response body size in bytes."),
             field("timeout_secs", &R::timeout_secs).describe("HTTP request timeout in seconds."),
             field("readability", &R::readability).describe("Enable HTML→Markdown readability extraction."),
             field("ssrf_allowed_hosts", &R::ssrf_allowed_hosts)
                 .describe("Hosts/CIDRs that are exempt from SSRF blocking (e.g. internal services in K8s). Cloud "
                           "metadata endpoints (169.254.x.x, etc.) remain blocked unconditionally."),
             field("max_file_bytes", &R::max_file_bytes)
                 .describe("Maximum bytes a single `web_fetch_to_file` download may write to disk. Caps response size "
                           "before the body reaches the workspace; an agent-supplied `max_bytes` parameter is further "
                           "clamped down to this value, never up."))
      .defaults_from_record()
      .describe("Web fetch configuration.");
}

constexpr auto serde_describe(serde::Tag<WebConfig>) {
  using serde::field;
  using R = WebConfig;
  return serde::record<R>(
             "WebConfig",
             field("enabled", &R::enabled)
                 .describe("Whether the built-in `web_search` / `web_fetch` tools are offered to agents. Default "
                           "`true`; ostrel installs set it `false` so the `ostrel-search` MCP is the web tool."),
             field("search_provider", &R::search_provider).describe("Which search provider to use."),
             field("cache_ttl_minutes", &R::cache_ttl_minutes).describe("Cache TTL in minutes (0 = disabled)."),
             field("timeout_secs", &R::timeout_secs)
                 .describe("HTTP timeout for all web search requests (seconds). Recommended: 15 for most providers, "
                           "30+ for Jina."),
             field("brave", &R::brave).describe("Brave Search configuration."),
             field("tavily", &R::tavily).describe("Tavily Search configuration."),
             field("perplexity", &R::perplexity).describe("Perplexity Search configuration."),
             field("jina", &R::jina).describe("Jina Search configuration."),
             field("searxng", &R::searxng).describe("SearXNG self-hosted search configuration."),
             field("fetch", &R::fetch).describe("Web fetch configuration."))
      .defaults_from_record()
      .describe("Web tools configuration (search + fetch).");
}

}  // namespace corvexa::types
