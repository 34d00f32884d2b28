#pragma once

// The probe of a provider's model listing: one bounded GET of its list of
// models (an Ollama server's tags, or an OpenAI-style "/models"), which tells
// whether the server answers and which models it serves. The local provider
// probe of the background tasks runs it for every local server of the
// catalogue; it changes nothing itself.
//
// Threading: the functions hold no state; the client may be shared.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/http_client.h"
#include "runtime/catalog/model_metadata.h"

namespace corvexa::kernel::background {

// The whole of one request to a server on this machine, and to any other.
inline constexpr std::chrono::seconds kProbeLoopbackTimeout{2};
inline constexpr std::chrono::seconds kProbeTimeout{8};
inline constexpr std::chrono::seconds kProbeConnectTimeout{3};
// A listing larger than this is refused (a local server lists a few dozen).
inline constexpr std::size_t kMaxProbeBodyBytes = 4 * 1024 * 1024;
// Model ids taken from one listing at most; the rest are ignored.
inline constexpr std::size_t kMaxProbedModels = 4096;

struct ProbeResult {
  bool reachable = false;
  std::optional<std::string> error_message;  // set when not reachable
  std::vector<std::string> models;           // ids as the server wrote them
  // One record per listed model, in listing order: what the server said of
  // it (an Ollama entry's details and capabilities, an OpenAI-style entry's
  // limits and flags, a LiteLLM proxy's declared limits and prices).
  std::vector<runtime::catalog::DiscoveredModelInfo> discovered_model_info;
  std::uint64_t latency_ms = 0;
};

// The URL without the slashes it ends with, so that a path can be appended.
std::string without_trailing_slashes(std::string_view url);

// Whether the base URL names this machine ("localhost", "127.0.0.1", "::1");
// a text that is no URL counts as local too (it only shortens the wait).
bool is_loopback_base_url(std::string_view base_url);

// The options of the client the probes share: a 3 s connect time-out, 8 s
// in all, proxies as configured.
core::http::ClientOptions probe_client_options();

// Blocking: asks the provider for its models. "ollama" (any letter case) is
// asked for "/api/tags" under its base URL with any "/v1" suffix removed,
// then for "<base>/models"; a provider whose wire format is Anthropic's for
// "/v1/models" (a 401, 403 or 404 answer counts as reachable with no model);
// every other one for "/models". A provider outside the built-in provider
// table that answers an OpenAI-style list is then asked for "<base>/model/info"
// (a LiteLLM proxy's declared limits and prices); that request failing changes
// nothing. A non-blank key goes with the request
// (never into a log line). Never fails: an unreachable server, a status
// outside 2xx or a body that is not such a listing is reported in the
// result ("HTTP 404 Not Found", "Invalid JSON: ...", "response did not
// contain a `data` array", the transport's text).
ProbeResult probe_provider(const core::http::HttpClient& client, std::string_view provider,
                           std::string_view base_url, const std::optional<std::string>& key,
                           std::stop_token stop = {});

}  // namespace corvexa::kernel::background
