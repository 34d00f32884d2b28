#include <fmt/format.h>

#include <cstdint>

#include "runtime/tools/builtin/builtin_tool_context.h"

namespace corvexa::runtime::tools::builtin {

std::expected<std::string, std::string> required_string(const Json& input, std::string_view key) {
  const auto it = input.is_object() ? input.find(key) : input.end();
  if (!input.is_object() || it == input.end() || !it->is_string()) {
    return std::unexpected(fmt::format("Missing '{}' parameter", key));
  }
  return it->get<std::string>();
}

std::expected<std::size_t, std::string> optional_count(const Json& input, std::string_view key, std::size_t fallback) {
  const auto it = input.is_object() ? input.find(key) : input.end();
  if (!input.is_object() || it == input.end() || it->is_null()) return fallback;
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0) {
    return std::unexpected(fmt::format("'{}' must be a non-negative integer", key));
  }
  return it->get<std::size_t>();
}

}  // namespace corvexa::runtime::tools::builtin
