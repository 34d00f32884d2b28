#pragma once

#include <string>

#include <fmt/format.h>

#include "core/serde/value.h"
#include "core/toml/format.h"

namespace corvexa::testing {

// A compact text of a value tree for comparisons in tests: maps {k: v},
// arrays [v], negative integers and floats marked (-1i, 1.5f), date-times
// dt(...), strings in double quotes with \" \\ and \xHH for control bytes.
inline std::string dump(const serde::Value& v) {
  switch (v.kind()) {
    case serde::Kind::Null: return "null";
    case serde::Kind::Bool: return v.as_bool() ? "true" : "false";
    case serde::Kind::UInt: return fmt::format("{}", v.as_uint());
    case serde::Kind::Int: return fmt::format("{}i", v.as_int());
    case serde::Kind::Float: return core::toml::format_float(v.as_float()) + "f";
    case serde::Kind::String:
    case serde::Kind::Binary: {
      std::string out = "\"";
      for (char c : v.as_string()) {
        if (c == '"' || c == '\\') out += fmt::format("\\{}", c);
        else if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\x{:02X}", static_cast<int>(c));
        else out += c;
      }
      return out + "\"";
    }
    case serde::Kind::Datetime: return "dt(" + v.as_string() + ")";
    case serde::Kind::WideInt: return v.as_string() + "w";
    case serde::Kind::Array: {
      std::string out = "[";
      for (const auto& e : v.as_array()) out += (out.size() > 1 ? ", " : "") + dump(e);
      return out + "]";
    }
    case serde::Kind::Map: {
      std::string out = "{";
      for (const auto& [k, e] : v.as_map()) out += (out.size() > 1 ? ", " : "") + dump(k) + ": " + dump(e);
      return out + "}";
    }
  }
  return "?";
}

}  // namespace corvexa::testing
