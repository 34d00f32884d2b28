/*
 * Converts cost tier names and float values for profiles through the serde layer.
 */
#include "types/model/model_profile.h"

#include "core/serde/codec.h"
#include "core/serde/sink.h"

namespace corvexa::types {

std::optional<CostTier> parse_cost_tier(std::string_view text) { return serde::from_name<CostTier>(text); }

// Every float is exactly representable as a double, so the cast loses nothing.
void write_f32_widened(const float& value, serde::Sink& sink) { sink.floating(static_cast<double>(value), false); }

}  // namespace corvexa::types
