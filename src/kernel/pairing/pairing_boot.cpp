/*
 * Builds the pairing manager, fills it with the stored devices and ties later changes to the
 * database. Rows pass through device_of into load_devices, and install_persistence then hands the
 * manager two hooks that write or delete one row through run. The kernel receives the manager
 * last, when devices and hooks are in place. Database errors on this path are logged and go no
 * further.
 */
#include "kernel/pairing/pairing_boot.h"

#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/time.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/pairing/pairing_manager.h"
#include "memory/db/store_support.h"
#include "memory/memory_substrate.h"

namespace corvexa::kernel {

namespace {

using Level = core::log::Level;

// A stored row as a device, or none when a field is not what it must be.
std::optional<PairedDevice> device_of(const Json& row) {
  // The pointer leads into `row` and is good only while the row lives. An absent key and a value
  // that is not a string, JSON null included, both give null.
  const auto text = [&](const char* key) -> const std::string* {
    const auto it = row.find(key);
    return it != row.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* id = text("device_id");
  const std::string* name = text("display_name");
  const std::string* platform = text("platform");
  const std::string* paired = text("paired_at");
  const std::string* seen = text("last_seen");
  if (id == nullptr || name == nullptr || platform == nullptr || paired == nullptr || seen == nullptr) {
    return std::nullopt;
  }
  auto paired_at = core::parse_rfc3339(*paired);
  auto last_seen = core::parse_rfc3339(*seen);
  if (!paired_at || !last_seen) return std::nullopt;
  // The fields after the timestamps are optional and start out empty. A row without a key hash
  // still loads, with an empty hash that device_key_rows leaves out.
  PairedDevice device{*id, *name, *platform, *paired_at, *last_seen, std::nullopt, {}};
  if (const std::string* push = text("push_token")) device.push_token = *push;
  if (const std::string* hash = text("api_key_hash")) device.api_key_hash = *hash;
  return device;
}

// Runs one statement; why it failed, or none.
template <class... Args>
std::optional<std::string> run(memory::ConnectionPool& pool, std::string_view sql, const Args&... args) {
  // A connection is borrowed for each statement, so the hooks hold none between calls. The
  // arguments are bound in order, the first to ?1.
  auto c = memory::borrow(pool);
  if (!c) return c.error().display();
  if (auto done = (*c)->execute(sql, args...); !done) return done.error().display();
  return std::nullopt;
}

void install_persistence(PairingManager& pairing, std::shared_ptr<memory::ConnectionPool> pool) {
  // Both hooks hold the pool by shared pointer, so it lives as long as the manager keeps them.
  auto save = [pool](const PairedDevice& device) {
    // OR REPLACE lets a row that conflicts on a unique key be overwritten instead of failing the
    // statement. The times are written as RFC 3339, the form device_of parses on the next boot; a
    // failure is only logged and the pairing stands in memory.
    if (auto failed = run(*pool,
                          "INSERT OR REPLACE INTO paired_devices (device_id, display_name, platform, paired_at, "
                          "last_seen, push_token, api_key_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                          device.device_id, device.display_name, device.platform,
                          core::format_rfc3339(device.paired_at), core::format_rfc3339(device.last_seen),
                          device.push_token, device.api_key_hash)) {
      core::log::event(Level::Warn, "Failed to persist paired device: " + *failed);
    }
  };
  auto remove = [pool](const std::string& device_id) {
    if (auto failed = run(*pool, "DELETE FROM paired_devices WHERE device_id = ?1", device_id)) {
      core::log::event(Level::Warn, "Failed to remove paired device from DB: " + *failed);
    }
  };
  pairing.set_persistence(std::move(save), std::move(remove));
}

}  // namespace

void boot_pairing(CorvexaKernel& kernel) {
  auto pairing = std::make_shared<PairingManager>(kernel.config_snapshot()->pairing);
  const auto& memory = kernel.memory_substrate();
  // With pairing disabled, or no memory substrate, nothing is read and no hooks are set, yet the
  // kernel still gets a manager.
  if (pairing->config().enabled && memory) {
    if (auto rows = memory->load_paired_devices(); rows) {
      std::vector<PairedDevice> devices;
      for (const Json& row : *rows) {
        // A row that cannot be read as a device is dropped and the others still load.
        if (auto device = device_of(row)) devices.push_back(std::move(*device));
      }
      pairing->load_devices(std::move(devices));
    } else {
      core::log::event(Level::Warn, "Failed to load paired devices from database: " + rows.error().display());
    }
    // Outside the branch above, so new pairings are stored even when the old ones could not be
    // read.
    if (memory->pool()) install_persistence(*pairing, memory->pool());
  }
  kernel.set_pairing(std::move(pairing));
}

}  // namespace corvexa::kernel
