#pragma once

// The check of a provider API key against the provider itself: one
// authenticated GET of its model list (of its key-information endpoint for
// OpenRouter), whose status says whether the key is accepted and whose body
// names the models the key reaches. The kernel's key validation at start
// turns the outcome into the provider's credential state.
//
// Threading: plain functions; the client may be shared.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/http_client.h"
#include "core/serde/value.h"

namespace corvexa::kernel::background {

struct KeyProbeOutcome {
  // True: the provider accepted the key (2xx, or 429: a key that is rate
  // limited is a key it knows); false: it refused it (401, 403); none: the
  // answer settles nothing (another status, no answer at all).
  std::optional<bool> valid;
  std::vector<std::string> model_ids;  // as the provider listed them
  bool models_listed = false;          // a list was read, even an empty one
};

// The model ids of a models-list body: the string "id" of each object in
// its "data" array; else, from its "models" array, each object's string
// "name" (or, without a "name", its string "id") with a leading "models/"
// removed. None for a body that is no object or holds neither array.
std::optional<std::vector<std::string>> extract_available_model_ids(const core::serde::Value& body);

// Blocking: asks `provider` at `base_url` (trailing "/" ignored) whether it
// takes `key`, sent unchanged. OpenRouter (any letter case) is asked for
// "/key" with a bearer key and lists no models here; Anthropic gets the key
// in "x-api-key" beside "anthropic-version", Gemini in "x-goog-api-key",
// every other provider as a bearer key, each asked for "/models". Never
// fails; the key reaches no log line.
KeyProbeOutcome probe_api_key(const core::http::HttpClient& client, std::string_view provider,
                              std::string_view base_url, const std::string& key, std::stop_token stop = {});

}  // namespace corvexa::kernel::background
