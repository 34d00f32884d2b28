/*
 * Turns a driver's notes into debug log events; an entry without a value was never asked for, so
 * it is passed over in silence.
 */
#include "llm/sampling.h"

#include "core/log.h"

namespace corvexa::llm {

void log_dropped(std::string_view provider, std::string_view model, std::span<const SamplingNote> params) {
  for (const auto& [name, value] : params) {
    if (!value) continue;
    core::log::event(core::log::Level::Debug, "sampling parameter not accepted by this provider/model; not sent",
                     {{"provider", provider}, {"model", model}, {"param", name}, {"value", *value}});
  }
}

}  // namespace corvexa::llm
