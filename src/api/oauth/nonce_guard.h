#pragma once

// Redeeming a sign-in's nonce once: the table `oauth_used_nonces` holds the
// SHA-256 of every nonce redeemed in the last hour (never the nonce itself),
// so a state token, although valid for ten minutes, is good for one callback
// only. Blocking (one pooled connection): call it on a handler thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace corvexa::memory {
class ConnectionPool;
}

namespace corvexa::api {

// How long a redeemed nonce stays redeemed.
inline constexpr std::int64_t kNonceReplayWindowSecs = 3600;

enum class NonceClaim { Fresh, AlreadyRedeemed };

// Fresh when this call redeemed `nonce` at the Unix time `now`; already
// redeemed when it was redeemed less than an hour before; else the failure
// text ("failed to acquire OAuth nonce replay database: ..." or "failed to
// persist OAuth nonce record: ..."). A missing pool is a failure: without
// the table no callback can prove it is the first.
std::variant<NonceClaim, std::string> claim_oauth_nonce(const std::shared_ptr<memory::ConnectionPool>& pool,
                                                        std::string_view nonce, std::int64_t now);

}  // namespace corvexa::api
