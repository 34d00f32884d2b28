#include "runtime/mcp/mcp_connection.h"

#include <boost/url/parse.hpp>
#include <cerrno>
#include <variant>

#include "core/log.h"
#include "core/text.h"
#include "runtime/mcp/mcp_http.h"
#include "runtime/mcp/mcp_names.h"
#include "runtime/mcp/mcp_taint_scan.h"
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
    return std::unexpected("MCP handshake failed for '" + command + "': " + ready.error());
  }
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

core::http::Headers header_map(const std::vector<std::string>& lines) {
  core::http::Headers out;
  for (const std::string& line : lines) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    out.emplace_back(core::trim_white_space(std::string_view(line).substr(0, colon)),
                     core::trim_white_space(std::string_view(line).substr(colon + 1)));
  }
  return out;
}

std::string host_port(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::string(url);
  std::string port = parsed->port();
  if (port.empty()) port = core::ascii_lower(parsed->scheme()) == "https" ? "443" : "80";
  return std::string(parsed->encoded_host_address()) + ":" + port;
}

std::expected<Established, std::string> connect_streamable_http(const McpServerConfig& config, const std::string& url) {
  auto lines = resolve_header_templates(config.headers, config.env);
  if (!lines) return std::unexpected(std::move(lines.error()));
  if (auto refused = check_ssrf(url, "Streamable HTTP")) return std::unexpected(std::move(*refused));
  core::http::Headers headers = header_map(*lines);
  bool has_token = false;
  if (config.oauth_provider) {
    auto token = config.oauth_provider->load_token(url);
    if (!token) {
      core::log::event(Level::Warn, "MCP OAuth token lookup failed", {{"server", config.name}, {"error", token.error().text()}});
    } else if (*token) {
      headers.emplace_back("Authorization", "Bearer " + **token);
      has_token = true;
    }
  }
  Established out;
  out.auth_state = has_token ? McpAuthState::authorized() : McpAuthState::not_required();
  out.session = std::make_unique<StreamableHttpSession>(url, std::move(headers), config.name);
  const bool with_roots = !config.roots.empty() && is_local_url(url);
  if (auto ready = out.session->initialize(with_roots, Clock::now() + kHandshakeLimit); !ready) {
    const std::string& error = ready.error();
    if (error.find("401") != std::string::npos || error.find("Unauthorized") != std::string::npos ||
        error.find("Auth required") != std::string::npos) {
      core::log::event(Level::Warn, "MCP server requires OAuth \u2014 deferring to API layer", {{"server", config.name}});
      return std::unexpected(std::string(kOAuthNeedsAuth));
    }
    if (error.starts_with("connection failed")) {
      return std::unexpected("MCP server unreachable (" + host_port(url) + "): " + error);
    }
    return std::unexpected("MCP Streamable HTTP connection failed: " + error);
  }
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

// What a transport this build cannot reach answers.
std::string unsupported_transport(const types::McpTransportEntry& transport) {
  return "MCP transport '" + std::string(types::transport_kind_name(transport)) + "' is not supported by this build";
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
        } else {
          return std::unexpected(unsupported_transport(config.transport));
        }
      },
      config.transport.value);
  if (!established) return std::unexpected(std::move(established.error()));

  std::unique_ptr<McpConnection> connection(new McpConnection(std::move(config)));
  connection->session_ = std::move(established->session);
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

  Json params = {{"name", raw}, {"arguments", strip_caller_from_arguments(arguments)}};
  if (caller) params["_meta"] = Json{{kCallerMetaKey, caller->to_json()}};
  const auto deadline = Clock::now() + std::chrono::seconds(config_.timeout_secs);
  auto result = session_->request("tools/call", params, deadline, stop);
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
