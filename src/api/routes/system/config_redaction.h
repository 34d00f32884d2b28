#pragma once

// The running configuration as the configuration read route shows it: a
// hand-picked selection of settings in a fixed order, every secret replaced
// by a marker and every address that may carry credentials masked. The masks
// are shared with the write route, which recognises a masked address sent
// back unchanged by producing the same mask from the stored value. Pure; any
// thread.

#include <map>
#include <string>
#include <string_view>

#include "core/json.h"
#include "types/config/kernel_config.h"

namespace corvexa::api::routes::system {

// The marker of a secret that is set, and of one that is not.
inline constexpr std::string_view kSecretSetMarker = "***";
inline constexpr std::string_view kSecretUnsetMarker = "not set";

// The address with its whole user-info part (before the last '@' of the
// authority that follows the first "://") replaced by "***"; any other
// text comes back unchanged.
std::string redact_url_credentials(std::string_view url);
// redact_url_credentials, then everything from the first '?' (or, without
// one, the first '#') replaced by "?***" (or "#***").
std::string redact_url_secrets(std::string_view url);
// Each address of the map through redact_url_credentials, names unchanged.
std::map<std::string, std::string> redact_url_map_credentials(const std::map<std::string, std::string>& urls);

// True when a search provider is usable: a non-blank SearXNG address, or a
// non-blank value in the environment variable named by the Tavily, Brave,
// Jina or Perplexity block's `api_key_env`, read afresh on every call.
bool is_web_search_configured(const types::WebConfig& web);
// The "web" block of the document: every setting of the section plus the
// derived "search_available" flag; variable names only, never key values.
Json redacted_web(const types::WebConfig& web);

// The whole document, from one configuration snapshot and the kernel's live
// budget settings (shown under "budget" in place of the file's section).
// Cannot fail: a section whose form cannot be produced gets a fixed value.
Json redacted_config_json(const types::KernelConfig& config, const Json& budget);

}  // namespace corvexa::api::routes::system
