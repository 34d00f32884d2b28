#pragma once

// The knowledge base routes. A knowledge base is a directory under
// "<workspaces root>/knowledge" whose regular files are its documents; an
// agent holds a base when its manifest declares a named workspace whose path
// is "knowledge/<name>", so holding is read from (and written to) the live
// agents' manifests and stored nowhere else. GET and POST "/knowledge"
// (list, create), DELETE "/knowledge/{name}" (revoke from every holder, then
// remove), GET "/knowledge/{name}/documents", PUT and DELETE
// "/knowledge/{name}/documents/{filename}" (the raw body is the file), and
// PUT "/knowledge/{name}/agents" (the complete set of holders). Refusals
// answer {"error": text}; the provisioning guard's 423 passes unchanged.
// Each request reads a fresh configuration snapshot and registry listing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::knowledge {

// The most bytes a document may hold; the route's body limit lies 64 KiB above.
inline constexpr std::uint64_t kMaxDocumentBytes = 4194304;

// The base's path as agents declare it, relative to the workspaces root.
std::string base_path(std::string_view name);

// The base directory of `name`, or nothing when the name fails the naming
// rule. Existence is not tested.
std::optional<std::filesystem::path> base_dir(const AppState& state, std::string_view name);

HttpResponse list_bases(const AppState& state, const HttpRequest& request);
HttpResponse create_base(const AppState& state, const HttpRequest& request);
HttpResponse delete_base(const AppState& state, const HttpRequest& request);
HttpResponse list_documents(const AppState& state, const HttpRequest& request);
HttpResponse put_document(const AppState& state, const HttpRequest& request);
HttpResponse delete_document(const AppState& state, const HttpRequest& request);
HttpResponse set_holders(const AppState& state, const HttpRequest& request);

void register_knowledge_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::knowledge
