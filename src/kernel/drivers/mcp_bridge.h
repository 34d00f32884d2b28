#pragma once

// How a command-line coding-agent driver that runs as an agent's model
// reaches this daemon's own "/mcp" endpoint: the daemon's loopback base URL
// and the API key it presents. The key comes from the program's API key
// variable, else the configuration's `api_key` (a "vault:NAME" reference is
// read from the home's vault, afresh on every call). Neither key is ever
// logged.
//
// Blocking only when the key is a vault reference (reads and decrypts the
// vault file); any thread.

#include <string>
#include <string_view>

#include "llm/driver_config.h"
#include "types/config/kernel_config.h"

namespace corvexa::kernel {

// The base URL used when `api_listen` is empty.
inline constexpr std::string_view kDefaultBridgeBaseUrl = "http://127.0.0.1:4545";

// The daemon's own address as a local client dials it: an all-interfaces
// bind ("0.0.0.0", "[::]", "::") becomes 127.0.0.1 with the bind's port, an
// empty value kDefaultBridgeBaseUrl, anything else the address as written.
std::string bridge_base_url(std::string_view api_listen);

// The bridge for `config`. Never fails: no usable key gives a bridge without
// one, with a warning when an unreadable vault or a missing vault entry is
// the cause, or when `api_key_hash` demands a key inbound that the daemon
// cannot hand to its own drivers.
llm::McpBridgeConfig build_mcp_bridge_cfg(const types::KernelConfig& config);

}  // namespace corvexa::kernel
