#pragma once

// What the program knows about its own build: fixed when it was compiled.

#include <string_view>

namespace corvexa::api::routes::system {

inline constexpr std::string_view kProgramName = "corvexa";
inline constexpr std::string_view kTargetPlatform = "linux";
#if defined(__x86_64__)
inline constexpr std::string_view kTargetArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kTargetArch = "aarch64";
#else
inline constexpr std::string_view kTargetArch = "unknown";
#endif

// The short hash of the source revision built, and that revision's commit
// date (YYYY-MM-DD); "unknown" when the build had no repository to ask.
std::string_view git_sha();
std::string_view build_date();
// The compiler that built the program, as it names itself.
std::string_view compiler_version();

}  // namespace corvexa::api::routes::system
