#pragma once

// The register of device pairing: pending pairing requests (memory only,
// lost at restart) and the devices that completed pairing, each holding its
// own bearer (only its hash is kept). The database is the durable copy of
// the devices; boot loads it and installs the persistence hook.
//
// Threading: every member may be called from any thread. One mutex guards
// both tables and makes a completion's check-and-consume atomic, so a token
// pairs at most one device and two completions never both take the last
// slot. The hooks and the push delivery run outside the lock.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/time.h"
#include "types/config/users/auth_sections.h"

namespace corvexa::core::http {
class HttpClient;
}

namespace corvexa::kernel {

// The most pairing requests pending at once; a sixth waits for one to end.
inline constexpr std::size_t kMaxPendingPairingRequests = 5;

struct PairingRequest {
  std::string token;  // 64 lower-case hex digits, the request's key
  core::Timestamp created_at;
  core::Timestamp expires_at;
};

struct PairedDevice {
  std::string device_id;
  std::string display_name;
  std::string platform;
  core::Timestamp paired_at;
  core::Timestamp last_seen;
  std::optional<std::string> push_token;
  std::string api_key_hash;  // "$sha256$" and the bearer's digest; empty for none
};

// One delivery of a push notification: a device id without error, or the
// push provider's name with why the delivery failed.
using PairingDelivery = std::pair<std::string, std::optional<std::string>>;

class PairingManager {
 public:
  explicit PairingManager(types::PairingConfig config);

  // The copy of `[pairing]` taken when the manager was made.
  const types::PairingConfig& config() const { return config_; }

  // Puts every device in, a later one replacing an earlier of the same id.
  void load_devices(std::vector<PairedDevice> devices);
  // The hooks through which a paired device is saved and a removed one
  // deleted in the database.
  void set_persistence(std::function<void(const PairedDevice&)> save, std::function<void(const std::string&)> remove);

  // A new pending request, or "Device pairing is disabled" / "Too many
  // pending pairing requests. Try again later.".
  std::expected<PairingRequest, std::string> create_pairing_request();
  // Consumes the pending request of `token` and pairs `device`; the error
  // texts are "Invalid or expired pairing token", "Pairing token has
  // expired" and "Maximum paired devices (N) reached. Remove a device first.".
  std::expected<PairedDevice, std::string> complete_pairing(std::string_view token, PairedDevice device);
  // Every paired device, by id.
  std::vector<PairedDevice> list_devices() const;
  // Unpairs the device; "Device '<id>' not found" when there is none.
  std::expected<void, std::string> remove_device(const std::string& device_id);
  // (device id, bearer hash) of every device with a hash, for the API key table.
  std::vector<std::pair<std::string, std::string>> device_key_rows() const;

  // Posts one message to the configured push service; when it accepts,
  // every paired device counts as notified. Never fails as a whole.
  std::vector<PairingDelivery> notify_devices(const core::http::HttpClient& client, std::string_view title,
                                              std::string_view message) const;

 private:
  types::PairingConfig config_;
  mutable std::mutex mutex_;
  std::map<std::string, PairingRequest> pending_;
  std::map<std::string, PairedDevice> devices_;
  std::function<void(const PairedDevice&)> save_;
  std::function<void(const std::string&)> remove_;
};

}  // namespace corvexa::kernel
