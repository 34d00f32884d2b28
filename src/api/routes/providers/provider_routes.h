#pragma once

// The provider list and detail, the provider key routes (save, remove,
// re-enable), the default provider route, and the model routes (list,
// detail, aliases, custom models). Each handler blocks (probes, file
// writes, catalogue edits) and runs on a handler thread.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/routes/handler_table.h"
#include "core/json.h"

namespace corvexa::api::routes::providers {

// Writes provider, model and api_key_env of `[default_model]` into the
// configuration file at `path`, keeping every other key of the section and
// every other byte of the file. A missing file counts as empty.
std::expected<void, std::string> persist_default_model(const std::filesystem::path& path, std::string_view provider,
                                                       std::string_view model, std::string_view api_key_env);

// The provider list's rows (each provider with its probe), as GET
// "/providers" answers them; none without a model catalogue. Blocking: may
// probe local providers.
std::optional<Json> providers_snapshot(const AppState& state);

void register_provider_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);
void register_provider_key_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);
void register_provider_settings_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);
void register_catalog_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);
void register_model_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::providers
