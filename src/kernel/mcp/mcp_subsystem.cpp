/*
 * Owns the live MCP connections and keeps them in step with the list of configured servers. Each
 * connect goes from an entry through settings_for and connect_wired, and its result lands in the
 * health monitor, the sign-in states and the connection list. connect_mutex_ lets one change of
 * the shared connections run at a time and is taken before the short locks on the server list and
 * the sign-in states. Changes of the list or the connections raise tools_generation_, which makes
 * the cached tool summaries stale.
 */
#include "kernel/mcp/mcp_subsystem.h"

#include "kernel/mcp/oauth_token_store.h"

#include <algorithm>
#include <set>
#include <boost/url/parse.hpp>

#include "core/fs.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/utf8.h"
#include "memory/audit/audit_log.h"
#include "memory/mcp_config_store.h"
#include "runtime/mcp/mcp_names.h"

namespace corvexa::kernel {
namespace {

using Level = core::log::Level;
using runtime::mcp::McpAuthState;
using runtime::mcp::kOAuthNeedsAuth;

constexpr std::string_view kAuditRadur = "system";
// The audit trail gets this fixed text; the raw connect error goes to the log or the health record
// instead.
constexpr std::string_view kAuditOutcome = "error: connect failed";

// The summary's cache key: the allow-list in byte order, joined by 0x1F (an
// encoded form when a name holds that byte itself).
std::string summary_key(std::vector<std::string> names) {
  constexpr char kSeparator = '\x1f';
  // An empty allow-list needs a key of its own, distinct from that of a list holding one empty
  // name.
  if (names.empty()) return std::string{kSeparator} + "none" + kSeparator;
  // Sorting the copy makes lists that differ only in order share one cache entry.
  std::sort(names.begin(), names.end());
  // Plain joining is unambiguous only without the separator in a name: the single name a, 0x1F, b
  // would otherwise get the same key as the two names a and b.
  const bool plain = std::ranges::none_of(names, [](const std::string& n) { return n.find(kSeparator) != std::string::npos; });
  std::string key;
  if (plain) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i != 0) key.push_back(kSeparator);
      key += names[i];
    }
    return key;
  }
  key = std::string{kSeparator} + "encoded" + kSeparator + std::to_string(names.size()) + ":";
  // The length before each name marks where it ends, so no content can imitate a boundary: the
  // names "ab" and "c" become "2:ab1:c" after the count.
  for (const std::string& name : names) key += std::to_string(name.size()) + ":" + name;
  return key;
}

constexpr std::string_view kReconnectCounter = "corvexa_mcp_reconnect_total";

void count_reconnect(std::string_view server, bool success) {
  core::metrics::increment_counter(kReconnectCounter,
                                   {{"server", std::string(server)}, {"outcome", success ? "success" : "failure"}});
}

constexpr std::string_view kPrefixNote = "MCP tools are prefixed with mcp_{server}_ and work like regular tools.\n";
constexpr std::string_view kFilesystemNote =
    "IMPORTANT: For accessing files OUTSIDE your workspace directory, you MUST use the MCP filesystem tools (e.g. "
    "mcp_filesystem_read_file, mcp_filesystem_list_directory) instead of the built-in file_read/file_list/file_write "
    "tools, which are restricted to the workspace. The MCP filesystem server has been granted access to specific "
    "directories by the user.";

}  // namespace

// Lays the database rows over the servers of the configuration file. Logs how many were added or
// overridden, and connects nothing.
std::vector<types::McpServerConfigEntry> effective_mcp_servers(const types::KernelConfig& config,
                                                               std::shared_ptr<memory::ConnectionPool> pool) {
  auto merged = memory::McpConfigStore(std::move(pool)).merge_over(config.mcp_servers);
  if (!merged) {
    core::log::event(Level::Warn, "Failed to load DB-backed MCP server configs: " + merged.error().display());
    // An unreadable table must not cost the user the servers of the file, so those are used alone.
    return config.mcp_servers;
  }
  if (merged->added != 0 || merged->overridden != 0) {
    core::log::event(Level::Info, "MCP config (DB): " + std::to_string(merged->added) + " added, " +
                                      std::to_string(merged->overridden) + " overridden from mcp_server_configs");
  }
  return std::move(merged->entries);
}

std::string McpReconnectError::display() const {
  switch (kind) {
    case Kind::ServerNotConfigured:
      return "No MCP config found for server '" + server + "'";
    case Kind::TransportMissing:
      return "MCP server '" + server + "' has no transport configured";
    case Kind::NeedsAuth:
      return "MCP server '" + server + "' requires OAuth authorization before reconnecting";
    case Kind::ConnectFailed:
      break;
  }
  // Reached for ConnectFailed only, the one kind whose transport and target are filled in.
  return "MCP server '" + server + "' did not answer over " + transport + " transport (" + target + ")";
}

std::string_view mcp_reconnect_error_code(McpReconnectError::Kind kind) {
  using Kind = McpReconnectError::Kind;
  switch (kind) {
    case Kind::ServerNotConfigured:
      return "mcp_server_not_configured";
    case Kind::TransportMissing:
      return "mcp_transport_missing";
    case Kind::NeedsAuth:
      return "mcp_needs_auth";
    case Kind::ConnectFailed:
      break;
  }
  return "mcp_connect_failed";
}

// Reduces a URL to scheme, host and unusual port for logs and error texts. User info, path and
// query are left out because they can carry credentials. For https, port 8443 is kept and port 443
// dropped.
std::string scrub_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  // The text that failed to parse is not echoed, as it may hold a secret too.
  if (!parsed) return "invalid-url";
  std::string out(parsed->scheme());
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return out;
  out += "://" + std::string(parsed->encoded_host());
  if (parsed->has_port() && !parsed->port().empty()) {
    const bool default_port = (parsed->scheme() == "http" && parsed->port() == "80") ||
                              (parsed->scheme() == "https" && parsed->port() == "443");
    if (!default_port) out += ":" + std::string(parsed->port());
  }
  return out;
}

// Only the Http and Sse transports have a URL to sign in at; the others give nullopt.
std::optional<std::string> oauth_server_url(const types::McpTransportEntry& transport) {
  if (const auto* http = std::get_if<types::McpTransportEntry::Http>(&transport.value)) return http->url;
  if (const auto* sse = std::get_if<types::McpTransportEntry::Sse>(&transport.value)) return sse->url;
  return std::nullopt;
}

std::string connect_target(const types::McpTransportEntry& transport) {
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        // Only the command is named; its arguments are left out of the target.
        if constexpr (std::is_same_v<T, types::McpTransportEntry::Stdio>) {
          return t.command;
        } else if constexpr (std::is_same_v<T, types::McpTransportEntry::HttpCompat>) {
          return scrub_url(t.base_url);
        } else {
          // Every remaining transport kind must have a `url` member, or this branch does not
          // compile.
          return scrub_url(t.url);
        }
      },
      transport.value);
}

McpSubsystem::McpSubsystem(const std::filesystem::path& home_dir, std::vector<types::McpServerConfigEntry> effective,
                           std::vector<types::NamedTaintRuleSet> rule_sets, HealthMonitorConfig health)
    : rule_sets_(std::make_shared<runtime::mcp::TaintRuleSetCell>()),
      health_(std::make_shared<McpHealthMonitor>(health)),
      effective_(std::move(effective)) {
  // The rule sets live in a shared cell that settings_for passes to each connection.
  rule_sets_->store(std::move(rule_sets));
  auto catalog = std::make_shared<types::McpCatalog>(home_dir);
  catalog->load(home_dir);
  catalog_ = std::move(catalog);
  // Makes each configured server visible in the health monitor before its first connect, with the
  // initial status Available.
  for (const auto& entry : effective_) health_->register_server(entry.name);
  // The callback captures the shared cell and not `this`, so it does not depend on the subsystem's
  // lifetime, and it reads the hosts at each call, which lets it see exemptions remembered later.
  oauth_provider_ = std::make_shared<KernelOAuthProvider>(home_dir, [cell = oauth_exempt_] {
    std::lock_guard lock(cell->mutex);
    return cell->hosts;
  });
}

McpSubsystem::~McpSubsystem() = default;

void McpSubsystem::remember_exemptions(const McpConnectServices& services) const {
  std::lock_guard lock(oauth_exempt_->mutex);
  // Replaces the whole list, so the services passed last decide for the provider.
  oauth_exempt_->hosts = services.oauth_exempt;
}

// Connects again after a sign-in. The stored state has to go first, because reconnect refuses a
// server marked NeedsAuth. The block around the erase releases auth_mutex_, which reconnect takes
// itself.
std::expected<void, std::string> McpSubsystem::retry_connection(std::string_view name,
                                                               const McpConnectServices& services) {
  {
    std::lock_guard lock(auth_mutex_);
    if (const auto found = auth_states_.find(name); found != auth_states_.end()) auth_states_.erase(found);
  }
  // A sign-in that did not take leaves the server waiting again (the
  // reconnect records that itself).
  auto done = reconnect(name, services);
  if (!done) return std::unexpected(done.error().display());
  return {};
}

std::shared_ptr<const types::McpCatalog> McpSubsystem::catalog() const {
  std::lock_guard lock(catalog_mutex_);
  return catalog_;
}

// Reads the disk before taking the lock, so readers of the catalogue do not wait for it. Holders
// of the previous catalogue keep a valid one through their shared pointer.
std::shared_ptr<const types::McpCatalog> McpSubsystem::reload_catalog(const std::filesystem::path& home_dir) {
  auto fresh = std::make_shared<types::McpCatalog>(home_dir);
  fresh->load(home_dir);
  std::lock_guard lock(catalog_mutex_);
  catalog_ = std::move(fresh);
  return catalog_;
}

// Returns a copy, so that callers can run slow connects over the list without holding the lock.
std::vector<types::McpServerConfigEntry> McpSubsystem::effective_servers() const {
  std::shared_lock lock(servers_mutex_);
  return effective_;
}

std::vector<std::string> McpSubsystem::effective_server_names() const {
  std::vector<std::string> out;
  std::shared_lock lock(servers_mutex_);
  for (const auto& entry : effective_) out.push_back(entry.name);
  return out;
}

std::optional<types::McpServerConfigEntry> McpSubsystem::effective_server(std::string_view name) const {
  std::shared_lock lock(servers_mutex_);
  const auto found = std::ranges::find_if(effective_, [&](const auto& entry) { return entry.name == name; });
  if (found == effective_.end()) return std::nullopt;
  return *found;
}

std::optional<McpAuthState> McpSubsystem::auth_state(std::string_view name) const {
  std::lock_guard lock(auth_mutex_);
  const auto found = auth_states_.find(name);
  if (found == auth_states_.end()) return std::nullopt;
  return found->second;
}

void McpSubsystem::set_auth_state(std::string_view name, McpAuthState state) {
  std::lock_guard lock(auth_mutex_);
  auth_states_.insert_or_assign(std::string(name), state);
}

std::map<std::string, McpAuthState> McpSubsystem::auth_states() const {
  std::lock_guard lock(auth_mutex_);
  return {auth_states_.begin(), auth_states_.end()};
}

bool McpSubsystem::requires_auth(std::string_view name) const {
  const auto state = auth_state(name);
  // A server with no recorded state counts as not waiting, so its first connect is allowed to try.
  return state && state->kind == McpAuthState::Kind::NeedsAuth;
}

// Turns an entry into connection settings. The entry must have a transport, which is dereferenced
// unchecked here; the callers test it beforehand.
runtime::mcp::McpServerConfig McpSubsystem::settings_for(const types::McpServerConfigEntry& entry,
                                                         const McpConnectServices& services) const {
  runtime::mcp::McpServerConfig settings;
  settings.name = entry.name;
  settings.transport = *entry.transport;
  settings.env = entry.env;
  settings.headers = entry.headers;
  // A root must be valid UTF-8 to be offered; an empty or undecodable workspaces directory is
  // simply left out.
  if (!services.workspaces_dir.empty() && core::utf8_valid(services.workspaces_dir.string())) {
    settings.roots.push_back(services.workspaces_dir.string());
  }
  if (const auto* stdio = std::get_if<types::McpTransportEntry::Stdio>(&entry.transport->value)) {
    for (const std::string& arg : stdio->args) {
      // An absolute path among a stdio server's arguments is taken as a directory it serves and
      // becomes a root as well. With the workspaces directory /ws and the arguments "-y" and
      // "/data", the roots are /ws and /data; a path already present is not added twice.
      if (arg.starts_with('/') && std::ranges::find(settings.roots, arg) == settings.roots.end()) {
        settings.roots.push_back(arg);
      }
    }
  }
  settings.oauth_config = entry.oauth;
  settings.oauth_provider = oauth_provider_;
  // Done before the connect, which may need the provider to know the exempt hosts.
  remember_exemptions(services);
  settings.oauth_exempt = services.oauth_exempt;
  settings.timeout_secs = entry.timeout_secs;
  settings.taint_scanning = entry.taint_scanning;
  settings.taint_policy = entry.taint_policy;
  settings.taint_rule_sets = rule_sets_;
  return settings;
}

// The one place where shared and per-workspace connections are opened, so both get the same audit
// record and health reporter. It changes neither the connection list nor the sign-in states; that
// is left to the callers.
std::expected<std::shared_ptr<runtime::mcp::McpConnection>, std::string> McpSubsystem::connect_wired(
    runtime::mcp::McpServerConfig settings, const McpConnectServices& services) {
  // Name, kind and target are taken now, since the settings are moved into the connect and the
  // failure record still needs them.
  const std::string name = settings.name;
  const std::string kind(types::transport_kind_name(settings.transport));
  const std::string target = connect_target(settings.transport);
  auto connected = runtime::mcp::McpConnection::connect(std::move(settings));
  if (!connected) {
    // Waiting for a sign-in is an expected state and not a failure, so it leaves no audit record.
    if (connected.error() != kOAuthNeedsAuth && services.audit != nullptr) {
      (void)services.audit->record_with_context(std::string(kAuditRadur), memory::AuditAction::McpConnect,
                                                "MCP server '" + name + "' (" + kind + ": " + target + ")",
                                                std::string(kAuditOutcome));
    }
    return std::unexpected(std::move(connected.error()));
  }
  (*connected)->set_health_reporter(std::make_shared<KernelMcpHealthReporter>(health_));
  return std::shared_ptr<runtime::mcp::McpConnection>(std::move(*connected));
}

// Expects connect_mutex_ to be held and the entry to have a transport, both of which connect_all
// sees to.
bool McpSubsystem::connect_one(const types::McpServerConfigEntry& entry, const McpConnectServices& services) {
  auto connected = connect_wired(settings_for(entry, services), services);
  if (connected) {
    const std::size_t tools = (*connected)->tools().size();
    // report_ok ignores unknown names, so the record must exist first.
    health_->register_server(entry.name);
    health_->report_ok(entry.name, tools);
    set_auth_state(entry.name, (*connected)->auth_state());
    connections_.add(std::move(*connected));
    // Raised after the connection is added. The other way round, a summary built in between could
    // store the old tools under the new generation and be taken for current.
    ++tools_generation_;
    return true;
  }
  const std::string& error = connected.error();
  if (error == kOAuthNeedsAuth) {
    core::log::event(Level::Info, "MCP server requires OAuth \u2014 waiting for UI-driven auth", {{"server", entry.name}});
    // From here on connect_all and reconnect pass this server over until the state is cleared or
    // replaced.
    set_auth_state(entry.name, McpAuthState::needs_auth());
  } else {
    core::log::event(Level::Warn, "Failed to connect to MCP server", {{"server", entry.name}, {"error", error}});
  }
  // Recorded as a connect failure, so a single one is enough for should_reconnect.
  health_->report_error(entry.name, error);
  return false;
}

// Connects the servers that have no connection yet and returns how many it added. Servers already
// connected or waiting for a sign-in are skipped, so it can be called again at any time.
std::size_t McpSubsystem::connect_all(const McpConnectServices& services, std::stop_token stop) {
  std::lock_guard run(connect_mutex_);
  std::size_t connected = 0;
  for (const auto& entry : effective_servers()) {
    // Checked between servers only; a connect already under way is finished first.
    if (stop.stop_requested()) return connected;
    if (requires_auth(entry.name) || connections_.has(entry.name)) continue;
    if (!entry.transport) {
      core::log::event(Level::Warn, "MCP server has no transport configured, skipping", {{"name", entry.name}});
      continue;
    }
    if (connect_one(entry, services)) ++connected;
  }
  const std::size_t tool_count = connections_.tools().size();
  if (tool_count > 0) {
    core::log::event(Level::Info, "MCP: " + std::to_string(tool_count) + " tools available from " +
                                      std::to_string(connections_.size()) + " server(s)");
  }
  return connected;
}

// Drops the connection but leaves the entry in the effective list, so a later connect_all opens it
// again. False when there was no connection to drop.
bool McpSubsystem::disconnect(std::string_view name) {
  std::lock_guard run(connect_mutex_);
  auto taken = connections_.take(name);
  if (taken.empty()) return false;
  ++tools_generation_;
  core::log::event(Level::Info, "MCP server disconnected", {{"server", name}});
  return true;
}

// Replaces one server's connection and returns its tool count. The checks that come first, for a
// missing entry and a pending sign-in, change nothing.
std::expected<std::size_t, McpReconnectError> McpSubsystem::reconnect(std::string_view name,
                                                                     const McpConnectServices& services) {
  using Kind = McpReconnectError::Kind;
  std::lock_guard run(connect_mutex_);
  const auto entry = effective_server(name);
  if (!entry) return std::unexpected(McpReconnectError{Kind::ServerNotConfigured, std::string(name), {}, {}});
  // A server waiting for its sign-in keeps the connection it has.
  if (requires_auth(name)) return std::unexpected(McpReconnectError{Kind::NeedsAuth, std::string(name), {}, {}});
  // The old connection goes before the new one is tried, so the server's tools are gone meanwhile
  // and stay gone if the connect fails.
  if (!connections_.take(name).empty()) ++tools_generation_;
  // Comes before the transport check, so an entry without a transport also uses up attempts and
  // the health loop gives up on it in the end.
  health_->mark_reconnecting(name);
  if (!entry->transport) {
    McpReconnectError missing{Kind::TransportMissing, std::string(name), {}, {}};
    health_->report_error(name, missing.display());
    return std::unexpected(std::move(missing));
  }
  const std::string label(types::transport_kind_name(*entry->transport));
  const std::string target = connect_target(*entry->transport);
  auto connected = connect_wired(settings_for(*entry, services), services);
  if (!connected) {
    // The raw error is kept in the health record; the caller gets only the kind, the transport
    // label and the scrubbed target.
    health_->report_error(name, connected.error());
    count_reconnect(name, false);
    if (connected.error() == kOAuthNeedsAuth) {
      set_auth_state(name, McpAuthState::needs_auth());
      return std::unexpected(McpReconnectError{Kind::NeedsAuth, std::string(name), {}, {}});
    }
    return std::unexpected(McpReconnectError{Kind::ConnectFailed, std::string(name), label, target});
  }
  const std::size_t tools = (*connected)->tools().size();
  health_->report_ok(name, tools);
  set_auth_state(name, (*connected)->auth_state());
  connections_.add(std::move(*connected));
  ++tools_generation_;
  core::log::event(Level::Info, "MCP server reconnected", {{"server", name}, {"tools", tools}});
  count_reconnect(name, true);
  return tools;
}

// Swaps in a new server list and moves the connections to it. If A and B were connected and the
// new list holds a changed A and a new C, then A and B are dropped, B counts as removed, and A and
// C are connected afterwards.
McpReloadOutcome McpSubsystem::reload(std::vector<types::McpServerConfigEntry> next,
                                      const McpConnectServices& services) {
  McpReloadOutcome outcome;
  {
    // Held for the whole comparison, but released at the end of this block because connect_all
    // locks the same mutex.
    std::lock_guard run(connect_mutex_);
    std::vector<types::McpServerConfigEntry> previous;
    {
      std::unique_lock lock(servers_mutex_);
      previous = std::exchange(effective_, std::move(next));
    }
    ++tools_generation_;
    const auto current = effective_servers();
    std::map<std::string_view, std::string> old_forms;
    // Entries are compared by their JSON form, so a change counts only if it shows there. The keys
    // are views into `previous`, which must stay unchanged while the map is used.
    for (const auto& old : previous) old_forms.emplace(old.name, types::mcp_entry_json(old));
    std::set<std::string, std::less<>> affected;
    for (const auto& entry : current) {
      const auto old = old_forms.find(entry.name);
      // A server that is new or whose settings differ; unchanged ones keep their connection and
      // sign-in state.
      if (old == old_forms.end() || old->second != types::mcp_entry_json(entry)) affected.insert(entry.name);
    }
    for (const auto& old : previous) {
      const bool kept = std::ranges::any_of(current, [&](const auto& e) { return e.name == old.name; });
      if (!kept) affected.insert(old.name);
    }
    // What was known of a changed server's sign-in is about its old entry.
    if (!affected.empty()) {
      std::lock_guard lock(auth_mutex_);
      for (const std::string& name : affected) {
        if (const auto found = auth_states_.find(name); found != auth_states_.end()) auth_states_.erase(found);
      }
    }
    // A changed entry's connection is dropped too: its new settings take
    // effect in the connect below.
    for (const std::string& name : affected) {
      // Servers without a live connection need no drop and add nothing to the removed count.
      if (connections_.take(name).empty()) continue;
      ++tools_generation_;
      const bool removed = std::ranges::none_of(current, [&](const auto& e) { return e.name == name; });
      if (removed) {
        health_->unregister(name);
        ++outcome.removed;
        core::log::event(Level::Info, "MCP server disconnected (removed)", {{"server", name}});
      }
    }
    // Adds records for new servers; existing ones keep their history.
    for (const auto& entry : current) health_->register_server(entry.name);
  }
  outcome.connected = connect_all(services);
  return outcome;
}

// Opens separate connections for a workspace outside the shared directory, with that workspace as
// an extra root. Null means there is no separate pool. The pool belongs to the caller and is never
// added to connections_.
std::unique_ptr<runtime::mcp::McpConnectionList> McpSubsystem::build_pool(
    const std::optional<std::filesystem::path>& workspace, const McpConnectServices& services) {
  const auto servers = effective_servers();
  if (servers.empty() || !workspace) return nullptr;
  const std::string root = workspace->string();
  if (root.empty() || !core::utf8_valid(root)) return nullptr;
  const std::string& defaults = services.workspaces_dir.string();
  // settings_for already gives each connection the workspaces directory as a root, under the same
  // two conditions, so a workspace inside it needs no pool.
  if (!defaults.empty() && core::utf8_valid(defaults) && core::is_within(services.workspaces_dir, *workspace)) {
    return nullptr;
  }
  auto pool = std::make_unique<runtime::mcp::McpConnectionList>();
  for (const auto& entry : servers) {
    if (!entry.transport) {
      core::log::event(Level::Warn, "MCP server has no transport configured, skipping", {{"name", entry.name}});
      continue;
    }
    auto settings = settings_for(entry, services);
    // settings_for may already have added the same path from a stdio argument.
    if (std::ranges::find(settings.roots, root) == settings.roots.end()) settings.roots.push_back(root);
    auto connected = connect_wired(std::move(settings), services);
    if (!connected) {
      core::log::event(Level::Warn, "Per-agent MCP connection failed; agent will lack this server's tools",
                       {{"server", entry.name}, {"error", connected.error()}});
      // One failing server does not spoil the pool; the others are still tried.
      continue;
    }
    pool->add(std::move(*connected));
  }
  // An empty pool is reported as none at all.
  if (pool->size() == 0) return nullptr;
  return pool;
}

// Takes a new list without connecting or dropping anything, unlike reload. Meant for use ahead of
// connect_all, which then works from this list.
void McpSubsystem::adopt_effective_servers(std::vector<types::McpServerConfigEntry> next) {
  std::lock_guard run(connect_mutex_);
  {
    // The exclusive lock ends with this block, since effective_servers below takes the same mutex
    // again.
    std::unique_lock lock(servers_mutex_);
    effective_ = std::move(next);
  }
  ++tools_generation_;
  for (const auto& entry : effective_servers()) health_->register_server(entry.name);
}

// Takes every connection out of the list, while entries, sign-in states and health records stay.
void McpSubsystem::close_all() {
  std::lock_guard run(connect_mutex_);
  for (const std::string& name : connections_.names()) (void)connections_.take(name);
  ++tools_generation_;
}

// Builds the text that tells which MCP tools are connected, limited to the servers of the
// allow-list, and caches it per allow-list. An empty allow-list gives an empty text.
std::string McpSubsystem::build_summary(const std::vector<std::string>& allow_list) {
  // Read before the tools. If the connections change during the build, the result is stored under
  // the old number and rebuilt at the next call.
  const std::uint64_t generation = tools_generation_.load();
  const std::string key = summary_key(allow_list);
  {
    std::lock_guard lock(summary_mutex_);
    // An entry of an older generation is not removed here; the store at the end overwrites it.
    if (const auto found = summary_cache_.find(key); found != summary_cache_.end() && found->second.first == generation) {
      return found->second.second;
    }
  }
  const auto tools = connections_.tools();
  if (tools.empty()) return {};
  const std::vector<std::string> known = effective_server_names();
  std::string summary;
  if (!allow_list.empty()) {
    const bool wildcard = std::ranges::find(allow_list, "*") != allow_list.end();
    std::vector<std::string> allowed;
    // Names from the allow-list and from the configuration are normalized alike, so different
    // spellings of one server still match.
    for (const std::string& name : allow_list) allowed.push_back(runtime::mcp::normalize_name(name));
    std::map<std::string, std::vector<std::string>> groups;
    std::size_t counted = 0;
    for (const auto& tool : tools) {
      // The tool name alone does not show where the server's part ends: mcp_a_b_c could belong to
      // server a or a_b. The configured names are needed to decide.
      const auto server = runtime::mcp::resolve_mcp_server_from_known(tool.name, known);
      if (!server) {
        groups["unknown"].push_back(tool.name);
        ++counted;
        continue;
      }
      const std::string normalized = runtime::mcp::normalize_name(*server);
      if (!wildcard && std::ranges::find(allowed, normalized) == allowed.end()) continue;
      const std::string prefix = "mcp_" + normalized + "_";
      // The prefix is cut because the group already names the server: mcp_git_status is listed as
      // "status" under "git".
      groups[normalized].push_back(tool.name.starts_with(prefix) ? tool.name.substr(prefix.size()) : tool.name);
      ++counted;
    }
    if (counted > 0) {
      summary = "\n\n--- Connected MCP Servers (" + std::to_string(counted) + " tools) ---\n";
      bool filesystem = false;
      for (auto& [group, names] : groups) {
        // Sorted names, with groups in the map's key order, keep the text the same whatever order
        // the servers connected in.
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const std::string& n : names) joined += (joined.empty() ? "" : ", ") + n;
        // For example "- git: 2 tools (diff, status)".
        summary += "- " + group + ": " + std::to_string(names.size()) + " tools (" + joined + ")\n";
        // Any group whose name contains "filesystem" brings in the note on files outside the
        // workspace, once.
        filesystem = filesystem || group.find("filesystem") != std::string::npos;
      }
      summary += kPrefixNote;
      if (filesystem) summary += kFilesystemNote;
    }
  }
  std::lock_guard lock(summary_mutex_);
  // A full cache is emptied as a whole, which bounds its size without tracking use. Replacing a
  // key already present does not grow it and so clears nothing.
  if (summary_cache_.size() >= kMcpSummaryCacheEntries && !summary_cache_.contains(key)) summary_cache_.clear();
  summary_cache_[key] = {generation, summary};
  return summary;
}

}  // namespace corvexa::kernel
