/*
 * Moves one agent's memories out of and into the store as JSON, and merges its near-copies on
 * request. Export and import share the MemoryExportItem record, so an exported "memories" array
 * has the form an import takes as its whole body. The handlers fetch the store, ask the caller's
 * guard for the matching permission, and parse the agent id before they touch any memories. Import
 * also reads and measures its body before any of that.
 */
#include "api/routes/system/memory_transfer_routes.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/system/memory_guard.h"
#include "api/server/api_files.h"
#include "core/serde/serde.h"
#include "core/time.h"
#include "memory/knowledge/memory_browse.h"
#include "memory/knowledge/proactive_memory_store.h"
#include "types/memory/memory.h"

namespace corvexa::api::routes::system {

namespace {

using memory::MemoryNamespaceGuard;

// Export has its own permission on top of read access; this is the refusal for a caller who can
// read but not export.
constexpr std::string_view kExportRefused = "memory export is not permitted for the current user";

// One memory as an export carries it; an import reads the same record.
struct MemoryExportItem {
  std::string content;
  // Decides the scope an imported memory is stored under, through scope_of_level.
  types::MemoryLevel level = types::MemoryLevel::Session;
  std::optional<std::string> category;
  // Kept apart from the metadata in the record, but an import folds it back in, as it does with
  // the category.
  std::optional<float> confidence;
  types::MemoryMetadata metadata;
  // Both times are written on export. An import accepts them but does not pass them to remember.
  std::optional<core::Timestamp> created_at;
  std::optional<core::Timestamp> updated_at;
};

// Names the JSON keys for writing and reading alike, so a change here affects exports and imports
// together. Metadata is marked defaulted so that a record may leave it out.
constexpr auto serde_describe(core::serde::Tag<MemoryExportItem>) {
  using core::serde::field;
  using R = MemoryExportItem;
  return core::serde::record<R>("MemoryExportItem", field("content", &R::content), field("level", &R::level),
                                field("category", &R::category), field("confidence", &R::confidence),
                                field("metadata", &R::metadata).defaulted(), field("created_at", &R::created_at),
                                field("updated_at", &R::updated_at));
}

MemoryNamespaceGuard guard_of(const AppState& state, const HttpRequest& request) {
  return MemoryNamespaceGuard(guard_for_user(state, request.user));
}

// Decodes the {id} path segment; a missing one becomes empty text for parse_radur_id to judge.
std::string radur_text(const HttpRequest& request) { return percent_decode(request.param("id").value_or("")); }

// The item's last change: the "updated_at" an edit stamps in the metadata,
// else its creation.
core::Timestamp updated_at_of(const types::MemoryItem& item) {
  // A stamp that is missing, not a string or not valid RFC 3339 falls through to created_at, so an
  // export always has a time to give.
  const auto stamp = item.metadata.find("updated_at");
  if (stamp != item.metadata.end() && stamp->second.is_string()) {
    if (auto read = core::parse_rfc3339(stamp->second.get<std::string>())) return *read;
  }
  return item.created_at;
}

}  // namespace

// Merges one agent's near-copies, then runs a confidence decay. It asks for delete permission, and
// merged_count comes from the merge alone.
HttpResponse memory_consolidate(const AppState& state, const HttpRequest& request) {
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  const MemoryNamespaceGuard guard = guard_of(state, request);
  if (auto allowed = guard.check_delete(kProactiveNamespace); !allowed) {
    return auth_denied_for(state, request.user, allowed.error().display());
  }
  const std::string id_text = radur_text(request);
  // The parsed value serves as a check here, since the merge below takes the text form.
  auto radur = memory::parse_radur_id(id_text);
  if (!radur) return memory_failure(state, request.user, radur.error());
  auto merged = memory::consolidate_duplicates(**store, id_text);
  if (!merged) return memory_failure(state, request.user, merged.error());
  // Takes the store without an agent id, so this pass is not limited to the agent in the path. If
  // it fails the answer is an error, although the merge has already run.
  if (auto decayed = memory::decay_confidence(**store); !decayed) {
    return memory_failure(state, request.user, decayed.error());
  }
  return json_response(Json{{"consolidated", true}, {"merged_count", *merged}});
}

// Needs both read access and the export permission, and both are settled before any memory is
// loaded.
HttpResponse memory_export_radur(const AppState& state, const HttpRequest& request) {
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  const MemoryNamespaceGuard guard = guard_of(state, request);
  if (auto allowed = guard.check_read(kProactiveNamespace); !allowed) {
    return auth_denied_for(state, request.user, allowed.error().display());
  }
  if (!guard.access().export_allowed) return auth_denied_for(state, request.user, kExportRefused);
  const std::string id_text = radur_text(request);
  auto radur = memory::parse_radur_id(id_text);
  if (!radur) return memory_failure(state, request.user, radur.error());
  auto items = memory::memories_of_owner(**store, id_text);
  if (!items) return memory_failure(state, request.user, items.error());
  // An export leaves the daemon: personal data goes only to a caller who may
  // see it.
  guard.redact_all(*items);
  Json list = Json::array();
  for (const types::MemoryItem& item : *items) {
    MemoryExportItem out;
    out.content = item.content;
    out.level = item.level;
    out.category = item.category;
    out.confidence = item.confidence;
    out.metadata = item.metadata;
    out.created_at = item.created_at;
    out.updated_at = updated_at_of(item);
    list.push_back(core::serde::to_json_value(out));
  }
  Json answer = Json::object();
  // Answers the parsed id in its canonical text, which may differ from the spelling in the path.
  answer["radur_id"] = radur->to_string();
  answer["count"] = items->size();
  answer["memories"] = std::move(list);
  return json_response(answer);
}

// Takes a bare array of records, not the object an export answers with. The body is parsed and
// measured before the store and permission checks.
HttpResponse memory_import_radur(const AppState& state, const HttpRequest& request) {
  auto items = read_json_body<std::vector<MemoryExportItem>>(request);
  if (!items) return std::move(items.error());
  // The whole import is refused when it is over the limit, so no part of it is stored.
  if (items->size() > kMaxImportedMemories) {
    return to_response(ApiErrorResponse::bad_request("An import takes at most " +
                                                     std::to_string(kMaxImportedMemories) + " memories"));
  }
  auto store = get_pm_store(state);
  if (!store) return std::move(store.error());
  const MemoryNamespaceGuard guard = guard_of(state, request);
  if (auto allowed = guard.check_write(kProactiveNamespace); !allowed) {
    return auth_denied_for(state, request.user, allowed.error().display());
  }
  auto radur = memory::parse_radur_id(radur_text(request));
  if (!radur) return memory_failure(state, request.user, radur.error());
  std::uint64_t imported = 0;
  for (MemoryExportItem& item : *items) {
    // Skips records with empty content without an error, so `imported` can be smaller than the
    // number sent: three records with one empty give 2.
    if (item.content.empty()) continue;
    types::MemoryMetadata metadata = std::move(item.metadata);
    // The record's own category and confidence replace any values under those keys in its
    // metadata, so the explicit fields win.
    if (item.category) metadata.insert_or_assign("category", Json(*item.category));
    // Widening a float to double keeps its exact value, so 0.9 is stored as about 0.89999998.
    if (item.confidence) metadata.insert_or_assign("confidence", Json(static_cast<double>(*item.confidence)));
    auto stored = (*store)->semantic().remember(*radur, item.content, types::MemorySource::UserProvided,
                                                memory::scope_of_level(item.level), metadata, std::nullopt,
                                                std::nullopt);
    // The first failure ends the import with that error, and the answer does not say how many
    // records were stored before it.
    if (!stored) return memory_failure(state, request.user, stored.error());
    ++imported;
  }
  return json_response(Json{{"imported", imported}, {"radur_id", radur->to_string()}});
}

// Binds the three handlers through add_state_handler, which receives the shared state along with
// each path and method.
void register_memory_transfer_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/memory/agents/{id}/consolidate", Method::Post, memory_consolidate);
  add_state_handler(table, state, "/memory/agents/{id}/export", Method::Get, memory_export_radur);
  add_state_handler(table, state, "/memory/agents/{id}/import", Method::Post, memory_import_radur);
}

}  // namespace corvexa::api::routes::system
