/*
 * Turns the text conditions of a proactive schedule into trigger patterns and registers them for
 * one agent. Each condition is parsed, checked against the patterns the engine already has for
 * that agent, then registered; one that fails a step is passed over and the loop goes on. The
 * engine is persisted once after the loop, and only when something was added, so a start that adds
 * nothing writes nothing.
 */
#include "kernel/background/proactive_triggers.h"

#include "core/log.h"
#include "core/text.h"
#include "kernel/events/trigger_engine.h"

namespace corvexa::kernel {

using Level = core::log::Level;
using Kind = TriggerPattern::Kind;

std::optional<TriggerPattern> parse_condition(std::string_view condition) {
  const std::string trimmed(core::trim_white_space(condition));
  // Only "all" is matched without regard to case; the prefixes below are case-sensitive, so
  // "Event:system" ends in the last warning.
  if (core::to_lower(trimmed) == "all") return TriggerPattern{Kind::All, {}, std::nullopt};
  if (trimmed.starts_with("event:")) {
    // The 6 is the length of "event:". The name is trimmed and lowered, so "event: System" is read
    // as "system".
    const std::string name = core::to_lower(core::trim_white_space(std::string_view(trimmed).substr(6)));
    if (name == "system") return TriggerPattern{Kind::System, {}, std::nullopt};
    if (name == "lifecycle") return TriggerPattern{Kind::Lifecycle, {}, std::nullopt};
    if (name == "radur_spawned") return TriggerPattern{Kind::RadurSpawned, "*", std::nullopt};
    if (name == "radur_terminated") return TriggerPattern{Kind::RadurTerminated, {}, std::nullopt};
    if (name == "memory_update") return TriggerPattern{Kind::MemoryUpdate, {}, std::nullopt};
    core::log::event(Level::Warn, "Unknown event condition: " + name, {{"condition", trimmed}});
    return std::nullopt;
  }
  if (trimmed.starts_with("memory:")) {
    // The key keeps its letter case, unlike an event name: "memory: Notes.*" yields "Notes.*".
    return TriggerPattern{Kind::MemoryKeyPattern, std::string(core::trim_white_space(std::string_view(trimmed).substr(7))),
                          std::nullopt};
  }
  core::log::event(Level::Warn, "Unrecognized proactive condition format", {{"condition", trimmed}});
  return std::nullopt;
}

std::size_t register_proactive_triggers(TriggerEngine& engine, const types::RadurId& radur, std::string_view name,
                                        const std::vector<std::string>& conditions) {
  std::size_t registered = 0;
  for (const std::string& condition : conditions) {
    auto pattern = parse_condition(condition);
    // A repeated start adds nothing: the agent already has the pattern.
    if (!pattern || engine.radur_has_pattern(radur, *pattern)) continue;
    TriggerSpec spec;
    // Moved only now, because the duplicate check above still needed the pattern.
    spec.pattern = std::move(*pattern);
    // "{{event}}" stays as written: the engine fills it in when the trigger fires.
    spec.prompt_template = "[PROACTIVE ALERT] Condition '" + condition +
                           "' matched: {{event}}. Review and take appropriate action. Radur: " + std::string(name);
    auto id = engine.register_trigger(radur, std::move(spec));
    if (!id) {
      core::log::event(Level::Warn, "Proactive trigger registration skipped \u2014 per-agent cap exceeded",
                       {{"radur", std::string(name)}, {"id", radur.to_string()}, {"error", id.error().display()}});
      continue;
    }
    ++registered;
  }
  if (registered == 0) return 0;
  // A failed write is only logged: the registrations are not undone, and the count returned stays
  // the same.
  if (auto persisted = engine.persist(); !persisted) {
    core::log::event(Level::Warn, "Failed to persist proactive triggers: " + persisted.error().display(),
                     {{"radur", std::string(name)}, {"id", radur.to_string()}});
  } else {
    core::log::event(Level::Info, "Registered proactive triggers", {{"radur", std::string(name)}, {"id", radur.to_string()}});
  }
  return registered;
}

}  // namespace corvexa::kernel
