#include "runtime/mcp/mcp_connection.h"

#include <array>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <variant>

#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/version.h"
#include "core/http/proxied_client.h"
#include "runtime/mcp/http_compat.h"
#include "runtime/mcp/mcp_http.h"
#include "runtime/mcp/mcp_names.h"
#include "runtime/mcp/mcp_resources.h"
#include "runtime/mcp/mcp_taint_scan.h"
#include "runtime/mcp/sse_session.h"
#include "runtime/mcp/stdio_launch.h"
#include "runtime/mcp/stdio_session.h"
#include "runtime/mcp/streamable_http_session.h"

namespace corvexa::runtime::mcp {
namespace {

using Level = core::log::Level;
using Clock = std::chrono::steady_clock;

struct Established {
  std::unique_ptr<McpSession> session;
  Json tools;
  McpAuthState auth_state;
  bool sse = false;
  bool resources = false;  // the server announced readable resources
  std::shared_ptr<core::http::HttpClient> compat_client;
};

std::expected<Established, std::string> connect_stdio(const McpServerConfig& config,
                                                      const types::McpTransportEntry::Stdio& stdio) {
  if (auto refused = refuse_stdio_command(stdio.command)) return std::unexpected(std::move(*refused));
  std::string command = stdio.command;
  std::vector<std::string> args = stdio.args;
  rewrite_npx_to_bundled(command, args);
  const auto allowed = allowed_variable_names(config.env);
  for (std::string& arg : args) arg = expand_child_arg(arg, allowed);

  tools::process::ChildLaunch launch;
  launch.env = stdio_child_environment(config.env);
  // The program is looked up on the child's PATH, not the daemon's.
  const auto program = find_on_path(command, launch.env["PATH"]);
  if (!program) return std::unexpected(format_spawn_error(command, ENOENT));
  launch.program = program->string();
  launch.args = std::move(args);
  launch.with_stdin = true;
  launch.separate_stderr = true;
  auto child = tools::process::ChildProcess::spawn(launch);
  if (!child) return std::unexpected(format_spawn_error(command, tools::process::is_program_not_found(child.error()) ? ENOENT : EIO));

  Established out;
  out.session = std::make_unique<StdioSession>(std::move(*child), roots_of(config.roots), config.name);
  if (auto ready = out.session->initialize(!config.roots.empty(), Clock::now() + kHandshakeLimit); !ready) {
    return std::unexpected("MCP handshake failed for '" + command + "': " + ready.error().message);
  }
  out.resources = announces_resources(out.session->initialize_result());
  auto tools = list_all_tools(*out.session, Clock::now() + kToolsListLimit);
  if (!tools) {
    if (tools.error().kind == RpcFailure::Kind::Timeout) {
      return std::unexpected("MCP tools/list timed out after 60s for '" + command + "'");
    }
    return std::unexpected("MCP tools/list failed: " + tools.error().message);
  }
  out.tools = std::move(*tools);
  return out;
}

// Puts the server's cached OAuth token into `headers`; true when it was sent.
// A failed lookup is no failure: the connection goes on without a token.
// `transport` names the transport in the log lines (" SSE" or nothing).
bool inject_cached_token(core::http::Headers& headers, const McpServerConfig& config, const std::string& url,
                         std::string_view transport) {
  if (!config.oauth_provider) return false;
  const std::string suffix(transport);
  auto token = config.oauth_provider->load_token(url);
  if (!token) {
    core::log::event(Level::Warn,
                     "OAuth provider load_token failed" + (suffix.empty() ? std::string() : " for" + suffix) +
                         "; proceeding without bearer token",
                     {{"url", url}, {"error", token.error().text()}});
    return false;
  }
  if (!*token) {
    core::log::event(Level::Debug, "No cached OAuth token for MCP" + suffix + " server", {{"url", url}});
    return false;
  }
  core::log::event(Level::Debug, "Injecting cached OAuth token for MCP" + suffix + " connection", {{"url", url}});
  return put_bearer_token(headers, **token);
}

std::string host_port(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::string(url);
  std::string port = parsed->port();
  if (port.empty()) port = core::ascii_lower(parsed->scheme()) == "https" ? "443" : "80";
  return std::string(parsed->encoded_host_address()) + ":" + port;
}

// Why a streamable HTTP handshake failed. A server that demands
// authorization has its OAuth endpoints discovered here, so the sign-in the
// API offers can start; only then is the connection waiting for the user.
std::string handshake_failure(const McpServerConfig& config, const std::string& url, const RpcFailure& failure) {
  const std::string& error = failure.message;
  std::optional<std::string> challenge;
  if (failure.kind == RpcFailure::Kind::Unauthorized) challenge = failure.www_authenticate;
  const bool demanded = challenge.has_value() || error.find("401") != std::string::npos ||
                        error.find("Unauthorized") != std::string::npos ||
                        error.find("Auth required") != std::string::npos;
  if (!demanded) {
    if (failure.kind == RpcFailure::Kind::Transport && error.starts_with("connection failed")) {
      return "MCP server unreachable (" + host_port(url) + "): " + error;
    }
    return "MCP Streamable HTTP connection failed: " + error;
  }
  if (!challenge) {
    core::log::event(Level::Debug,
                     "MCP auth demand recognised from the error text (401/Unauthorized) because the reply carried "
                     "no WWW-Authenticate challenge",
                     {{"url", url}});
  }
  core::log::event(Level::Debug, "MCP server returned auth error, attempting OAuth discovery", {{"url", url}});
  auto metadata = discover_oauth_metadata(url, challenge, config.oauth_config, config.oauth_exempt);
  if (!metadata) {
    return "MCP Streamable HTTP connection failed (auth required but OAuth discovery failed): " + metadata.error();
  }
  core::log::event(Level::Warn, "MCP server requires OAuth \u2014 deferring to API layer",
                   {{"url", url}, {"auth_endpoint", metadata->authorization_endpoint}});
  return std::string(kOAuthNeedsAuth);
}

std::expected<Established, std::string> connect_streamable_http(const McpServerConfig& config, const std::string& url) {
  auto lines = resolve_header_templates(config.headers, config.env);
  if (!lines) return std::unexpected(std::move(lines.error()));
  if (auto refused = check_ssrf(url, "Streamable HTTP")) return std::unexpected(std::move(*refused));
  core::http::Headers headers = header_map(*lines);
  const bool has_token = inject_cached_token(headers, config, url, "");
  Established out;
  out.auth_state = has_token ? McpAuthState::authorized() : McpAuthState::not_required();
  out.session = std::make_unique<StreamableHttpSession>(url, std::move(headers), config.name);
  const bool with_roots = !config.roots.empty() && is_local_url(url);
  if (auto ready = out.session->initialize(with_roots, Clock::now() + kHandshakeLimit); !ready) {
    return std::unexpected(handshake_failure(config, url, ready.error()));
  }
  out.resources = announces_resources(out.session->initialize_result());
  auto tools = list_all_tools(*out.session, Clock::now() + kToolsListLimit);
  if (!tools) {
    if (tools.error().kind == RpcFailure::Kind::Timeout) {
      return std::unexpected(std::string("MCP tools/list timed out after 60s for Streamable HTTP"));
    }
    return std::unexpected("MCP tools/list failed: " + tools.error().message);
  }
  out.tools = std::move(*tools);
  return out;
}

// The protocol revisions an SSE server may answer without a warning.
constexpr std::array<std::string_view, 2> kSseProtocolVersions = {"2024-11-05", "2025-03-26"};

// A listed SSE tool as the registration reads it: a name ("unnamed" when
// it has none), a text description and an object schema (a schema sent as
// JSON text is read; anything else is {"type": "object"}).
Json sse_tool_record(const Json& tool) {
  Json out = {{"name", "unnamed"}, {"description", ""}, {"inputSchema", Json{{"type", "object"}}}};
  if (!tool.is_object()) return out;
  if (const auto name = tool.find("name"); name != tool.end() && name->is_string()) out["name"] = *name;
  if (const auto text = tool.find("description"); text != tool.end() && text->is_string()) out["description"] = *text;
  if (const auto schema = tool.find("inputSchema"); schema != tool.end()) {
    if (schema->is_object()) {
      out["inputSchema"] = *schema;
    } else if (schema->is_string()) {
      auto parsed = core::serde::parse_json_value(schema->get_ref<const std::string&>());
      if (parsed && parsed->is_object()) out["inputSchema"] = std::move(*parsed);
    }
  }
  if (const auto annotations = tool.find("annotations"); annotations != tool.end()) out["annotations"] = *annotations;
  return out;
}

std::expected<Established, std::string> connect_sse(const McpServerConfig& config, const std::string& url) {
  auto lines = resolve_header_templates(config.headers, config.env);
  if (!lines) return std::unexpected(std::move(lines.error()));
  if (auto refused = check_ssrf(url, "SSE")) return std::unexpected(std::move(*refused));
  core::http::Headers headers = header_map(*lines);
  const bool has_token = inject_cached_token(headers, config, url, " SSE");

  Established out;
  out.sse = true;
  out.auth_state = has_token ? McpAuthState::authorized() : McpAuthState::not_required();
  out.session = std::make_unique<SseSession>(url, std::move(headers), config.name);
  const auto limit = std::chrono::seconds(config.timeout_secs);
  const Json params = {{"protocolVersion", kMcpProtocolVersion},
                       {"capabilities", Json::object()},
                       {"clientInfo", {{"name", kMcpClientName}, {"version", core::kReleaseVersion}}}};
  auto initialized = out.session->request("initialize", params, Clock::now() + limit, {});
  if (!initialized) return std::unexpected(std::move(initialized.error().message));
  out.resources = announces_resources(*initialized);
  if (initialized->is_object()) {
    core::log::event(Level::Debug, "MCP SSE initialize response", {{"server", config.name}, {"server_info", dump_json(*initialized)}});
    const auto version = initialized->find("protocolVersion");
    if (version != initialized->end() && version->is_string() &&
        std::ranges::find(kSseProtocolVersions, version->get_ref<const std::string&>()) == kSseProtocolVersions.end()) {
      core::log::event(Level::Warn,
                       "MCP server announced unsupported protocolVersion; proceeding but some features may be unavailable",
                       {{"server", config.name},
                        {"protocol_version", version->get<std::string>()},
                        {"supported", dump_json(Json(kSseProtocolVersions))}});
    }
  }
  out.session->notify("notifications/initialized");
  auto tools = list_all_tools(*out.session, Clock::now() + limit);
  if (!tools) return std::unexpected(std::move(tools.error().message));
  out.tools = Json::array();
  for (const Json& tool : *tools) out.tools.push_back(sse_tool_record(tool));
  return out;
}

// A backend that speaks no MCP: its declared tools are the server's, and
// nothing but one logged probe is sent before the first call.
std::expected<Established, std::string> connect_http_compat(const types::McpTransportEntry::HttpCompat& backend) {
  if (auto valid = validate_http_compat_config(backend); !valid) return std::unexpected(std::move(valid.error()));
  if (auto refused = check_ssrf(backend.base_url, "HTTP compatibility backend")) return std::unexpected(std::move(*refused));
  core::http::ClientOptions options = core::http::proxied_client_builder();
  options.default_timeout = std::chrono::seconds(30);
  Established out;
  out.compat_client = std::make_shared<core::http::HttpClient>(std::move(options));
  probe_http_compat_backend(*out.compat_client, backend.base_url);
  out.auth_state = McpAuthState::not_required();
  out.tools = Json::array();
  for (HttpCompatTool& tool : http_compat_tools(backend)) {
    out.tools.push_back({{"name", std::move(tool.name)}, {"description", std::move(tool.description)},
                         {"inputSchema", std::move(tool.schema)}});
  }
  return out;
}

const char* kind_word(const Json& value) {
  if (value.is_boolean()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_array()) return "array";
  return "object";
}

}  // namespace

std::shared_ptr<const std::vector<types::NamedTaintRuleSet>> TaintRuleSetCell::load() const {
  std::lock_guard lock(mutex_);
  return sets_;
}

void TaintRuleSetCell::store(std::vector<types::NamedTaintRuleSet> sets) {
  auto next = std::make_shared<const std::vector<types::NamedTaintRuleSet>>(std::move(sets));
  std::lock_guard lock(mutex_);
  sets_ = std::move(next);
}

std::optional<CallerContext> CallerContext::from_parts(std::optional<std::string> peer_id,
                                                       std::optional<std::string> channel,
                                                       std::optional<std::string> chat_id,
                                                       std::optional<std::string> session_id) {
  if (!peer_id && !channel && !chat_id && !session_id) return std::nullopt;
  return CallerContext{std::move(peer_id), std::move(channel), std::move(chat_id), std::move(session_id)};
}

Json CallerContext::to_json() const {
  Json out = Json::object();
  if (peer_id) out["peer_id"] = *peer_id;
  if (channel) out["channel"] = *channel;
  if (chat_id) out["chat_id"] = *chat_id;
  if (session_id) out["session_id"] = *session_id;
  return out;
}

Json strip_caller_from_arguments(const Json& arguments) {
  if (!arguments.is_object()) return Json::object();
  Json out = arguments;
  out.erase(std::string(kCallerArgumentKey));
  return out;
}

std::expected<std::unique_ptr<McpConnection>, std::string> McpConnection::connect(McpServerConfig config) {
  std::expected<Established, std::string> established = std::visit(
      [&](const auto& transport) -> std::expected<Established, std::string> {
        using T = std::decay_t<decltype(transport)>;
        if constexpr (std::is_same_v<T, types::McpTransportEntry::Stdio>) {
          return connect_stdio(config, transport);
        } else if constexpr (std::is_same_v<T, types::McpTransportEntry::Http>) {
          return connect_streamable_http(config, transport.url);
        } else if constexpr (std::is_same_v<T, types::McpTransportEntry::Sse>) {
          return connect_sse(config, transport.url);
        } else {
          static_assert(std::is_same_v<T, types::McpTransportEntry::HttpCompat>);
          return connect_http_compat(transport);
        }
      },
      config.transport.value);
  if (!established) return std::unexpected(std::move(established.error()));

  std::unique_ptr<McpConnection> connection(new McpConnection(std::move(config)));
  connection->session_ = std::move(established->session);
  if (established->sse) connection->wire_ = Wire::Sse;
  if (established->compat_client) {
    connection->wire_ = Wire::HttpCompat;
    connection->compat_client_ = std::move(established->compat_client);
  }
  connection->auth_state_ = established->auth_state;
  for (Json& tool : established->tools) {
    if (!tool.is_object()) continue;
    const auto name = tool.find("name");
    if (name == tool.end() || !name->is_string()) continue;
    Json schema = tool.contains("inputSchema") ? tool["inputSchema"] : Json::object();
    const auto annotations = tool.find("annotations");
    inject_annotation_class(schema, annotations == tool.end() ? nullptr : &*annotations);
    const auto description = tool.find("description");
    connection->register_tool(name->get<std::string>(),
                              description != tool.end() && description->is_string()
                                  ? description->get_ref<const std::string&>()
                                  : std::string_view(),
                              std::move(schema));
  }
  if (established->resources) {
    for (const ResourceTool& tool : resource_tools()) {
      connection->register_tool(std::string(tool.name), tool.description, tool.schema);
      connection->resource_ops_.emplace(tool.name);
    }
  }
  core::log::event(Level::Info, "MCP server connected",
                   {{"server", connection->name()}, {"tools", connection->tools_.size()}});
  return connection;
}

McpConnection::~McpConnection() = default;

void McpConnection::register_tool(const std::string& tool, std::string_view description, Json schema) {
  std::string name = namespaced_tool_name(config_.name, tool);
  server_tool_names_[name] = tool;
  tools_.push_back(types::ToolDefinition{std::move(name), mcp_tool_description(config_.name, description),
                                         std::move(schema)});
}

std::string McpConnection::raw_tool_name(std::string_view name) const {
  if (const auto found = server_tool_names_.find(name); found != server_tool_names_.end()) return found->second;
  const std::string prefix = "mcp_" + normalize_name(config_.name) + "_";
  if (name.starts_with(prefix)) return std::string(name.substr(prefix.size()));
  return std::string(name);
}

std::optional<McpCallError> McpConnection::check_arguments(std::string_view name, const Json& arguments) const {
  const auto tool = std::ranges::find_if(tools_, [&](const types::ToolDefinition& t) { return t.name == name; });
  if (tool == tools_.end() || !tool->input_schema.is_object()) return std::nullopt;
  const Json& schema = tool->input_schema;
  const auto type = schema.find("type");
  const bool object_schema = type == schema.end() || !type->is_string() || type->get_ref<const std::string&>() == "object";
  const std::string prefix = "MCP tool '" + std::string(name) + "' argument validation failed: ";
  if (object_schema && !arguments.is_object() && !arguments.is_null()) {
    return McpCallError::call(prefix + "expected JSON object, got " + kind_word(arguments));
  }
  const auto required = schema.find("required");
  if (required == schema.end() || !required->is_array()) return std::nullopt;
  std::string missing;
  for (const Json& key : *required) {
    if (!key.is_string()) continue;
    if (arguments.is_object() && arguments.contains(key.get_ref<const std::string&>())) continue;
    if (!missing.empty()) missing += ", ";
    missing += key.get<std::string>();
  }
  if (missing.empty()) return std::nullopt;
  return McpCallError::call(prefix + "missing required field(s): " + missing);
}

std::expected<std::string, McpCallError> McpConnection::call_tool_with_caller(std::string_view name,
                                                                              const Json& arguments,
                                                                              const std::optional<CallerContext>& caller,
                                                                              std::stop_token stop) const {
  const std::string raw = raw_tool_name(name);
  if (auto refused = check_arguments(name, arguments)) return std::unexpected(std::move(*refused));

  const auto rule_sets = config_.taint_rule_sets ? config_.taint_rule_sets->load()
                                                 : std::make_shared<const std::vector<types::NamedTaintRuleSet>>();
  TaintScan scan;
  scan.policy = config_.taint_policy ? &*config_.taint_policy : nullptr;
  scan.rule_sets = *rule_sets;
  scan.tool = raw;
  scan.scan_content = config_.taint_scanning;
  if (auto violation = scan_mcp_arguments_for_taint(arguments, scan)) {
    return std::unexpected(McpCallError::call(std::move(*violation)));
  }

  if (resource_ops_.contains(raw)) {
    return dispatch_resource_op(ResourceCall{*session_, wire_ == Wire::Sse, config_.timeout_secs, stop}, raw, arguments);
  }
  if (wire_ == Wire::HttpCompat) {
    const auto* backend = std::get_if<types::McpTransportEntry::HttpCompat>(&config_.transport.value);
    if (backend == nullptr) {
      return std::unexpected(McpCallError::call("HttpCompat inner with non-HttpCompat transport config"));
    }
    auto answer = call_http_compat_tool(*compat_client_, *backend, raw, arguments, config_.timeout_secs,
                                        caller ? std::optional<Json>(caller->to_json()) : std::nullopt);
    if (!answer) return std::unexpected(McpCallError::call(std::move(answer.error())));
    return std::move(*answer);
  }
  Json params = {{"name", raw}, {"arguments", strip_caller_from_arguments(arguments)}};
  if (caller) params["_meta"] = Json{{kCallerMetaKey, caller->to_json()}};
  const auto deadline = Clock::now() + std::chrono::seconds(config_.timeout_secs);
  auto result = session_->request("tools/call", params, deadline, stop);
  if (wire_ == Wire::Sse) return sse_result(std::move(result));
  if (!result) {
    const RpcFailure& failure = result.error();
    switch (failure.kind) {
      case RpcFailure::Kind::Timeout:
        return std::unexpected(
            McpCallError::transport("MCP tool call timed out after " + std::to_string(config_.timeout_secs) + "s"));
      case RpcFailure::Kind::Remote:
      case RpcFailure::Kind::Cancelled:
        return std::unexpected(McpCallError::call("MCP tool call failed: " + failure.message));
      case RpcFailure::Kind::Transport:
      case RpcFailure::Kind::Unauthorized:
        return std::unexpected(McpCallError::transport("MCP tool call failed: " + failure.message));
    }
  }
  if (!result->is_object() || !result->contains("content")) {
    return std::unexpected(McpCallError::call("MCP tool call returned an unsupported response: " + dump_json(*result)));
  }
  std::string text = render_content((*result)["content"]);
  const auto is_error = result->find("isError");
  if (is_error != result->end() && is_error->is_boolean() && is_error->get<bool>()) {
    return std::unexpected(McpCallError::call(std::move(text)));
  }
  return text;
}

// An SSE server's answer: its failures as they are, its content as text.
// A result marked "isError" fails the call as it does on the other
// transports, so an agent never reads a server's error as a success.
std::expected<std::string, McpCallError> McpConnection::sse_result(std::expected<Json, RpcFailure> result) const {
  if (!result) {
    const RpcFailure& failure = result.error();
    const bool transport = failure.kind == RpcFailure::Kind::Transport || failure.kind == RpcFailure::Kind::Timeout;
    return std::unexpected(McpCallError{failure.message, transport});
  }
  if (result->is_null()) return std::unexpected(McpCallError::call("No result from MCP tools/call"));
  const auto content = result->is_object() ? result->find("content") : result->end();
  if (content == result->end() || !content->is_array()) return dump_json(*result);
  std::string text;
  bool first = true;
  for (const Json& block : *content) {
    auto rendered = render_json_content_block(block);
    if (!rendered) continue;
    if (!first) text += '\n';
    text += *rendered;
    first = false;
  }
  const auto is_error = result->find("isError");
  if (is_error != result->end() && is_error->is_boolean() && is_error->get<bool>()) {
    return std::unexpected(McpCallError::call(std::move(text)));
  }
  return text;
}

void McpConnection::report_call_outcome(const McpCallError* error) const {
  if (!health_reporter_) return;
  if (error == nullptr) {
    health_reporter_->report_call_ok(config_.name, tools_.size());
    return;
  }
  if (!error->is_transport) return;
  core::log::event(Level::Warn, "MCP tool call failed at the transport level \u2014 reporting to the health monitor",
                   {{"server", config_.name}, {"error", error->message}});
  health_reporter_->report_transport_failure(config_.name, error->message);
}

}  // namespace corvexa::runtime::mcp
