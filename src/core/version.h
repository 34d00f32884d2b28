#pragma once

#include <string_view>

namespace corvexa::core {

// The system's own release version text: the version label a new agent
// manifest carries, and what the program reports about itself.
inline constexpr std::string_view kReleaseVersion = "2026.11.18";

}  // namespace corvexa::core
