#include "api/routes/system/memory_kv_routes.h"

#include <string>
#include <utility>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/server/api_files.h"
#include "core/json.h"
#include "core/log.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/proactive_memory_port.h"
#include "kernel/api/radur_lookup_port.h"

namespace corvexa::api::routes::system {

namespace {

constexpr std::string_view kMemoryFailed = "api-error-memory-operation-failed";

HttpResponse error_answer(std::uint16_t status, const types::l10n::ErrorTranslator& translator,
                          std::string_view message_id) {
  return to_response(ApiErrorResponse::internal(translator.t_args(message_id)).with_status(status));
}

HttpResponse tagged(HttpResponse response, const types::RadurId& radur) {
  response.radur_id = radur.to_string();
  return response;
}

// A store failure: logged at warn level, answered 500 without its detail.
HttpResponse store_failed(std::string message, const types::RadurId& radur,
                          const types::l10n::ErrorTranslator& translator) {
  core::log::event(core::log::Level::Warn, message);
  return tagged(error_answer(500, translator, kMemoryFailed), radur);
}

// What every key route does first: the agent id from the first segment (400
// without the agent tag when it is no UUID), the key decoded from the
// second, the ownership rule and the store.
struct KvTarget {
  types::RadurId radur;
  std::string key;
  std::shared_ptr<const memory::KvStore> store;
};

std::expected<KvTarget, HttpResponse> kv_target(const AppState& state, const HttpRequest& request,
                                                const types::l10n::ErrorTranslator& translator, bool with_key) {
  auto id = types::RadurId::parse(request.param("id").value_or(""));
  if (!id) return std::unexpected(error_answer(400, translator, "api-error-agent-invalid-id"));
  if (auto refused = assert_kv_owner_or_admin(state, *id, request.user, translator)) {
    return std::unexpected(tagged(std::move(*refused), *id));
  }
  const auto& ports = radur::ports_of(state);
  auto store = ports.proactive_memory ? ports.proactive_memory->kv_store() : nullptr;
  if (!store) return std::unexpected(tagged(radur::kernel_unavailable(), *id));
  std::string key = with_key ? percent_decode(request.param("key").value_or("")) : std::string();
  return KvTarget{*id, std::move(key), std::move(store)};
}

}  // namespace

std::optional<HttpResponse> assert_kv_owner_or_admin(const AppState& state, const types::RadurId& radur,
                                                     const std::optional<AuthenticatedApiUser>& caller,
                                                     const types::l10n::ErrorTranslator& translator) {
  if (!caller || caller->role >= types::UserRole::Admin) return std::nullopt;
  const auto& ports = radur::ports_of(state);
  const auto entry = ports.agents ? ports.agents->radur_entry(radur) : nullptr;
  if (entry && radur::can_access_radur(*entry, caller)) return std::nullopt;
  return error_answer(404, translator, "api-error-agent-not-found");
}

HttpResponse get_radur_kv(const AppState& state, const HttpRequest& request) {
  const types::l10n::ErrorTranslator translator(request.language);
  auto target = kv_target(state, request, translator, false);
  if (!target) return std::move(target.error());
  auto pairs = target->store->pairs(target->radur);
  if (!pairs) return store_failed("Memory list_kv failed: " + pairs.error().display(), target->radur, translator);
  Json list = Json::array();
  for (auto& pair : *pairs) list.push_back(Json{{"key", std::move(pair.key)}, {"value", std::move(pair.value)}});
  return tagged(json_response(Json{{"kv_pairs", std::move(list)}}), target->radur);
}

HttpResponse get_radur_kv_key(const AppState& state, const HttpRequest& request) {
  const types::l10n::ErrorTranslator translator(request.language);
  auto target = kv_target(state, request, translator, true);
  if (!target) return std::move(target.error());
  auto found = target->store->get(target->radur, target->key);
  if (!found) {
    return store_failed("Memory get failed for key '" + target->key + "': " + found.error().display(),
                        target->radur, translator);
  }
  if (!*found) return tagged(error_answer(404, translator, "api-error-kv-key-not-found"), target->radur);
  Json body = Json::object();
  body["key"] = target->key;
  body["value"] = std::move(**found);
  return tagged(json_response(body), target->radur);
}

HttpResponse set_radur_kv_key(const AppState& state, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  const types::l10n::ErrorTranslator translator(request.language);
  auto target = kv_target(state, request, translator, true);
  if (!target) return std::move(target.error());
  const bool wrapped = body->is_object() && body->contains("value");
  const Json value = wrapped ? (*body)["value"] : *body;
  if (auto written = target->store->set(target->radur, target->key, value); !written) {
    return store_failed("Memory set failed for key '" + target->key + "': " + written.error().display(),
                        target->radur, translator);
  }
  Json receipt = Json::object();
  receipt["status"] = "stored";
  receipt["key"] = target->key;
  return tagged(json_response(receipt), target->radur);
}

HttpResponse delete_radur_kv_key(const AppState& state, const HttpRequest& request) {
  const types::l10n::ErrorTranslator translator(request.language);
  auto target = kv_target(state, request, translator, true);
  if (!target) return std::move(target.error());
  if (auto removed = target->store->remove(target->radur, target->key); !removed) {
    return store_failed("Memory delete failed for key '" + target->key + "': " + removed.error().display(),
                        target->radur, translator);
  }
  HttpResponse response;
  response.status = 204;
  return tagged(std::move(response), target->radur);
}

namespace {

// The agent for an export or import: its id, the registry must know it, the
// ownership rule, and the store.
std::expected<KvTarget, HttpResponse> transfer_target(const AppState& state, const HttpRequest& request,
                                                      const types::l10n::ErrorTranslator& translator) {
  auto id = types::RadurId::parse(request.param("id").value_or(""));
  if (!id) return std::unexpected(error_answer(400, translator, "api-error-agent-invalid-id"));
  const auto& ports = radur::ports_of(state);
  if (!ports.agents || !ports.agents->radur_entry(*id)) {
    return std::unexpected(tagged(error_answer(404, translator, "api-error-agent-not-found"), *id));
  }
  return kv_target(state, request, translator, false);
}

}  // namespace

HttpResponse export_radur_memory(const AppState& state, const HttpRequest& request) {
  const types::l10n::ErrorTranslator translator(request.language);
  auto target = transfer_target(state, request, translator);
  if (!target) return std::move(target.error());
  auto pairs = target->store->pairs(target->radur);
  if (!pairs) {
    core::log::event(core::log::Level::Warn,
                     "Memory export failed for agent " + target->radur.to_string() + ": " + pairs.error().display());
    return tagged(error_answer(500, translator, "api-error-kv-export-failed"), target->radur);
  }
  Json kv = Json::object();
  for (auto& pair : *pairs) kv[pair.key] = std::move(pair.value);
  Json document = Json::object();
  document["radur_id"] = target->radur.to_string();
  document["version"] = 1;
  document["kv"] = std::move(kv);
  return tagged(json_response(document), target->radur);
}

HttpResponse import_radur_memory(const AppState& state, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  const types::l10n::ErrorTranslator translator(request.language);
  auto target = transfer_target(state, request, translator);
  if (!target) return std::move(target.error());
  if (!body->is_object() || !body->contains("kv") || !(*body)["kv"].is_object()) {
    return tagged(error_answer(400, translator, "api-error-kv-missing-kv-object"), target->radur);
  }
  const auto clear = body->find("clear_existing");
  if (clear != body->end() && clear->is_boolean() && clear->get<bool>()) {
    auto existing = target->store->keys(target->radur);
    if (!existing) {
      core::log::event(core::log::Level::Warn,
                       "Failed to list existing KV during import clear: " + existing.error().display());
      return tagged(error_answer(500, translator, "api-error-kv-import-clear-failed"), target->radur);
    }
    for (const std::string& key : *existing) {
      if (auto removed = target->store->remove(target->radur, key); !removed) {
        core::log::event(core::log::Level::Warn,
                         "Failed to delete key '" + key + "' during import clear: " + removed.error().display());
      }
    }
  }
  std::uint64_t imported = 0;
  Json failed = Json::array();
  for (const auto& [key, value] : (*body)["kv"].items()) {
    if (auto written = target->store->set(target->radur, key, value); !written) {
      core::log::event(core::log::Level::Warn,
                       "Memory import failed for key '" + key + "': " + written.error().display());
      failed.push_back(key);
      continue;
    }
    ++imported;
  }
  Json result = Json::object();
  result["status"] = failed.empty() ? "imported" : "partial";
  result["keys_imported"] = imported;
  if (!failed.empty()) result["failed_keys"] = std::move(failed);
  return tagged(json_response(result), target->radur);
}

void register_memory_kv_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/agents/{id}/memory/export", Method::Get,
            [state](HttpRequest& request) { return export_radur_memory(*state, request); });
  table.add("/agents/{id}/memory/import", Method::Post,
            [state](HttpRequest& request) { return import_radur_memory(*state, request); });
  table.add("/memory/agents/{id}/kv", Method::Get,
            [state](HttpRequest& request) { return get_radur_kv(*state, request); });
  table.add("/memory/agents/{id}/kv/{key}", Method::Get,
            [state](HttpRequest& request) { return get_radur_kv_key(*state, request); });
  table.add("/memory/agents/{id}/kv/{key}", Method::Put,
            [state](HttpRequest& request) { return set_radur_kv_key(*state, request); });
  table.add("/memory/agents/{id}/kv/{key}", Method::Delete,
            [state](HttpRequest& request) { return delete_radur_kv_key(*state, request); });
}

}  // namespace corvexa::api::routes::system
