#include "runtime/mcp/http_compat.h"

#include <algorithm>

#include "core/env.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/utf8.h"
#include "runtime/mcp/mcp_connection.h"
#include "runtime/mcp/oauth_metadata.h"

namespace corvexa::runtime::mcp {
namespace {

using Level = core::log::Level;

bool blank(std::string_view text) { return core::trim_white_space(text).empty(); }
bool blank_or_absent(const std::optional<std::string>& text) { return !text || blank(std::string_view(*text)); }

std::string_view trim_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

core::http::Method method_of(types::HttpCompatMethod method) {
  switch (method) {
    case types::HttpCompatMethod::Get: return core::http::Method::Get;
    case types::HttpCompatMethod::Post: return core::http::Method::Post;
    case types::HttpCompatMethod::Put: return core::http::Method::Put;
    case types::HttpCompatMethod::Patch: return core::http::Method::Patch;
    case types::HttpCompatMethod::Delete: return core::http::Method::Delete;
  }
  return core::http::Method::Post;
}

// A scalar argument as it goes into a path or a query: a string as its
// text, anything else as compact JSON.
std::string argument_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : dump_json(value);
}

bool valid_header(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  const bool token = std::ranges::all_of(name, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
  return token && std::ranges::none_of(value, [](char c) { return c == '\r' || c == '\n' || c == '\0' || c == '\x7f'; });
}

}  // namespace

std::expected<void, std::string> validate_http_compat_config(const types::McpTransportEntry::HttpCompat& backend) {
  if (blank(backend.base_url)) return std::unexpected(std::string("HTTP compatibility transport requires non-empty base_url"));
  if (backend.tools.empty()) return std::unexpected(std::string("HTTP compatibility transport requires at least one tool"));
  for (const auto& header : backend.headers) {
    if (blank(header.name)) return std::unexpected(std::string("HTTP compatibility headers must have non-empty names"));
    if (blank_or_absent(header.value) && blank_or_absent(header.value_env)) {
      return std::unexpected("HTTP compatibility header '" + header.name + "' must define either 'value' or 'value_env'");
    }
  }
  for (const auto& tool : backend.tools) {
    if (blank(tool.name)) return std::unexpected(std::string("HTTP compatibility tools must have non-empty names"));
    if (blank(tool.path)) return std::unexpected("HTTP compatibility tool '" + tool.name + "' must have a non-empty path");
  }
  return {};
}

std::vector<HttpCompatTool> http_compat_tools(const types::McpTransportEntry::HttpCompat& backend) {
  std::vector<HttpCompatTool> out;
  out.reserve(backend.tools.size());
  for (const auto& tool : backend.tools) {
    Json schema = core::serde::value_to_json(tool.input_schema);
    if (!schema.is_object()) schema = Json{{"type", "object"}};
    out.push_back({tool.name, blank(tool.description) ? "HTTP compatibility tool " + tool.name : tool.description,
                   std::move(schema)});
  }
  return out;
}

void probe_http_compat_backend(core::http::HttpClient& client, std::string_view base_url) {
  core::http::Request request;
  request.url = std::string(trim_trailing_slashes(base_url));
  request.deadline = std::chrono::steady_clock::now() + kHttpCompatProbeLimit;
  request.max_body_bytes = core::http::kMaxErrorBodyBytes;
  auto response = client.send(request, {});
  if (response) {
    core::log::event(Level::Debug, "HTTP compatibility backend reachable",
                     {{"base_url", request.url}, {"status", response->status}});
  } else {
    core::log::event(Level::Debug, "HTTP compatibility backend probe failed, continuing anyway",
                     {{"base_url", request.url}, {"error", response.error().display()}});
  }
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> json_value_to_query_pairs(
    const Json& value) {
  std::vector<std::pair<std::string, std::string>> out;
  if (value.is_null()) return out;
  if (!value.is_object()) return std::unexpected(std::string("HTTP compatibility query mode requires object arguments"));
  for (const auto& [key, member] : value.items()) {
    if (member.is_null()) continue;
    out.emplace_back(key, argument_text(member));
  }
  return out;
}

std::string format_http_compat_response(std::string_view body, types::HttpCompatResponseMode mode) {
  if (blank(body)) return "{}";
  if (mode == types::HttpCompatResponseMode::Text) return std::string(body);
  auto parsed = core::serde::parse_json_value(body);
  return parsed ? dump_json(*parsed, 2) : std::string(body);
}

std::expected<std::string, std::string> call_http_compat_tool(core::http::HttpClient& client,
                                                              const types::McpTransportEntry::HttpCompat& backend,
                                                              std::string_view tool_name, const Json& arguments,
                                                              std::uint64_t timeout_secs,
                                                              const std::optional<Json>& caller) {
  Json rest = arguments;
  if (rest.is_object()) rest.erase(std::string(kCallerArgumentKey));
  const auto tool = std::ranges::find_if(backend.tools, [&](const auto& t) { return t.name == tool_name; });
  if (tool == backend.tools.end()) return std::unexpected("HTTP compatibility tool not found: " + std::string(tool_name));

  std::string path = tool->path;
  if (rest.is_object()) {
    std::vector<std::string> used;
    for (const auto& [key, value] : rest.items()) {
      const std::string placeholder = "{" + key + "}";
      if (path.find(placeholder) == std::string::npos) continue;
      const std::string text = percent_encode_param(argument_text(value));
      for (auto at = path.find(placeholder); at != std::string::npos; at = path.find(placeholder, at + text.size())) {
        path.replace(at, placeholder.size(), text);
      }
      used.push_back(key);
    }
    for (const std::string& key : used) rest.erase(key);
  }
  const std::string_view base = trim_trailing_slashes(backend.base_url);
  std::string url;
  if (path.starts_with("http://") || path.starts_with("https://")) {
    url = path;
  } else {
    url = std::string(base) + (path.starts_with('/') ? "" : "/") + path;
  }

  core::http::Request request;
  request.method = method_of(tool->method);
  request.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_secs);
  request.max_body_bytes = kMaxHttpCompatReplyBytes;
  for (const auto& header : backend.headers) {
    std::string value;
    if (header.value) {
      value = *header.value;
    } else if (header.value_env) {
      auto found = core::env_get(*header.value_env);
      if (!found) {
        return std::unexpected("Missing environment variable '" + *header.value_env +
                               "' for HTTP compatibility header '" + header.name + "'");
      }
      value = std::move(*found);
    } else {
      return std::unexpected("HTTP compatibility header '" + header.name + "' must define either 'value' or 'value_env'");
    }
    request.headers.emplace_back(header.name, std::move(value));
  }
  if (caller) {
    std::string value = dump_json(*caller);
    if (valid_header(kCallerHeader, value)) {
      request.headers.emplace_back(std::string(kCallerHeader), std::move(value));
    } else {
      core::log::event(Level::Warn, "failed to encode X-Corvexa-Caller header value; sending request without caller context",
                       {{"error", "not a valid header value"}});
    }
  }
  request.url = url;
  switch (tool->request_mode) {
    case types::HttpCompatRequestMode::JsonBody:
      if (!rest.is_null() && !(rest.is_object() && rest.empty())) {
        request.body = dump_json(rest);
        request.headers.emplace_back("Content-Type", "application/json");
      }
      break;
    case types::HttpCompatRequestMode::Query: {
      auto pairs = json_value_to_query_pairs(rest);
      if (!pairs) return std::unexpected(std::move(pairs.error()));
      for (const auto& [key, value] : *pairs) {
        request.url += request.url.find('?') == std::string::npos ? '?' : '&';
        request.url += percent_encode_param(key) + "=" + percent_encode_param(value);
      }
      break;
    }
    case types::HttpCompatRequestMode::None:
      break;
  }
  for (const auto& [name, value] : request.headers) {
    if (!valid_header(name, value)) {
      return std::unexpected("HTTP compatibility request failed: the header '" + name + "' is not a valid HTTP header");
    }
  }
  auto response = client.send(request, {});
  if (!response) {
    if (response.error().kind == core::http::HttpErrorKind::TooLarge) {
      return std::unexpected("Failed to read HTTP compatibility response: MCP response body exceeds the " +
                             std::to_string(kMaxHttpCompatReplyBytes) + "-byte cap \u2014 response aborted");
    }
    return std::unexpected("HTTP compatibility request failed: " + response.error().display());
  }
  std::string body;
  core::append_utf8_repaired(body, response->body);
  if (!response->is_success()) {
    return std::unexpected(std::string(core::http::method_name(request.method)) + " " + url + " -> HTTP " +
                           std::to_string(response->status) + ": " + body);
  }
  return format_http_compat_response(body, tool->response_mode);
}

}  // namespace corvexa::runtime::mcp
