#pragma once

// The program's JSON value type. Objects keep their members in insertion
// order, so key order survives a write and a read back. This header pulls in
// nlohmann/json.hpp: include it only where a JSON value is held or built.

#include <nlohmann/json.hpp>

namespace corvexa {

using Json = nlohmann::ordered_json;

// Equality of JSON values as the records compare them: objects are equal when
// they hold the same members whatever their order; integers compare by value
// whatever their sign representation, but an integer never equals a float.
bool json_equal(const Json& a, const Json& b);

// `json` as JSON text (`indent` as nlohmann's dump takes it: -1 for compact).
// Never throws: a string that is not valid UTF-8 is written with U+FFFD in
// place of each bad byte. Use it for every text the program sends or stores.
std::string dump_json(const Json& json, int indent = -1);

}  // namespace corvexa
