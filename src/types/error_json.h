#pragma once

// The conversion of the JSON library's errors into CorvexaError. Kept apart from
// "types/error.h" so that only code that handles JSON pays for its header.

#include "types/error.h"

#include <nlohmann/json.hpp>

namespace corvexa::types {

// A JSON error (parse, type, out-of-range, ...) converts to a Serialization
// error whose message is its what() text and whose source is the error.
template <class E>
  requires std::derived_from<E, nlohmann::json::exception>
struct ConvertsToSerialization<E> : std::true_type {};

}  // namespace corvexa::types
