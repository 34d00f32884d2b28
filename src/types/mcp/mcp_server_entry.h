#pragma once

// The configuration of one external MCP server: an `[[mcp_servers]]` element
// of config.toml, a JSON body of the MCP server routes, or a stored row. It
// names the server, says how to reach it (the transport), and carries its
// time-out, environment entries, header lines, OAuth settings and taint
// policy. Plain data: it does nothing by itself; the kernel turns each entry
// with a transport into the MCP client's settings at boot. The entry never
// holds a secret: it names the variable that holds one.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/serde/describe.h"
#include "core/serde/value.h"
#include "types/mcp/mcp_taint_policy.h"

namespace corvexa::types {

// The seconds an MCP request may take when the entry names none.
inline constexpr std::uint64_t kDefaultMcpTimeoutSecs = 30;

enum class HttpCompatMethod : std::uint8_t { Get, Post, Put, Patch, Delete };
// Where the arguments of a call that no path placeholder took go.
enum class HttpCompatRequestMode : std::uint8_t { JsonBody, Query, None };
// How a successful response body becomes the tool's result.
enum class HttpCompatResponseMode : std::uint8_t { Json, Text };

// One tool of an HTTP-compatibility backend, mapped onto one HTTP request.
struct HttpCompatToolConfig {
  std::string name;
  std::string description;
  std::string path;  // below base_url; "{arg}" placeholders; an absolute URL stands alone
  HttpCompatMethod method = HttpCompatMethod::Post;
  HttpCompatRequestMode request_mode = HttpCompatRequestMode::JsonBody;
  HttpCompatResponseMode response_mode = HttpCompatResponseMode::Json;
  serde::Value input_schema;  // only an object is used; default {"type": "object"}
};

// The object {"type": "object"}: the input schema of a tool that names none.
serde::Value default_http_compat_input_schema();

// A header the HTTP-compatibility adapter adds: a literal value, or the
// daemon variable that holds it (read anew for each request).
struct HttpCompatHeaderConfig {
  std::string name;
  std::optional<std::string> value;
  std::optional<std::string> value_env;

  friend bool operator==(const HttpCompatHeaderConfig&, const HttpCompatHeaderConfig&) = default;
};

// How the system reaches one MCP server.
struct McpTransportEntry {
  struct Stdio {
    std::string command;
    std::vector<std::string> args;
  };
  struct Sse {
    std::string url;
  };
  struct Http {
    std::string url;
  };
  struct HttpCompat {
    std::string base_url;
    std::vector<HttpCompatHeaderConfig> headers;
    std::vector<HttpCompatToolConfig> tools;
  };
  std::variant<Stdio, Sse, Http, HttpCompat> value;
};

// The transport's kind as audit texts and log fields name it: "stdio",
// "sse", "http", "http_compat".
std::string_view transport_kind_name(const McpTransportEntry& transport);

// The OAuth settings of a server; absent values are discovered.
struct McpOAuthConfig {
  std::optional<std::string> auth_url;
  std::optional<std::string> token_url;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret_env;  // the variable's name, never the secret
  std::vector<std::string> scopes;
  std::vector<std::string> user_scopes;

  friend bool operator==(const McpOAuthConfig&, const McpOAuthConfig&) = default;
};

struct McpServerConfigEntry {
  std::string name;
  std::optional<std::string> template_id;
  std::optional<McpTransportEntry> transport;  // none: kept, never connected
  std::uint64_t timeout_secs = kDefaultMcpTimeoutSecs;
  std::vector<std::string> env;      // NAME=value, or a bare NAME copied from the daemon
  std::vector<std::string> headers;  // "Header-Name: value", "${NAME}" placeholders
  std::optional<McpOAuthConfig> oauth;
  bool taint_scanning = true;
  std::optional<McpTaintPolicy> taint_policy;

  // By the compact JSON texts (mcp_entry_json).
  friend bool operator==(const McpServerConfigEntry& a, const McpServerConfigEntry& b);
};

// The entry as compact JSON text, the form stored and compared: the record
// has no equality of its own, so two entries are the same exactly when these
// texts are.
std::string mcp_entry_json(const McpServerConfigEntry& entry);

constexpr auto serde_describe(serde::Tag<HttpCompatMethod>) {
  using M = HttpCompatMethod;
  return serde::enumeration<M>("HttpCompatMethod", {{M::Get, "get"},
                                                    {M::Post, "post"},
                                                    {M::Put, "put"},
                                                    {M::Patch, "patch"},
                                                    {M::Delete, "delete"}});
}

constexpr auto serde_describe(serde::Tag<HttpCompatRequestMode>) {
  using M = HttpCompatRequestMode;
  return serde::enumeration<M>("HttpCompatRequestMode",
                               {{M::JsonBody, "json_body"}, {M::Query, "query"}, {M::None, "none"}});
}

constexpr auto serde_describe(serde::Tag<HttpCompatResponseMode>) {
  using M = HttpCompatResponseMode;
  return serde::enumeration<M>("HttpCompatResponseMode", {{M::Json, "json"}, {M::Text, "text"}});
}

constexpr auto serde_describe(serde::Tag<HttpCompatToolConfig>) {
  using serde::field;
  using R = HttpCompatToolConfig;
  return serde::record<R>("HttpCompatToolConfig", field("name", &R::name),
                          field("description", &R::description).defaulted(), field("path", &R::path),
                          field("method", &R::method).defaulted(), field("request_mode", &R::request_mode).defaulted(),
                          field("response_mode", &R::response_mode).defaulted(),
                          field("input_schema", &R::input_schema).default_with(default_http_compat_input_schema))
      .deny_unknown_keys();
}

constexpr auto serde_describe(serde::Tag<HttpCompatHeaderConfig>) {
  using serde::field;
  using R = HttpCompatHeaderConfig;
  return serde::record<R>("HttpCompatHeaderConfig", field("name", &R::name), field("value", &R::value).omit_if_none(),
                          field("value_env", &R::value_env).omit_if_none())
      .deny_unknown_keys();
}

constexpr auto serde_describe(serde::Tag<McpTransportEntry::Stdio>) {
  using serde::field;
  using R = McpTransportEntry::Stdio;
  return serde::record<R>("McpTransportEntry::Stdio", field("command", &R::command), field("args", &R::args).defaulted())
      .describe("Subprocess with JSON-RPC over stdin/stdout.")
      .deny_unknown_keys();
}
constexpr auto serde_describe(serde::Tag<McpTransportEntry::Sse>) {
  using R = McpTransportEntry::Sse;
  return serde::record<R>("McpTransportEntry::Sse", serde::field("url", &R::url))
      .describe("HTTP Server-Sent Events.")
      .deny_unknown_keys();
}
constexpr auto serde_describe(serde::Tag<McpTransportEntry::Http>) {
  using R = McpTransportEntry::Http;
  return serde::record<R>("McpTransportEntry::Http", serde::field("url", &R::url))
      .describe("Streamable HTTP transport (MCP 2025-03-26+).")
      .deny_unknown_keys();
}
constexpr auto serde_describe(serde::Tag<McpTransportEntry::HttpCompat>) {
  using serde::field;
  using R = McpTransportEntry::HttpCompat;
  return serde::record<R>("McpTransportEntry::HttpCompat", field("base_url", &R::base_url),
                          field("headers", &R::headers).defaulted(), field("tools", &R::tools).defaulted())
      .describe("Built-in compatibility adapter for plain HTTP/JSON tool backends.")
      .deny_unknown_keys();
}

constexpr auto serde_describe(serde::Tag<McpTransportEntry>) {
  using T = McpTransportEntry;
  return serde::internally_tagged("McpTransportEntry", "type", &T::value,
                                  serde::alternative<T::Stdio>("Stdio", "stdio"),
                                  serde::alternative<T::Sse>("Sse", "sse"), serde::alternative<T::Http>("Http", "http"),
                                  serde::alternative<T::HttpCompat>("HttpCompat", "http_compat"));
}

constexpr auto serde_describe(serde::Tag<McpOAuthConfig>) {
  using serde::field;
  using R = McpOAuthConfig;
  return serde::record<R>("McpOAuthConfig", field("auth_url", &R::auth_url), field("token_url", &R::token_url),
                          field("client_id", &R::client_id), field("client_secret_env", &R::client_secret_env),
                          field("scopes", &R::scopes).defaulted(), field("user_scopes", &R::user_scopes).defaulted());
}

constexpr auto serde_describe(serde::Tag<McpServerConfigEntry>) {
  using serde::field;
  using R = McpServerConfigEntry;
  return serde::record<R>(
             "McpServerConfigEntry", field("name", &R::name).describe("Display name for this server."),
             field("template_id", &R::template_id)
                 .omit_if_none()
                 .describe("Catalog template this server was installed from, if any."),
             field("transport", &R::transport)
                 .describe("Transport configuration. Optional — entries without transport are skipped at boot."),
             field("timeout_secs", &R::timeout_secs).defaulted().describe("Request timeout in seconds."),
             field("env", &R::env)
                 .defaulted()
                 .describe("Environment variables to pass through (e.g., [\"GITHUB_PERSONAL_ACCESS_TOKEN\"])."),
             field("headers", &R::headers)
                 .defaulted()
                 .describe("Extra HTTP headers for SSE / Streamable-HTTP transports. Each entry is "
                           "`\"Header-Name: value\"` (e.g., `\"Authorization: Bearer <token>\"`)."),
             field("oauth", &R::oauth).omit_if_none().describe("Optional OAuth configuration for this MCP server."),
             field("taint_scanning", &R::taint_scanning)
                 .defaulted()
                 .describe("Enable outbound taint scanning for this MCP server (default: true)."),
             field("taint_policy", &R::taint_policy)
                 .omit_if_none()
                 .describe("Fine-grained taint exemptions per tool and per argument path."))
      .optionals_required_in_array()
      .deny_unknown_keys()
      .describe("Configuration entry for an MCP server.\n\nThis is the config.toml representation. The runtime "
                "`McpServerConfig` struct is constructed from this during kernel boot.");
}

}  // namespace corvexa::types
