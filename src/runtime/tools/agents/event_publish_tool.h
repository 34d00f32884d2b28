#pragma once

// The "event_publish" tool: an agent announces a custom event that the
// kernel's triggers and the bus's subscribers see. Stateless; any thread.

#include "core/json.h"
#include "runtime/tools/tool_error.h"

namespace corvexa::runtime::handle {
class RadurControl;
}

namespace corvexa::runtime::tools::agents {

// The longest "event_type" accepted, in bytes.
inline constexpr std::size_t kMaxEventTypeBytes = 256;

// "event_type" (required, not blank, at most kMaxEventTypeBytes) and
// "payload" (any JSON value; null when absent). "Event '{type}' published."
ToolOutcome tool_event_publish(const Json& input, handle::RadurControl* kernel);

}  // namespace corvexa::runtime::tools::agents
