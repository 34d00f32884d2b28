#include "api/routes/providers/pending_ostrel_keys.h"

#include <utility>

#include "api/http/json_body.h"
#include "core/log.h"

namespace corvexa::api::routes::providers {

void PendingOstrelKeys::store(std::vector<PendingOstrelKey> keys) {
  std::lock_guard lock(mutex_);
  keys_ = std::move(keys);
}

std::vector<PendingOstrelKey> PendingOstrelKeys::list() const {
  std::lock_guard lock(mutex_);
  return keys_.value_or(std::vector<PendingOstrelKey>{});
}

void PendingOstrelKeys::clear() {
  std::lock_guard lock(mutex_);
  keys_.reset();
}

void register_pending_ostrel_key_routes(HandlerTable& table, const std::shared_ptr<PendingOstrelKeys>& store) {
  table.add("/providers/ostrel/pending-keys", Method::Get, [store](HttpRequest&) {
    Json keys = Json::array();
    for (const auto& pending : store->list()) {
      // The whole key stays on the server: a page that lists keys is one
      // that can leak them.
      keys.push_back(Json{{"id", pending.id}, {"name", pending.name}, {"masked", pending.masked}});
    }
    core::log::event(core::log::Level::Debug, "listed pending ostrel keys", {{"count", keys.size()}});
    return json_response(Json{{"keys", std::move(keys)}});
  });
  table.add("/providers/ostrel/pending-keys", Method::Delete, [store](HttpRequest&) {
    store->clear();
    HttpResponse response;
    response.status = 204;
    return response;
  });
}

}  // namespace corvexa::api::routes::providers
