#pragma once

// One live connection to one MCP server: the session over its transport, the
// server's tools registered under namespaced names ("mcp_<server>_<tool>"),
// and the tool call that checks, scans and sends one agent call and renders
// the answer as text. A connection is built whole by connect() or not at all.
// After connect, the tools and settings are constant; call_tool_with_caller
// may run from several threads at once.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/json.h"
#include "runtime/mcp/mcp_auth_state.h"
#include "runtime/mcp/mcp_session.h"
#include "runtime/mcp/oauth_metadata.h"
#include "types/mcp/mcp_server_entry.h"
#include "types/tool/tool.h"

namespace corvexa::core::http {
class HttpClient;
}

namespace corvexa::runtime::mcp {

// The text a connect fails with when the server waits for the user's OAuth
// sign-in; callers compare the whole text.
inline constexpr std::string_view kOAuthNeedsAuth = "OAUTH_NEEDS_AUTH";
// How long the server's tool listing may take in all.
inline constexpr std::chrono::seconds kToolsListLimit{60};
// How long the handshake with a server may take.
inline constexpr std::chrono::seconds kHandshakeLimit{60};

// The kernel's token store as the client sees it; the server URL is the
// scope of a server's entries. Thread-safe; every operation blocks.
class McpOAuthProvider {
 public:
  virtual ~McpOAuthProvider() = default;
  // The access token to send (refreshed first when it is about to expire),
  // none when the server needs a sign-in, or the store's failure.
  virtual std::expected<std::optional<std::string>, McpOAuthError> load_token(std::string_view server_url) = 0;
  virtual std::expected<void, McpOAuthError> store_tokens(std::string_view server_url,
                                                          const types::OAuthTokens& tokens) = 0;
  virtual std::expected<void, McpOAuthError> store_oauth_metadata(std::string_view server_url,
                                                                  std::string_view token_endpoint,
                                                                  const std::optional<std::string>& client_id) = 0;
  virtual std::expected<void, McpOAuthError> clear_tokens(std::string_view server_url) = 0;
};

// Where the kernel hears of transport failures and successful calls.
class McpTransportHealthReporter {
 public:
  virtual ~McpTransportHealthReporter() = default;
  virtual void report_transport_failure(std::string_view server, std::string_view error) = 0;
  virtual void report_call_ok(std::string_view server, std::size_t tool_count) = 0;
};

// The `[[taint_rules]]` sets, swapped whole at run time; each call reads one
// snapshot. Thread-safe.
class TaintRuleSetCell {
 public:
  std::shared_ptr<const std::vector<types::NamedTaintRuleSet>> load() const;
  void store(std::vector<types::NamedTaintRuleSet> sets);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const std::vector<types::NamedTaintRuleSet>> sets_ =
      std::make_shared<const std::vector<types::NamedTaintRuleSet>>();  // guarded by mutex_
};

// The run-time settings of one connection, built by the kernel from one
// configuration entry with a transport.
struct McpServerConfig {
  std::string name;
  types::McpTransportEntry transport;
  std::vector<std::string> env;
  std::vector<std::string> headers;
  std::vector<std::string> roots;  // directories offered as MCP roots
  std::optional<types::McpOAuthConfig> oauth_config;
  std::shared_ptr<McpOAuthProvider> oauth_provider;
  // Hosts and ranges OAuth discovery may reach although private
  // (`[web.fetch] ssrf_allowed_hosts`).
  std::vector<std::string> oauth_exempt;
  std::uint64_t timeout_secs = types::kDefaultMcpTimeoutSecs;
  bool taint_scanning = true;
  std::optional<types::McpTaintPolicy> taint_policy;
  std::shared_ptr<const TaintRuleSetCell> taint_rule_sets;
};

// On whose behalf an agent calls a tool; travels in the request's "_meta".
struct CallerContext {
  std::optional<std::string> peer_id;
  std::optional<std::string> channel;
  std::optional<std::string> chat_id;
  std::optional<std::string> session_id;

  // None when all four are absent.
  static std::optional<CallerContext> from_parts(std::optional<std::string> peer_id, std::optional<std::string> channel,
                                                 std::optional<std::string> chat_id,
                                                 std::optional<std::string> session_id);
  // The present fields, in field order.
  Json to_json() const;
};

// The argument key reserved for the caller record; never sent to a server.
inline constexpr std::string_view kCallerArgumentKey = "_corvexa_caller";
inline constexpr std::string_view kCallerMetaKey = "io.corvexa/caller";

class McpConnection {
 public:
  // Blocking. Sets up the transport, runs the handshake and registers the
  // server's tools; the error is one text ("OAUTH_NEEDS_AUTH" when the
  // server waits for sign-in). Nothing is left behind on failure.
  static std::expected<std::unique_ptr<McpConnection>, std::string> connect(McpServerConfig config);

  ~McpConnection();
  McpConnection(const McpConnection&) = delete;
  McpConnection& operator=(const McpConnection&) = delete;

  const std::string& name() const { return config_.name; }
  const McpServerConfig& config() const { return config_; }
  const std::vector<types::ToolDefinition>& tools() const { return tools_; }
  McpAuthState auth_state() const { return auth_state_; }

  // Blocking. One call of the tool `name` (normally namespaced) with the
  // model's `arguments`: the result text, or the failure.
  std::expected<std::string, McpCallError> call_tool_with_caller(std::string_view name, const Json& arguments,
                                                                 const std::optional<CallerContext>& caller,
                                                                 std::stop_token stop = {}) const;
  // Tells the health reporter of a success (no error) or a transport failure.
  void report_call_outcome(const McpCallError* error) const;
  void set_health_reporter(std::shared_ptr<McpTransportHealthReporter> reporter) {
    health_reporter_ = std::move(reporter);
  }

  // The namespaced name's tool as the server itself names it.
  std::string raw_tool_name(std::string_view name) const;

 private:
  explicit McpConnection(McpServerConfig config) : config_(std::move(config)) {}
  void register_tool(const std::string& tool, std::string_view description, Json schema);
  std::optional<McpCallError> check_arguments(std::string_view name, const Json& arguments) const;

  // How a call reaches the server: an MCP session whose handshake this
  // client ran over a child's pipes or streamable HTTP, or the legacy SSE
  // exchange, whose results are read as plain JSON, or the declared HTTP
  // requests of a backend that speaks no MCP.
  enum class Wire : std::uint8_t { Session, Sse, HttpCompat };
  std::expected<std::string, McpCallError> sse_result(std::expected<Json, RpcFailure> result) const;

  // Constant after connect
  McpServerConfig config_;
  Wire wire_ = Wire::Session;
  std::unique_ptr<McpSession> session_;
  std::shared_ptr<core::http::HttpClient> compat_client_;
  std::vector<types::ToolDefinition> tools_;
  std::map<std::string, std::string, std::less<>> server_tool_names_;  // namespaced name to the server's name
  std::set<std::string, std::less<>> resource_ops_;  // server-side names this client answers itself
  McpAuthState auth_state_;
  std::shared_ptr<McpTransportHealthReporter> health_reporter_;
};

// The arguments as a server receives them: a copy of the object without the
// caller key, or an empty object when they are not an object.
Json strip_caller_from_arguments(const Json& arguments);

}  // namespace corvexa::runtime::mcp
