/*
 * Builds the JSON data for the start and end of an agent's turn and passes a named event with its
 * data to the external hooks. The two builders touch no kernel state; firing first maps the
 * event's text to a kind.
 */
#include "kernel/send/turn_hook_events.h"

#include "kernel/events/external_hooks.h"
#include "core/text_cut.h"

namespace corvexa::kernel {

Json radur_start_hook_data(const types::RadurId& radur, std::string_view name, const types::SessionId& session,
                           std::string_view message) {
  return Json{{"radur_id", radur.to_string()},
              {"radur_name", std::string(name)},
              {"session_id", session.to_string()},
              {"message_preview", std::string(core::prefix_chars(message, kHookMessagePreviewChars))}};
}

Json radur_end_hook_data(const types::RadurId& radur, std::string_view name, const types::SessionId& session,
                         std::chrono::milliseconds latency, const std::optional<llm::TokenUsage>& usage) {
  Json data{{"radur_id", radur.to_string()},
            {"radur_name", std::string(name)},
            {"session_id", session.to_string()},
            {"latency_ms", latency.count()},
            {"success", usage.has_value()}};
  // A turn without usage leaves both token keys out instead of reporting zeros, in step with
  // "success" being false.
  if (usage) {
    data["input_tokens"] = usage->input_tokens;
    data["output_tokens"] = usage->output_tokens;
  }
  return data;
}

void fire_radur_hook(CorvexaKernel& kernel, std::string_view event, const Json& data) {
  // An event text that maps to no kind is dropped without a log line or an error.
  if (const auto kind = hook_event_from_text(event)) fire_external_hook(kernel, *kind, data);
}

}  // namespace corvexa::kernel
