#pragma once

// A proactive agent is woken by event triggers: its schedule's conditions
// are parsed into trigger patterns and registered with the trigger engine
// when its background work starts. Blocking (the engine persists to disk).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/events/trigger.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

class TriggerEngine;

// One condition of a proactive schedule: "all" (any letter case), "event:"
// and an event name, or "memory:" and a key pattern. None (with a warning
// naming it) for anything else.
std::optional<TriggerPattern> parse_condition(std::string_view condition);

// Registers one trigger per parsable condition that the agent does not
// already have, each firing a prompt that names the condition and the agent;
// conditions over the per-agent cap are skipped with a warning. Persists the
// engine when anything was registered. The number registered.
std::size_t register_proactive_triggers(TriggerEngine& engine, const types::RadurId& radur, std::string_view name,
                                        const std::vector<std::string>& conditions);

}  // namespace corvexa::kernel
