#include "llm/trace_headers.h"

#include <algorithm>
#include <cctype>

#include "core/log.h"
#include "core/text.h"

namespace corvexa::llm {

namespace {

using core::log::Level;

constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
constexpr std::string_view kNameError = "invalid HTTP header name";
constexpr std::string_view kValueError = "failed to parse header value";

}  // namespace

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x80 && std::isalnum(b) != 0) || kTokenSymbols.find(c) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

core::http::Headers build_trace_header_map(const std::vector<std::pair<std::string, std::string>>& extra,
                                           const CompletionRequest& request, bool emit) {
  core::http::Headers headers;
  for (const auto& [name, value] : extra) {
    const bool name_ok = is_header_name(name);
    const bool value_ok = is_header_value(value);
    if (name_ok && value_ok) {
      headers.emplace_back(core::ascii_lower(name), value);
      continue;
    }
    // The value is never logged: it may hold a credential.
    if (name_ok) {
      core::log::event(Level::Warn, "extra header has invalid name or value; skipping",
                       {{"invalid_header_value", true}, {"name", name}, {"value_error", kValueError}});
    } else if (value_ok) {
      core::log::event(Level::Warn, "extra header has invalid name or value; skipping",
                       {{"invalid_header_value", true}, {"name", name}, {"name_error", kNameError}});
    } else {
      core::log::event(Level::Warn, "extra header has invalid name or value; skipping",
                       {{"invalid_header_value", true}, {"name", name}, {"name_error", kNameError},
                        {"value_error", kValueError}});
    }
  }
  if (emit) {
    insert_trace_header(headers, kAgentIdHeader, request.radur_id);
    insert_trace_header(headers, kSessionIdHeader, request.session_id);
    insert_trace_header(headers, kStepIdHeader, request.step_id);
  }
  return headers;
}

void insert_trace_header(core::http::Headers& headers, std::string_view name,
                         const std::optional<std::string>& value) {
  if (!value || value->empty()) return;
  if (!is_header_value(*value)) {
    core::log::event(Level::Warn,
                     "trace header value rejected as an HTTP header value (likely CR, LF, NUL or non-visible "
                     "bytes); header skipped, request continues",
                     {{"invalid_header_value", true}, {"name", name}, {"error", kValueError}});
    return;
  }
  std::erase_if(headers, [&](const auto& header) { return core::ascii_iequals(header.first, name); });
  headers.emplace_back(std::string(name), *value);
}

}  // namespace corvexa::llm
