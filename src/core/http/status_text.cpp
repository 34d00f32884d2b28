/*
 * Formats a status code for error texts by a linear search of a small constant table, so 404 gives
 * "404 Not Found".
 */
#include "core/http/status_text.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace corvexa::core::http {

std::string status_with_reason(int status) {
  static constexpr std::pair<int, std::string_view> kReasons[] = {
      {400, "Bad Request"},           {401, "Unauthorized"},       {402, "Payment Required"},
      {403, "Forbidden"},             {404, "Not Found"},          {408, "Request Timeout"},
      {409, "Conflict"},              {413, "Payload Too Large"},  {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},     {500, "Internal Server Error"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"},   {504, "Gateway Timeout"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return fmt::format("{} {}", code, reason);
  }
  // A code outside the table is not an error: 418 comes back as "418", and so does any other
  // number, in plain decimal.
  return std::to_string(status);
}

}  // namespace corvexa::core::http
