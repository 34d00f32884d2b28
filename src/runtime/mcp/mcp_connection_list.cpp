/*
 * Keeps the connected servers in one mutex-guarded vector in the order they were added, and routes
 * a tool call to one of them. Names are not checked for uniqueness: lookups by name settle on the
 * first match, while removal takes all of them. Queries hand out copies, so their results stay
 * usable after the list changes. A call picks its connection under the lock, then talks to the
 * server and reports the outcome with the lock released.
 */
#include "runtime/mcp/mcp_connection_list.h"

#include <algorithm>
#include <iterator>

#include "core/log.h"
#include "runtime/mcp/mcp_names.h"

namespace corvexa::runtime::mcp {

void McpConnectionList::add(std::shared_ptr<McpConnection> connection) {
  std::lock_guard lock(mutex_);
  connections_.push_back(std::move(connection));
}

std::vector<std::shared_ptr<McpConnection>> McpConnectionList::take(std::string_view name) {
  std::vector<std::shared_ptr<McpConnection>> out;
  std::lock_guard lock(mutex_);
  // The stable variant keeps list order on both sides: taking "a" from a, b, a leaves b and
  // returns both a entries in their old order.
  const auto kept = std::stable_partition(connections_.begin(), connections_.end(),
                                          [&](const auto& connection) { return connection->name() != name; });
  // Moving leaves null pointers in the tail, so the erase must follow under the same lock; the
  // other methods dereference entries without a null check.
  std::move(kept, connections_.end(), std::back_inserter(out));
  connections_.erase(kept, connections_.end());
  return out;
}

bool McpConnectionList::has(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(connections_, [&](const auto& connection) { return connection->name() == name; });
}

std::size_t McpConnectionList::size() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

std::vector<std::string> McpConnectionList::names() const {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  for (const auto& connection : connections_) out.push_back(connection->name());
  return out;
}

std::vector<types::ToolDefinition> McpConnectionList::tools() const {
  std::vector<types::ToolDefinition> out;
  std::lock_guard lock(mutex_);
  for (const auto& connection : connections_) {
    out.insert(out.end(), connection->tools().begin(), connection->tools().end());
  }
  return out;
}

std::vector<types::ToolDefinition> McpConnectionList::tools_of(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto found = std::ranges::find_if(connections_, [&](const auto& connection) { return connection->name() == name; });
  // The copy is made before the lock is released.
  return found == connections_.end() ? std::vector<types::ToolDefinition>{} : (*found)->tools();
}

std::expected<std::string, std::string> McpConnectionList::call(std::string_view name, const Json& input,
                                                                const std::optional<CallerContext>& caller,
                                                                std::stop_token stop) const {
  // Declared outside the locked block so that this reference keeps the connection alive if take()
  // removes it mid-call.
  std::shared_ptr<McpConnection> connection;
  {
    std::lock_guard lock(mutex_);
    std::vector<std::string> known;
    for (const auto& live : connections_) known.push_back(live->name());
    const auto server = resolve_mcp_server_from_known(name, known);
    // An unresolved name ends here, before a connection is chosen, so no health report is made.
    if (!server) return std::unexpected("Invalid MCP tool name: " + std::string(name));
    // Runs under the same lock that built `known`, so a name from that list still has its entry.
    const auto found = std::ranges::find_if(connections_, [&](const auto& live) { return live->name() == *server; });
    connection = *found;
  }
  core::log::event(core::log::Level::Debug, "Dispatching to MCP server",
                   {{"tool", name}, {"server", connection->name()}});
  auto result = connection->call_tool_with_caller(name, input, caller, std::move(stop));
  // Reports the typed error before it is reduced to message text below.
  connection->report_call_outcome(result ? nullptr : &result.error());
  if (!result) return std::unexpected("MCP tool call failed: " + result.error().message);
  return std::move(*result);
}

}  // namespace corvexa::runtime::mcp
