#pragma once

// Which built-in tools a dispatch can run, by the services its caller lends:
// the question a tool offer asks so that it holds only tools a call can
// reach. Small on purpose; the dispatch itself is runtime/tools/
// builtin_dispatch.h.

#include <cstdint>
#include <string_view>

namespace corvexa::runtime {

// What a handler cannot run without, besides its arguments.
enum class DispatchNeed : std::uint8_t { Nothing, Kernel, Processes };

// The services the caller of a dispatch lends every call of its turns.
struct DispatchServices {
  bool kernel = false;           // a kernel handle (agents, agent types)
  bool process_manager = false;  // background processes
};

// Whether a call of the built-in `name` (exact, already normalised) runs in
// this build when the dispatch is lent `services`: a handler for it exists
// and what the handler needs is lent. False for the names that only answer
// "unavailable" or "not found" here (memory, wiki, browser, MCP and skill
// tools until their handlers and stores run), so an offer filtered by it
// holds only tools a call can reach. Constant table; any thread.
bool builtin_tool_dispatches(std::string_view name, const DispatchServices& services);

}  // namespace corvexa::runtime
