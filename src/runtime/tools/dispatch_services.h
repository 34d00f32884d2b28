#pragma once

// Which built-in tools a dispatch can run, by the services its caller lends:
// the question a tool offer asks so that it holds only tools a call can
// reach. Small on purpose; the dispatch itself is runtime/tools/
// builtin_dispatch.h.

#include <cstdint>
#include <string_view>

namespace corvexa::runtime::tools {

// What a handler cannot run without, besides its arguments.
enum class DispatchNeed : std::uint8_t { Nothing, Kernel, Processes };

// The services the caller of a dispatch lends every call of its turns.
struct DispatchServices {
  bool kernel = false;           // a kernel handle (agents, agent types)
  bool process_manager = false;  // background processes
};


}  // namespace corvexa::runtime::tools
