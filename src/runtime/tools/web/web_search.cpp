/*
 * Turns a search query into the text the model reads. The dispatch hands the query to the
 * configured engine or, without one, to the DuckDuckGo path. The engine picks a provider, builds
 * its request, sends it through one shared exchange and reduces the differing JSON replies to the
 * same list of hits, which one renderer numbers. The DuckDuckGo path scrapes an HTML page into
 * that same list. A failure travels back as an error value and becomes a tool result only in the
 * dispatch, where a long answer may also be replaced by a stub.
 */
#include "runtime/tools/web/web_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/env.h"
#include "core/http/http_client.h"
#include "core/http/proxied_client.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "runtime/documents/markup_text.h"
#include "runtime/tools/gate/tool_gate.h"
#include "runtime/tools/tool_call.h"
#include "runtime/tools/web/web_tools.h"
#include "runtime/tools/workspace/artifact_store.h"

namespace corvexa::runtime::tools::web {
namespace {

namespace http = core::http;
using types::SearchProvider;

// Bytes of a search reply's error body quoted back to the model.
constexpr std::size_t kErrorBodyQuoteBytes = 300;

// Percent-encodes byte by byte, so multi-byte UTF-8 needs no decoding: "é" is the bytes C3 A9 and
// becomes "%C3%A9". A space becomes "%20", not "+".
std::string query_escape(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Explicit ASCII ranges keep the result independent of the locale.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The byte is split into two hex digits: "/" is 0x2F, so the high half gives "2" and the low
      // half "F". The loop variable is unsigned because a negative char would shift to a negative
      // index here.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The value 0 to 15 of a hex digit in either case, or -1, which callers test before they do
// arithmetic with it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes form encoding, where "+" also stands for a space. A "%" without two hex digits after it
// is kept as it stands, so "100%" and "%zz" pass through unchanged.
std::string query_unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%3A" gives 3 * 16 + 10 = 58, the colon. The index then moves past both digits, and the
      // loop's own step passes the "%".
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// `base` with "?" or "&" and the query parameters appended.
std::string with_query(std::string base, std::initializer_list<std::pair<std::string_view, std::string_view>> params) {
  // A base that already carries a query is extended rather than given a second "?". After the
  // first parameter is written the joiner is "&" in either case.
  char joiner = base.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : params) {
    // An empty value drops its parameter altogether, which lets callers list optional settings
    // such as country or language without testing them first. The joiner stays as it was, so a
    // skipped first parameter does not cost the "?".
    if (value.empty()) continue;
    base.push_back(joiner);
    base.append(key).push_back('=');
    base.append(query_escape(value));
    joiner = '&';
  }
  return base;
}

// Tags removed, entities decoded, white space runs folded, trimmed.
std::string plain_text(std::string_view html) {
  // Tags go before entities are decoded. In the other order an escaped "&lt;b&gt;" in a title
  // would turn into a tag and be removed, though it is text the page meant to show.
  std::string text;
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) text.push_back(c);
  }
  std::string decoded = documents::decode_entities(text);
  std::string out;
  for (char c : decoded) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    // A blank is dropped at the start and after another blank, so "  a \n b" becomes "a b". At
    // most one trailing space can remain for the trim below.
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out.push_back(blank ? ' ' : c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The inner HTML of the element that starts at `open` (its opening tag's
// "<"), up to the next closing tag `close`; empty when there is none.
std::string_view element_body(std::string_view html, std::size_t open, std::string_view close) {
  // The first ">" ends the opening tag, so its attributes stay out of the body. The search for the
  // closing tag starts there and stops at the first match; nested elements of the same name are
  // not balanced.
  const std::size_t start = html.find('>', open);
  if (start == std::string_view::npos) return {};
  const std::size_t end = html.find(close, start);
  if (end == std::string_view::npos) return {};
  return html.substr(start + 1, end - start - 1);
}

// The value of `href="..."` inside the tag starting at `open`.
std::string href_of(std::string_view html, std::size_t open) {
  const std::size_t tag_end = html.find('>', open);
  const std::size_t href = html.find("href=\"", open);
  // An href found beyond the end of this tag belongs to a later element and must not be taken for
  // this one's.
  if (href == std::string_view::npos || href > tag_end) return {};
  // 6 is the length of the text from "href" through its opening quote, so the search begins at the
  // first character of the value.
  const std::size_t end = html.find('"', href + 6);
  if (end == std::string_view::npos) return {};
  // Entities are decoded before the link is taken apart, because the page writes the separator as
  // "&amp;" and the cut below looks for a plain "&".
  std::string url = documents::decode_entities(html.substr(href + 6, end - href - 6));
  // The service's redirect link carries the target in "uddg=".
  if (const std::size_t uddg = url.find("uddg="); uddg != std::string::npos && url.find("duckduckgo.com/l/") != std::string::npos) {
    const std::size_t stop = url.find('&', uddg);
    // 5 is the length of "uddg=". For "uddg=a%2Fb&rut=x" the cut leaves "a%2Fb", which unescapes
    // to "a/b". Without a following "&" the value runs to the end of the link.
    return query_unescape(std::string_view(url).substr(uddg + 5, stop == std::string::npos ? std::string::npos : stop - uddg - 5));
  }
  // A scheme-relative link has no meaning outside its page, so it is given a scheme.
  if (url.starts_with("//")) url.insert(0, "https:");
  return url;
}

// A missing key, a value of another type and an `object` that is no object all give the empty
// string, so a reply of unexpected shape yields blank fields instead of an exception.
std::string string_at(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto it = object.find(std::string(key));
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The hits of a JSON array of objects with title, url and a snippet key.
std::vector<SearchHit> hits_of(const Json& items, std::string_view snippet_key, std::size_t max) {
  std::vector<SearchHit> hits;
  if (!items.is_array()) return hits;
  for (const Json& item : items) {
    // The limit counts kept hits, not items read: an item skipped for its missing URL does not use
    // up a place.
    if (hits.size() >= max) break;
    SearchHit hit{string_at(item, "title"), string_at(item, "url"), string_at(item, snippet_key)};
    // "content" serves as the fallback when an item lacks the provider's usual snippet key.
    if (hit.snippet.empty()) hit.snippet = string_at(item, "content");
    if (hit.url.empty()) continue;
    hits.push_back(std::move(hit));
  }
  return hits;
}

// Returns a reference to a shared null when the key is absent, so lookups can be chained through a
// reply of any shape without checks between them. A found value is a reference into `object`,
// which must outlive it.
const Json& member(const Json& object, std::string_view key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(std::string(key));
  return it == object.end() ? kNull : *it;
}

std::string_view provider_label(SearchProvider provider) {
  switch (provider) {
    case SearchProvider::Brave: return "Brave";
    case SearchProvider::Tavily: return "Tavily";
    case SearchProvider::Perplexity: return "Perplexity";
    case SearchProvider::Jina: return "Jina";
    case SearchProvider::Searxng: return "SearXNG";
    // Auto shares this label because both values lead to the DuckDuckGo search.
    case SearchProvider::DuckDuckGo:
    case SearchProvider::Auto: break;
  }
  return "DuckDuckGo";
}

// The key held by the variable `env_name`, when it is set and not empty.
std::optional<std::string> provider_key(const std::string& env_name) {
  if (env_name.empty()) return std::nullopt;
  auto value = core::env_get(env_name);
  // A value of white space alone counts as unset. The trimmed text is what gets returned, so a
  // stray newline in the variable does not end up in a request header.
  if (!value || core::trim_white_space(*value).empty()) return std::nullopt;
  return std::string(core::trim_white_space(*value));
}

// One provider exchange: the request sent with the section's time-out, the
// reply body of a 2xx answer, else the Upstream error naming the provider.
std::expected<std::string, ToolError> exchange(SearchProvider provider, http::Request request,
                                               std::chrono::seconds timeout, std::stop_token stop) {
  http::ClientOptions options = http::proxied_client_builder();
  options.user_agent = std::string(kFetchUserAgent);
  options.max_body_bytes = kMaxSearchBodyBytes;
  const http::HttpClient client(options);
  // The deadline is a point in time fixed just before sending, so the time-out covers the whole
  // exchange rather than its separate steps.
  request.deadline = std::chrono::steady_clock::now() + timeout;
  auto response = client.send(request, stop);
  const std::string_view label = provider_label(provider);
  if (!response) {
    return std::unexpected(ToolError::upstream_msg(fmt::format("{} search request failed: {}", label, response.error().display())));
  }
  // Counted before the status is looked at, so the body of an error reply is charged as well.
  gate::add_network_bytes(response->body.size());
  if (!response->is_success()) {
    const std::string quoted(core::prefix_bytes(response->body, kErrorBodyQuoteBytes));
    return std::unexpected(ToolError::upstream_msg(fmt::format("{} search failed with HTTP {}: {}", label, response->status, quoted)));
  }
  return std::move(response->body);
}

// Adds parsing to `exchange`. Transport and status errors pass through unchanged, and a 2xx reply
// that does not parse becomes an Upstream error too.
std::expected<Json, ToolError> exchange_json(SearchProvider provider, http::Request request,
                                             std::chrono::seconds timeout, std::stop_token stop) {
  auto body = exchange(provider, std::move(request), timeout, stop);
  if (!body) return std::unexpected(std::move(body.error()));
  auto parsed = core::serde::parse_json_value(*body);
  if (!parsed) {
    return std::unexpected(ToolError::upstream_msg(
        fmt::format("{} search answered no valid JSON: {}", provider_label(provider), parsed.error().display())));
  }
  return std::move(*parsed);
}

// Names the variable that has to be set, never a key's value.
ToolError missing_key(SearchProvider provider, const std::string& env_name) {
  return ToolError::upstream_msg(
      fmt::format("{} search selected but {} is not set", provider_label(provider), env_name));
}

}  // namespace

std::vector<SearchHit> parse_ddg_results(std::string_view html, std::size_t max) {
  std::vector<SearchHit> hits;
  std::size_t at = 0;
  while (hits.size() < max) {
    const std::size_t link = html.find("class=\"result__a\"", at);
    if (link == std::string_view::npos) break;
    // The class attribute sits inside the tag, so the nearest "<" before it is where the element
    // begins.
    const std::size_t open = html.rfind('<', link);
    SearchHit hit;
    hit.url = href_of(html, open);
    hit.title = plain_text(element_body(html, open, "</a>"));
    // The snippet belongs to this hit only when it comes before the next one.
    const std::size_t next = html.find("class=\"result__a\"", link + 1);
    // When no further result follows, `next` is npos, which is larger than a real position, so a
    // snippet found after the last link still counts as its own.
    const std::size_t snippet = html.find("class=\"result__snippet\"", link);
    if (snippet != std::string_view::npos && snippet < next) {
      const std::size_t snippet_open = html.rfind('<', snippet);
      const std::size_t name_end = html.find_first_of(" >", snippet_open + 1);
      // The snippet's element name is read from the page, so the closing tag fits whichever
      // element is used: "<a class=..." gives "</a>", "<div class=..." gives "</div>".
      const std::string close = "</" + std::string(html.substr(snippet_open + 1, name_end - snippet_open - 1)) + ">";
      hit.snippet = plain_text(element_body(html, snippet_open, close));
    }
    // A link without a usable href is dropped, and the scan goes on to the next one without
    // counting it against `max`.
    if (!hit.url.empty()) hits.push_back(std::move(hit));
    if (next == std::string_view::npos) break;
    at = next;
  }
  return hits;
}

std::string render_search_results(std::string_view query, const std::vector<SearchHit>& hits) {
  if (hits.empty()) return fmt::format("No results found for '{}'.", query);
  std::string out = fmt::format("Search results for '{}':\n\n", query);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    out += fmt::format("{}. {}\n   URL: {}\n   {}\n\n", i + 1, hits[i].title, hits[i].url, hits[i].snippet);
  }
  return out;
}

std::uint32_t search_result_count(const Json& input) {
  const auto it = input.is_object() ? input.find("max_results") : input.end();
  // A missing, fractional or textual value falls back to the default rather than failing the call.
  if (it == input.end() || !(it->is_number_unsigned() || it->is_number_integer())) return kDefaultSearchResults;
  // Negative numbers must be caught before the unsigned read below, where -3 would wrap to a huge
  // value and come out as the maximum instead of the default.
  if (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() < 0) return kDefaultSearchResults;
  // The minimum is taken in 64 bits, before narrowing: 4294967297 gives 20, while narrowing first
  // would give 1. A count of 0 is kept as 0.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), kMaxSearchResults));
}

ConfiguredWebSearch::ConfiguredWebSearch(types::WebConfig config, SearchEndpoints endpoints)
    : config_(std::move(config)), endpoints_(std::move(endpoints)) {}

// An explicit choice is returned even when its key is missing, so `search` reports the missing key
// instead of quietly asking another provider. Only Auto looks for one that is usable.
SearchProvider ConfiguredWebSearch::chosen_provider() const {
  if (config_.search_provider != SearchProvider::Auto) return config_.search_provider;
  if (provider_key(config_.tavily.api_key_env)) return SearchProvider::Tavily;
  if (provider_key(config_.brave.api_key_env)) return SearchProvider::Brave;
  if (provider_key(config_.jina.api_key_env)) return SearchProvider::Jina;
  if (provider_key(config_.perplexity.api_key_env)) return SearchProvider::Perplexity;
  if (!config_.searxng.url.empty()) return SearchProvider::Searxng;
  return SearchProvider::DuckDuckGo;
}

std::expected<std::string, ToolError> ConfiguredWebSearch::search(std::string_view query, std::uint32_t count,
                                                                  std::stop_token stop) {
  const SearchProvider provider = chosen_provider();
  const std::chrono::seconds timeout(config_.timeout_secs);
  http::Request request;
  request.headers.emplace_back("Accept", "application/json");
  std::vector<SearchHit> hits;
  std::string answer;
  switch (provider) {
    case SearchProvider::Brave: {
      const auto key = provider_key(config_.brave.api_key_env);
      if (!key) return std::unexpected(missing_key(provider, config_.brave.api_key_env));
      // The section's limit can only lower the count: 10 asked with a limit of 5 gives 5. The same
      // number goes into the request and cuts the reply, in case more hits come back than were
      // asked for.
      const std::size_t n = std::min<std::size_t>(count, config_.brave.max_results);
      const std::string n_text = std::to_string(n);
      request.url = with_query(endpoints_.brave, {{"q", query},
                                                  {"count", n_text},
                                                  {"country", config_.brave.country},
                                                  {"search_lang", config_.brave.search_lang},
                                                  {"freshness", config_.brave.freshness}});
      request.headers.emplace_back("X-Subscription-Token", *key);
      auto reply = exchange_json(provider, std::move(request), timeout, stop);
      if (!reply) return std::unexpected(std::move(reply.error()));
      hits = hits_of(member(member(*reply, "web"), "results"), "description", n);
      break;
    }
    case SearchProvider::Tavily: {
      const auto key = provider_key(config_.tavily.api_key_env);
      if (!key) return std::unexpected(missing_key(provider, config_.tavily.api_key_env));
      const std::size_t n = std::min<std::size_t>(count, config_.tavily.max_results);
      request.method = http::Method::Post;
      request.url = endpoints_.tavily;
      request.headers.emplace_back("Content-Type", "application/json");
      request.headers.emplace_back("Authorization", "Bearer " + *key);
      request.body = Json{{"query", std::string(query)},
                          {"search_depth", config_.tavily.search_depth},
                          {"max_results", n},
                          {"include_answer", config_.tavily.include_answer}}
                         .dump();
      auto reply = exchange_json(provider, std::move(request), timeout, stop);
      if (!reply) return std::unexpected(std::move(reply.error()));
      hits = hits_of(member(*reply, "results"), "content", n);
      // Stays empty when the reply holds no answer text, and then no "Answer:" line is written.
      answer = string_at(*reply, "answer");
      break;
    }
    case SearchProvider::Perplexity: {
      const auto key = provider_key(config_.perplexity.api_key_env);
      if (!key) return std::unexpected(missing_key(provider, config_.perplexity.api_key_env));
      request.method = http::Method::Post;
      request.url = endpoints_.perplexity;
      request.headers.emplace_back("Content-Type", "application/json");
      request.headers.emplace_back("Authorization", "Bearer " + *key);
      Json message = Json::object();
      message["role"] = "user";
      message["content"] = std::string(query);
      Json body = Json::object();
      body["model"] = config_.perplexity.model;
      body["messages"] = Json::array({message});
      request.body = body.dump();
      auto reply = exchange_json(provider, std::move(request), timeout, stop);
      if (!reply) return std::unexpected(std::move(reply.error()));
      const Json& choices = member(*reply, "choices");
      if (choices.is_array() && !choices.empty()) answer = string_at(member(choices[0], "message"), "content");
      // The request carries no result count, so the list is cut here.
      hits = hits_of(member(*reply, "search_results"), "snippet", count);
      // Used only when the reply gave no usable search results. A citation is a bare URL, so it
      // doubles as the title and the snippet stays empty.
      if (const Json& citations = member(*reply, "citations"); hits.empty() && citations.is_array()) {
        for (const Json& url : citations) {
          if (hits.size() >= count) break;
          if (url.is_string()) hits.push_back({url.get<std::string>(), url.get<std::string>(), {}});
        }
      }
      break;
    }
    case SearchProvider::Jina: {
      const auto key = provider_key(config_.jina.api_key_env);
      if (!key) return std::unexpected(missing_key(provider, config_.jina.api_key_env));
      const std::size_t n = std::min<std::size_t>(count, config_.jina.max_results);
      const std::string n_text = std::to_string(n);
      request.url = with_query(config_.jina.use_eu_endpoint ? endpoints_.jina_eu : endpoints_.jina,
                               {{"q", query}, {"num", n_text}, {"gl", config_.jina.country}, {"hl", config_.jina.language}});
      request.headers.emplace_back("Authorization", "Bearer " + *key);
      if (config_.jina.no_cache) request.headers.emplace_back("X-No-Cache", "true");
      auto reply = exchange_json(provider, std::move(request), timeout, stop);
      if (!reply) return std::unexpected(std::move(reply.error()));
      hits = hits_of(member(*reply, "data"), "description", n);
      break;
    }
    case SearchProvider::Searxng: {
      if (config_.searxng.url.empty()) {
        return std::unexpected(ToolError::upstream_msg("SearXNG search selected but searxng.url is not configured"));
      }
      std::string base = config_.searxng.url;
      while (base.ends_with('/')) base.pop_back();
      request.url = with_query(base + "/search", {{"q", query}, {"format", "json"}});
      auto reply = exchange_json(provider, std::move(request), timeout, stop);
      if (!reply) return std::unexpected(std::move(reply.error()));
      // Public instances refuse a result limit: the list is cut here.
      hits = hits_of(member(*reply, "results"), "content", count);
      break;
    }
    case SearchProvider::DuckDuckGo:
    case SearchProvider::Auto: {
      // The count is read again by `search_result_count` and so capped at kMaxSearchResults. This
      // path uses kLegacySearchTimeout, not the section's time-out, and returns text already
      // rendered, which is why it leaves without reaching the code after the switch.
      Json input = Json::object();
      input["query"] = std::string(query);
      input["max_results"] = count;
      return tool_web_search_legacy(input, endpoints_.duckduckgo, stop);
    }
  }
  std::string text = render_search_results(query, hits);
  // The answer goes in front of the list even when there are no hits; the "No results found" line
  // then follows it.
  if (!answer.empty()) text = fmt::format("Answer: {}\n\n{}", answer, text);
  return text;
}

std::expected<std::string, ToolError> tool_web_search_legacy(const Json& input, std::string_view base_url,
                                                             std::stop_token stop) {
  const auto query = input.is_object() ? input.find("query") : input.end();
  if (query == input.end() || !query->is_string()) return std::unexpected(ToolError::missing_parameter("query"));
  const std::string& text = query->get_ref<const std::string&>();
  const std::uint32_t count = search_result_count(input);
  core::log::event(core::log::Level::Debug, "Executing web search via DuckDuckGo HTML");
  http::ClientOptions options = http::proxied_client_builder();
  options.user_agent = std::string(kFetchUserAgent);
  options.max_body_bytes = kMaxSearchBodyBytes;
  const http::HttpClient client(options);
  http::Request request;
  std::string base(base_url);
  while (base.ends_with('/')) base.pop_back();
  request.url = with_query(base + "/html/", {{"q", text}});
  request.deadline = std::chrono::steady_clock::now() + kLegacySearchTimeout;
  auto response = client.send(request, stop);
  if (!response) {
    return std::unexpected(ToolError::upstream_msg(fmt::format("Search request failed: {}", response.error().display())));
  }
  gate::add_network_bytes(response->body.size());
  // Checked before parsing, so invalid bytes end in an error rather than in the titles and
  // snippets given to the model.
  if (!core::is_valid_utf8(response->body)) {
    return std::unexpected(ToolError::upstream_msg("Response body is not valid UTF-8: invalid byte sequence"));
  }
  return render_search_results(text, parse_ddg_results(response->body, count));
}

types::ToolResult web_search_dispatch(const std::string& tool_use_id, const Json& input,
                                      const ToolDispatchContext& context) {
  const auto query = input.is_object() ? input.find("query") : input.end();
  // The engine's `search` takes plain text and cannot report a missing parameter, so the check is
  // made here for both paths.
  if (query == input.end() || !query->is_string()) {
    return tool_result_from_error(tool_use_id, ToolError::missing_parameter("query"));
  }
  std::expected<std::string, ToolError> found =
      context.web_search ? context.web_search->search(query->get_ref<const std::string&>(), search_result_count(input),
                                                      context.stop)
                         : tool_web_search_legacy(input, SearchEndpoints{}.duckduckgo, context.stop);
  if (!found) return tool_result_from_error(tool_use_id, std::move(found.error()));
  const FetchSpill spill = spill_limits(tool_use_id, context);
  // A returned stub takes the place of the full text. The text is moved out only after this test,
  // since it is still needed when no stub comes back.
  if (auto stub = workspace::maybe_spill(tool_use_id, *found, spill.threshold, spill.cap, spill.dir)) {
    return tool_result_from_typed(tool_use_id, std::move(*stub));
  }
  return tool_result_from_typed(tool_use_id, std::move(*found));
}

}  // namespace corvexa::runtime::tools::web
