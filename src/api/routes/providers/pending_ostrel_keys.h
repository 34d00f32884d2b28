#pragma once

// The brand gateway's keys waiting for the user to pick one: the dashboard's
// key picker polls the list and saves the chosen entry through the provider
// key route. A key is shown only in its masked form: neither the list route
// nor a log line ever carries a whole key.
//
// Threading: the store is safe to share; its lock is held only to copy or
// replace the list.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/routes/handler_table.h"

namespace corvexa::api::routes::providers {

struct PendingOstrelKey {
  std::string id;
  std::string name;
  std::string masked;  // the key with all but its ends hidden
  std::string key;     // kept for the save; never sent back
};

class PendingOstrelKeys {
 public:
  // Nothing pending until a writer stores a list.
  void store(std::vector<PendingOstrelKey> keys);
  // The pending keys in order; empty when none are pending.
  std::vector<PendingOstrelKey> list() const;
  // Forgets the pending keys.
  void clear();

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<PendingOstrelKey>> keys_;  // guarded by mutex_
};

// GET lists the pending keys ({"keys": [{"id", "name", "masked"}...]}),
// DELETE forgets them (204). Both routes share `store`.
void register_pending_ostrel_key_routes(HandlerTable& table, const std::shared_ptr<PendingOstrelKeys>& store);

}  // namespace corvexa::api::routes::providers
