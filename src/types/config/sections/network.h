#pragma once

// The `[network]` section: the peer node's listen addresses, the peers it
// dials at start, its peer limits and the pre-shared secret that
// authenticates peers. The top-level `network_enabled` switches the network
// on, not this section. A plain value; `shared_secret` is a secret in clear
// and is masked by the configuration views.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

inline constexpr std::string_view kDefaultPeerListenAddress = "/ip4/0.0.0.0/tcp/0";

struct NetworkConfig {
  std::vector<std::string> listen_addresses{std::string(kDefaultPeerListenAddress)};
  std::vector<std::string> bootstrap_peers;
  bool mdns_enabled = true;
  std::uint32_t max_peers = 50;
  std::string shared_secret;  // empty: unset
  std::uint32_t max_messages_per_peer_per_minute = 60;
  std::optional<std::uint64_t> max_llm_tokens_per_peer_per_hour;  // none: no per-peer token cap

  friend bool operator==(const NetworkConfig&, const NetworkConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<NetworkConfig>) {
  using serde::field;
  using R = NetworkConfig;
  return serde::record<R>("NetworkConfig", field("listen_addresses", &R::listen_addresses),
                          field("bootstrap_peers", &R::bootstrap_peers), field("mdns_enabled", &R::mdns_enabled),
                          field("max_peers", &R::max_peers), field("shared_secret", &R::shared_secret),
                          field("max_messages_per_peer_per_minute", &R::max_messages_per_peer_per_minute),
                          field("max_llm_tokens_per_peer_per_hour", &R::max_llm_tokens_per_peer_per_hour).omit_if_none())
      .defaults_from_record()
      .surplus_fewer_in_array();
}

}  // namespace corvexa::types
