#pragma once

// "web_search": a query the model writes, answered as a numbered list of
// hits (title, URL, snippet). The configured engine (`[web]`) asks the
// provider the operator chose, or with "auto" the first whose key (or
// SearXNG address) is available in the order Tavily, Brave, Jina,
// Perplexity, SearXNG, DuckDuckGo; without an engine the call falls back to
// DuckDuckGo's HTML pages. The search text is not screened for taint: it is
// what the model looks for, not data it carries out.
//
// Blocking: one HTTP exchange per search, bounded by the section's time-out
// and kMaxSearchBodyBytes, less when the call's stop fires. Any thread; an
// engine keeps no state between calls.

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "runtime/inputs/web_search.h"
#include "runtime/tools/tool_dispatch_context.h"
#include "runtime/tools/tool_error.h"
#include "types/config/sections/web.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::tools::web {

inline constexpr std::uint32_t kDefaultSearchResults = 5;
inline constexpr std::uint32_t kMaxSearchResults = 20;
inline constexpr std::chrono::seconds kLegacySearchTimeout{15};
// The largest provider reply read; the hits shown are far smaller.
inline constexpr std::size_t kMaxSearchBodyBytes = 10'485'760;

// One hit as the model reads it.
struct SearchHit {
  std::string title;
  std::string url;
  std::string snippet;
};

// Where each provider is reached. The defaults are the public services;
// SearXNG's address is the section's own `url`.
struct SearchEndpoints {
  std::string brave = "https://api.search.brave.com/res/v1/web/search";
  std::string tavily = "https://api.tavily.com/search";
  std::string perplexity = "https://api.perplexity.ai/chat/completions";
  std::string jina = "https://s.jina.ai/";
  std::string jina_eu = "https://eu-s.jina.ai/";
  std::string duckduckgo = "https://html.duckduckgo.com";
};

// The hits of a DuckDuckGo HTML result page, at most `max` in page order:
// tags removed from title and snippet, entities decoded, and the service's
// redirect links ("/l/?uddg=...") replaced by their percent-decoded target.
std::vector<SearchHit> parse_ddg_results(std::string_view html, std::size_t max);

// "Search results for '<query>':" and the numbered hits, or "No results
// found for '<query>'." when there are none.
std::string render_search_results(std::string_view query, const std::vector<SearchHit>& hits);

// The result count a call asks for: a non-negative integer up to
// kMaxSearchResults, else kDefaultSearchResults.
std::uint32_t search_result_count(const Json& input);

// The engine of a configured `[web]` section.
class ConfiguredWebSearch final : public inputs::WebSearchEngine {
 public:
  explicit ConfiguredWebSearch(types::WebConfig config, SearchEndpoints endpoints = {});

  // Up to `count` hits for `query` from the chosen provider. A provider
  // whose key is missing, a transport failure and a refused reply are the
  // Upstream error naming the provider.
  std::expected<std::string, ToolError> search(std::string_view query, std::uint32_t count,
                                               std::stop_token stop) override;

  // The provider a search goes to: the configured one, or for Auto the first
  // that is usable.
  types::SearchProvider chosen_provider() const;

 private:
  // Constant after construction.
  const types::WebConfig config_;
  const SearchEndpoints endpoints_;
};

// The DuckDuckGo HTML search of a call without an engine.
std::expected<std::string, ToolError> tool_web_search_legacy(const Json& input, std::string_view base_url,
                                                             std::stop_token stop);

// The "web_search" handler of the dispatch.
types::ToolResult web_search_dispatch(const std::string& tool_use_id, const Json& input,
                                      const ToolDispatchContext& context);

}  // namespace corvexa::runtime::tools::web
