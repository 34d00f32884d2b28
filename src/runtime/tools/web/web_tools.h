#pragma once

// "web_fetch": one GET of a URL the model names, answered as the status line
// and the body text. The URL must pass the address guard (core/http/ssrf.h)
// and the connection goes only to the addresses it checked; redirects are
// answered as they are, never followed (a redirect to a private address is
// then only text). The body is read up to kMaxFetchBodyBytes, must be UTF-8,
// and is spilled to an artifact or cut at kMaxFetchTextBytes before it goes
// back to the model. Before any of that the dispatch refuses a URL, body or
// header that would carry a secret out (the taint checks).
//
// Blocking: resolves the host and waits for the response, at most
// kFetchTimeout, less when the call's stop fires. Any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "core/json.h"
#include "runtime/tools/tool_dispatch_context.h"
#include "runtime/tools/tool_error.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::tools::web {

inline constexpr std::size_t kMaxFetchBodyBytes = 10'485'760;
inline constexpr std::size_t kMaxFetchTextBytes = 50'000;
inline constexpr std::chrono::seconds kFetchTimeout{30};
inline constexpr std::string_view kFetchUserAgent = "Mozilla/5.0 (compatible; corvexa/2026.11.18)";

// Where a fetched body too long for the model goes.
struct FetchSpill {
  std::string tool_use_id;
  std::uint64_t threshold = 0;
  std::uint64_t cap = 0;
  std::filesystem::path dir;
};

// The taint refusal ("Taint violation: ...", status denied) of a call that
// would carry a secret out in its URL, its text "body" or a text header
// value of its "headers" object; nothing when all pass.
std::optional<types::ToolResult> outbound_taint_refusal(const std::string& tool_use_id, std::string_view url,
                                                       const Json& input);

// The spill limits of a call: the cap is the context's max_artifact_bytes
// (kDefaultMaxArtifactBytes when 0), the threshold its spill_threshold_bytes
// (kDefaultSpillThresholdBytes when 0) lowered to the cap.
FetchSpill spill_limits(const std::string& tool_use_id, const ToolDispatchContext& context);

// The fetch itself, once the dispatch's checks passed. `allowed_hosts` are
// the operator's exemptions from the address guard.
std::expected<std::string, ToolError> tool_web_fetch_legacy(const Json& input, const FetchSpill& spill,
                                                           std::span<const std::string> allowed_hosts,
                                                           std::stop_token stop);

// The "web_fetch" handler of the dispatch: the input checks, the taint
// checks of the URL, a text body and text headers, then the fetch.
types::ToolResult web_fetch_dispatch(const std::string& tool_use_id, const Json& input,
                                     const ToolDispatchContext& context);

}  // namespace corvexa::runtime::tools::web
