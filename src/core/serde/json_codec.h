#pragma once

// The codec of Json fields (any JSON value) and of Json catch-all maps.

#include "core/json.h"
#include "core/serde/codec.h"
#include "core/serde/json_value.h"

namespace corvexa::core::serde {

template <>
struct Codec<Json> {
  static bool read(const Value& v, Json& out, ReadContext& ctx) { return detail::read_json_value(v, out, ctx); }
  static void write(const Json& v, Sink& sink) { write_json_value(v, sink); }
};

// A JSON object collecting the keys a record does not declare.
template <>
struct CatchAll<Json> {
  static bool insert(Json& m, std::string& key, const Value& v, ReadContext& ctx) {
    Json value;
    if (!detail::read_json_value(v, value, ctx)) return false;
    if (!m.is_object()) m = Json::object();
    m[std::move(key)] = std::move(value);
    return true;
  }
  static std::size_t size(const Json& m) { return m.is_object() ? m.size() : 0; }
  static void write_entries(const Json& m, Sink& sink) {
    if (!m.is_object()) return;
    for (const auto& [k, v] : m.items()) {
      sink.string(k);
      write_json_value(v, sink);
    }
  }
};

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
