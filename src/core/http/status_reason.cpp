/*
 * Maps an HTTP status code to its reason phrase by a linear search of a fixed table, with an empty
 * view for codes the table does not list.
 */
#include "core/http/status_reason.h"

#include <algorithm>
#include <array>
#include <utility>

namespace corvexa::core::http {
namespace {

using Reason = std::pair<int, std::string_view>;
// The size must change along with the list: with fewer entries than 27 the rest would be filled
// with status 0 and an empty phrase.
constexpr std::array<Reason, 27> kReasonPhrases{{
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {413, "Payload Too Large"},
    {422, "Unprocessable Entity"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {511, "Network Authentication Required"},
}};

}  // namespace

std::string_view status_reason(int status) {
  const auto it = std::ranges::find(kReasonPhrases, status, &Reason::first);
  // The phrases are string literals, so the returned view stays valid for the whole run.
  return it == kReasonPhrases.end() ? std::string_view() : it->second;
}

}  // namespace corvexa::core::http
