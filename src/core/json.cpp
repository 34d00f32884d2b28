/*
 * Compares JSON values recursively and writes them as text. Integers are settled first, then types
 * must match, then objects and arrays are walked member by member.
 */
#include "core/json.h"

namespace corvexa {
namespace {

bool is_integer(const Json& j) { return j.is_number_integer(); }  // signed or unsigned

}  // namespace

bool json_equal(const Json& a, const Json& b) {
  if (is_integer(a) && is_integer(b)) {
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
      // The sign test must precede the cast: -1 cast to uint64 becomes 18446744073709551615 and
      // would equal that unsigned value.
      const Json& s = a.is_number_unsigned() ? b : a;
      const Json& u = a.is_number_unsigned() ? a : b;
      return s.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
    }
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // With equal sizes, finding each key of `a` in `b` leaves no room for an extra one in `b`.
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      const auto it = b.find(key);
      if (it == b.end() || !json_equal(value, *it)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_equal(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

std::string dump_json(const Json& json, int indent) {
  return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvexa
