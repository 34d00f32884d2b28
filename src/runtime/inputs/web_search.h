#pragma once

// The web search service as an agent turn sees it. The service itself (its
// providers, result layout, external-content wrapping and cache) belongs to
// the browser and web tools; a turn only asks it for results.

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "runtime/tools/tool_error.h"

namespace corvexa::runtime::inputs {

// Opening of the closing line of the service's external-content wrapper,
// which is followed by "EXTCONTENT_", hexadecimal digits and ">>>".
inline constexpr std::string_view kExternalContentCloseOpening = "<<</";
inline constexpr std::string_view kExternalContentMarkerWord = "EXTCONTENT_";

// Searches the web. Implementations are shared between turns and must be
// safe for concurrent use; a search that waits ends when `stop` fires.
class WebSearchEngine {
 public:
  virtual ~WebSearchEngine() = default;
  // Up to `count` results for `query`, as one text.
  virtual std::expected<std::string, tools::ToolError> search(std::string_view query, std::uint32_t count,
                                                       std::stop_token stop) = 0;
};

}  // namespace corvexa::runtime::inputs
