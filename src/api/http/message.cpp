/*
 * Implements the lookups on headers and route parameters, and the builder for plain responses.
 * Headers are a linear list, so repeated names keep their order. The getters return views into the
 * stored strings, valid only until those are changed or destroyed.
 */
#include "api/http/message.h"

#include <algorithm>

#include "core/text.h"

namespace corvexa::api {

bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (core::ascii_iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [key, value] : fields_) {
    if (core::ascii_iequals(key, name)) out.emplace_back(value);
  }
  return out;
}

// A replaced field moves to the end of the list. `name` and `value` must not view a field being
// replaced, because remove() destroys it before add() copies them.
void Headers::set(std::string_view name, std::string_view value) {
  remove(name);
  add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [name](const auto& field) { return core::ascii_iequals(field.first, name); });
}

// Unlike header names, parameter names must match in case.
std::optional<std::string_view> HttpRequest::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

HttpResponse make_response(unsigned status, std::string body, std::string_view content_type) {
  HttpResponse response;
  response.status = status;
  response.headers.set("content-type", content_type);
  response.body = std::move(body);
  return response;
}

}  // namespace corvexa::api
