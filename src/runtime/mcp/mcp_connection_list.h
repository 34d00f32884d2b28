#pragma once

// The live MCP connections a tool call can reach: the kernel adds and takes
// them as servers connect and go, and tool dispatch finds the server of a
// namespaced tool name here and calls it. Thread-safe; the list's lock is
// held only to find or change entries, never across a call, so one slow
// server does not hold up calls to the others or a disconnect.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "runtime/mcp/mcp_connection.h"

namespace corvexa::runtime::mcp {

class McpConnectionList {
 public:
  void add(std::shared_ptr<McpConnection> connection);
  // Removes every connection named `name`, in list order; a call running on
  // one finishes on the connection it holds.
  std::vector<std::shared_ptr<McpConnection>> take(std::string_view name);
  bool has(std::string_view name) const;
  std::size_t size() const;
  // The servers' names, in list order.
  std::vector<std::string> names() const;
  // The tools of every connection, connections in list order.
  std::vector<types::ToolDefinition> tools() const;
  // The tools of the first connection named `name`; empty without one.
  std::vector<types::ToolDefinition> tools_of(std::string_view name) const;

  // Blocking. Dispatch of the tool `name`: finds its server, calls it and
  // reports the outcome to the connection's health reporter. The result
  // text, or the error text the model sees.
  std::expected<std::string, std::string> call(std::string_view name, const Json& input,
                                               const std::optional<CallerContext>& caller,
                                               std::stop_token stop = {}) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<McpConnection>> connections_;  // guarded by mutex_
};

}  // namespace corvexa::runtime::mcp
