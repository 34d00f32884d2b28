#pragma once
// A debug note for each sampling parameter a request asked for that a driver
// leaves out of the request body, because the provider or model does not
// accept it. Any thread.

#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace corvexa::llm {

// One parameter: its name and the value the request set (none when it set
// none; integer parameters widened to double).
using SamplingNote = std::pair<std::string_view, std::optional<double>>;

// Logs "sampling parameter not accepted by this provider/model; not sent" at
// debug level for each entry that has a value, in order.
void log_dropped(std::string_view provider, std::string_view model, std::span<const SamplingNote> params);

}  // namespace corvexa::llm
