#include "api/routes/system/build_info.h"

// The build passes the revision to this file alone (src/api/CMakeLists.txt),
// so a new commit recompiles one small translation unit.
#ifndef CORVEXA_GIT_SHA
#define CORVEXA_GIT_SHA "unknown"
#endif
#ifndef CORVEXA_BUILD_DATE
#define CORVEXA_BUILD_DATE "unknown"
#endif

namespace corvexa::api::routes::system {

std::string_view git_sha() { return CORVEXA_GIT_SHA; }
std::string_view build_date() { return CORVEXA_BUILD_DATE; }

std::string_view compiler_version() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "g++ " __VERSION__;
#else
  return "unknown";
#endif
}

}  // namespace corvexa::api::routes::system
