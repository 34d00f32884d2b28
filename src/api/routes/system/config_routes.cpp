#include "api/routes/system/config_routes.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "api/http/json_body.h"
#include "api/routes/providers/openrouter_catalog.h"
#include "api/routes/system/config_paths.h"
#include "api/routes/system/config_redaction.h"
#include "api/routes/system/config_reload_route.h"
#include "api/routes/system/config_ui_overlay.h"
#include "api/routes/system/config_write_back.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/toml/editor.h"
#include "core/toml/to_value.h"
#include "core/toml/writer.h"
#include "kernel/api/audit_port.h"
#include "kernel/api/books_port.h"
#include "kernel/api/catalogue_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/system_port.h"
#include "kernel/config/config_loader.h"
#include "kernel/config/config_write.h"
#include "llm/openai/provider_table.h"
#include "types/config/config_toml.h"
#include "runtime/catalog/cli_presence.h"
#include "runtime/catalog/model_catalog.h"
#include "types/config/config_schema.h"
#include "types/config/providers/llm.h"

namespace corvexa::api::routes::system {

namespace {

using core::serde::Value;

constexpr std::size_t kMaxConfigPathSegments = 3;
constexpr std::string_view kInternalError = "Internal server error";
constexpr std::string_view kExportFileName = "corvexa-config.toml";

HttpResponse set_error(unsigned status, std::string message) {
  Json body = Json::object();
  body["status"] = "error";
  body["error"] = std::move(message);
  return json_response(body, status);
}

// GET "/config".
HttpResponse config_read(const AppState& state) {
  const auto config = state.kernel->config_ref();
  const auto& books = state.kernel->ports().books;
  const Json budget = books ? core::serde::to_json_value(books->budget_config()) : core::serde::to_json_value(config->budget);
  return json_response(redacted_config_json(*config, budget));
}

// The name of the record a property refers to, directly or through the first
// reference of its combinators; empty when there is none.
std::string referenced_definition(const Json& schema) {
  const auto name_of = [](const std::string& ref) {
    const std::size_t slash = ref.rfind('/');
    return slash == std::string::npos ? ref : ref.substr(slash + 1);
  };
  if (!schema.is_object()) return {};
  if (const auto ref = schema.find("$ref"); ref != schema.end() && ref->is_string()) return name_of(*ref);
  for (const char* combinator : {"allOf", "anyOf", "oneOf"}) {
    const auto list = schema.find(combinator);
    if (list == schema.end() || !list->is_array()) continue;
    for (const auto& item : *list) {
      if (!item.is_object()) continue;
      if (const auto ref = item.find("$ref"); ref != item.end() && ref->is_string()) return name_of(*ref);
    }
  }
  return {};
}

// Top-level keys and first-level fields that the single-key write refuses,
// ascending by byte value.
Json non_writable_paths(const Json& schema) {
  std::vector<std::string> out;
  const auto properties = schema.find("properties");
  const auto definitions = schema.find("definitions");
  if (properties != schema.end() && properties->is_object()) {
    for (const auto& [key, property] : properties->items()) {
      if (!is_writable_config_path(key)) out.push_back(key);
      const std::string name = referenced_definition(property);
      if (name.empty() || definitions == schema.end() || !definitions->is_object()) continue;
      const auto definition = definitions->find(name);
      if (definition == definitions->end() || !definition->is_object()) continue;
      const auto fields = definition->find("properties");
      if (fields == definition->end() || !fields->is_object()) continue;
      for (const auto& [field, unused] : fields->items()) {
        std::string path = key + "." + field;
        if (!is_writable_config_path(path)) out.push_back(std::move(path));
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

Json aux_task_names() {
  Json out = Json::array();
  for (const auto name : core::serde::description<types::AuxTask>.names) out.push_back(name);
  return out;
}

// GET "/config/schema".
HttpResponse config_schema(const AppState& state) {
  const auto& catalogue = state.kernel->ports().catalogue;
  std::vector<std::string> providers;
  std::vector<Json> models;
  if (catalogue) {
    providers::openrouter_catalog::refresh_if_missing_in_background(catalogue);
    if (const auto snapshot = catalogue->model_catalog()) {
      for (const auto& provider : snapshot->providers()) providers.push_back(provider.id);
      for (const auto& model : snapshot->models()) {
        Json entry = Json::object();
        entry["id"] = model.id;
        entry["name"] = model.display_name;
        entry["provider"] = model.provider;
        models.push_back(std::move(entry));
      }
    }
  }
  return json_response(config_schema_document(std::move(providers), std::move(models)));
}

// The item the default configuration has under top-level `key`, as a value
// the editor can write; nothing when it has none. An empty table or list is
// written too: a reload keeps the live value of a key the file no longer
// holds, so a reset that only removed the key would not reach the daemon.
std::optional<Value> config_default_top_level_item(std::string_view key) {
  auto text = types::to_toml_compact(types::KernelConfig{});
  if (!text) return std::nullopt;
  auto tree = core::toml::parse_to_value(*text);
  if (!tree || !tree->is_map()) return std::nullopt;
  const Value* item = core::serde::find(tree->as_map(), key);
  if (!item) return std::nullopt;
  return *item;
}

// The table under `key` of the document's root, when it is one.
const Value* table_under(const Value& root, std::string_view key) {
  if (!root.is_map()) return nullptr;
  const Value* item = core::serde::find(root.as_map(), key);
  return item && item->is_map() ? item : nullptr;
}

// Applies the write of `value` (or its reset, for null) at `segments`.
std::expected<void, std::string> edit_document(core::toml::Editor& editor, const std::vector<std::string>& segments,
                                               const Json& value) {
  const auto failed = [](const core::toml::Error& e) { return std::unexpected(e.message); };
  if (value.is_null()) {
    auto tree = core::toml::parse_to_value(editor.text());
    if (!tree) return failed(tree.error());
    if (segments.size() == 1) {
      if (auto removed = editor.remove(segments); !removed) return failed(removed.error());
      if (auto item = config_default_top_level_item(segments[0])) {
        core::toml::EditOptions options;
        options.tables_as_headers = true;
        if (auto set = editor.set(segments, *item, options); !set) return failed(set.error());
      }
      return {};
    }
    const Value* first = table_under(*tree, segments[0]);
    if (!first) return {};
    if (segments.size() == 3 && !table_under(*first, segments[1])) return {};
    if (auto removed = editor.remove(segments); !removed) return failed(removed.error());
    return {};
  }
  // The editor makes every missing table on the way and replaces a plain
  // value standing where a table is needed.
  if (auto set = editor.set(segments, json_to_toml_edit_value(value)); !set) return failed(set.error());
  return {};
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    out.emplace_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

bool segment_char_allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The refusal of a path that is not a plain dotted key path, or nothing.
std::optional<HttpResponse> path_shape_refusal(const std::string& path) {
  if (path.empty()) return set_error(400, "config path must not be empty");
  if (path.starts_with('/') || path.starts_with('\\') || path.find("..") != std::string::npos) {
    return set_error(400, fmt::format("config path '{}' is not a valid key path (no filesystem separators allowed)", path));
  }
  for (const auto& segment : split_path(path)) {
    if (segment.empty()) return set_error(400, fmt::format("config path '{}' contains an empty segment", path));
    if (!std::all_of(segment.begin(), segment.end(), segment_char_allowed)) {
      return set_error(400, fmt::format("config path segment '{}' contains disallowed characters (only ASCII "
                                        "alphanumeric, '_', and '-' are permitted)",
                                        segment));
    }
  }
  return std::nullopt;
}

// GET "/config/export".
HttpResponse config_export(const AppState& state) {
  const std::filesystem::path path = state.kernel->config_path();
  std::string body;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto text = core::read_file(path);
    if (!text || !core::is_valid_utf8(*text)) {
      core::log::event(core::log::Level::Error, "failed to read config for export",
                       {{"error", text ? std::string("stream did not contain valid UTF-8") : text.error().display()}});
      return set_error(500, std::string(kInternalError));
    }
    body = std::move(*text);
  } else {
    auto rendered = types::to_toml_pretty(*state.kernel->config_ref());
    if (!rendered) {
      core::log::event(core::log::Level::Error, "failed to serialize config for export", {{"error", rendered.error().message}});
      return set_error(500, std::string(kInternalError));
    }
    body = std::move(*rendered);
  }
  HttpResponse response = make_response(200, std::move(body), "application/toml");
  response.headers.set("Content-Disposition", fmt::format("attachment; filename=\"{}\"", kExportFileName));
  return response;
}

constexpr std::string_view kInitHeader =
    "# Corvexa configuration (auto-generated)\n# Run `corvexa init --upgrade` for full annotated config.\n\n";
constexpr std::string_view kFallbackProvider = "groq";
constexpr std::string_view kFallbackKeyEnv = "GROQ_API_KEY";
constexpr std::string_view kFallbackModel = "auto";

HttpResponse init_answer(unsigned status, std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  Json body = Json::object();
  for (const auto& [key, value] : members) body[std::string(key)] = value;
  return json_response(body, status);
}

HttpResponse already_initialized() {
  return init_answer(200, {{"status", "already_initialized"}, {"message", "config.toml already exists"}});
}

// POST "/init": a minimal config.toml naming the first provider found, on a
// home that has none, then a reload. Never overwrites anything.
HttpResponse quick_init(const AppState& state) {
  const std::filesystem::path path = state.kernel->config_path();
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return already_initialized();
  const auto detected = llm::openai::detect_available_provider(runtime::catalog::cli_provider_available);
  const std::string provider(detected ? detected->provider : kFallbackProvider);
  const std::string key_env(detected ? detected->key_env : kFallbackKeyEnv);
  std::string model(kFallbackModel);
  if (const auto& catalogue = state.kernel->ports().catalogue) {
    (void)providers::openrouter_catalog::refresh_if_missing(*catalogue);
    if (const auto snapshot = catalogue->model_catalog()) {
      if (auto automatic = snapshot->automatic_default_model_for_provider(provider)) model = std::move(*automatic);
    }
  }
  core::serde::Map section;
  section.emplace_back(Value::string("provider"), Value::string(provider));
  section.emplace_back(Value::string("model"), Value::string(model));
  section.emplace_back(Value::string("api_key_env"), Value::string(key_env));
  core::serde::Map root;
  root.emplace_back(Value::string("log_level"), Value::string("info"));
  root.emplace_back(Value::string("api_listen"), Value::string(std::string(types::kDefaultApiListen)));
  root.emplace_back(Value::string("default_model"), Value::map(std::move(section)));
  auto rendered = core::toml::write_document(Value::map(std::move(root)));
  if (!rendered) {
    core::log::event(core::log::Level::Error, "failed to serialize quick init config", {{"error", rendered.error().message}});
    return init_answer(500, {{"status", "error"}, {"message", kInternalError}});
  }
  if (auto managed = guard_config_write(path)) return std::move(*managed);

  std::lock_guard lock(state.config_write_lock);
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec) {
    return already_initialized();
  }
  const std::filesystem::path home = state.kernel->home_dir();
  std::filesystem::create_directories(home / "data", ec);
  if (!ec && path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    core::log::event(core::log::Level::Error, "failed to write config during init", {{"error", ec.message()}});
    return init_answer(500, {{"status", "error"}, {"message", kInternalError}});
  }
  // The file may come to hold credentials: it is the owner's alone from the start.
  if (auto written = core::atomic_write(path, std::string(kInitHeader) + *rendered, core::FileMode::Secret); !written) {
    core::log::event(core::log::Level::Error, "failed to write config during init", {{"error", written.error().display()}});
    return init_answer(500, {{"status", "error"}, {"message", kInternalError}});
  }
  const auto& system = state.kernel->ports().system;
  std::optional<std::string> reload_error;
  if (!system) {
    reload_error = "kernel unavailable";
  } else if (auto reloaded = system->reload_config(); !reloaded) {
    reload_error = reloaded.error().display();
  }
  if (reload_error) {
    core::log::event(core::log::Level::Error, "config reload failed after init", {{"error", *reload_error}});
    return init_answer(500, {{"status", "reload_failed"},
                             {"message", "init succeeded but reload failed"},
                             {"provider", provider},
                             {"model", model}});
  }
  return init_answer(200, {{"status", "initialized"}, {"provider", provider}, {"model", model}});
}

}  // namespace

Value json_to_toml_edit_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return Value::string("");
    case Json::value_t::boolean: return Value::boolean(value.get<bool>());
    case Json::value_t::number_integer: return Value::integer(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Value::floating(static_cast<double>(u));
      }
      return Value::integer(static_cast<std::int64_t>(u));
    }
    case Json::value_t::number_float: return Value::floating(value.get<double>());
    case Json::value_t::string: return Value::string(value.get<std::string>());
    case Json::value_t::array: {
      core::serde::Array items;
      items.reserve(value.size());
      for (const auto& item : value) items.push_back(json_to_toml_edit_value(item));
      return Value::array(std::move(items));
    }
    case Json::value_t::object: {
      core::serde::Map entries;
      entries.reserve(value.size());
      for (const auto& [key, item] : value.items()) entries.emplace_back(Value::string(key), json_to_toml_edit_value(item));
      Value table = Value::map(std::move(entries));
      table.set_inline(true);
      return table;
    }
    default: return Value::string("");
  }
}

Json config_schema_document(std::vector<std::string> providers, std::vector<Json> models) {
  Json document = types::kernel_config_schema();
  Json non_writable = non_writable_paths(document);
  document["x-sections"] = ui_sections_overlay();
  document["x-ui-options"] = ui_options_overlay(std::move(providers), std::move(models));
  document["x-aux-tasks"] = aux_task_names();
  document["x-non-writable"] = std::move(non_writable);
  return document;
}

HttpResponse config_set(const AppState& state, const HttpRequest& request) {
  auto tree = read_json_tree(request);
  if (!tree) return std::move(tree.error());
  const Json& body = *tree;
  if (!body.is_object() || !body.contains("path") || !body["path"].is_string()) {
    return set_error(400, "missing 'path' field");
  }
  if (!body.contains("value")) return set_error(400, "missing 'value' field");
  const std::string path = body["path"].get<std::string>();
  if (auto refused = path_shape_refusal(path)) return std::move(*refused);

  const std::filesystem::path file = state.kernel->config_path();
  const std::string shown_file = file.string();
  if (!is_writable_config_path(path)) {
    return set_error(403, fmt::format("config path '{}' is not user-tunable via /api/config/set; edit {} directly to "
                                      "change it",
                                      path, shown_file));
  }
  if (auto key = scrubbed_key_in_payload(body["value"])) {
    return set_error(403, fmt::format("value posted to '{}' contains '{}', which is not user-tunable via "
                                      "/api/config/set; post the other fields individually (e.g. '{}.<field>') and "
                                      "edit '{}' in {} directly",
                                      path, *key, path, *key, shown_file));
  }
  const Json value = restore_redacted_config_value(path, body["value"], *state.kernel->config_ref());
  if (auto managed = guard_config_write(file)) return std::move(*managed);

  std::lock_guard lock(state.config_write_lock);
  std::string text;
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    auto read = core::read_file(file);
    if (!read) {
      core::log::event(core::log::Level::Error, "could not read existing config.toml", {{"error", read.error().display()}});
      return set_error(500, std::string(kInternalError));
    }
    text = std::move(*read);
  }
  auto editor = core::toml::Editor::open(std::move(text));
  if (!editor) {
    return set_error(409, "config.toml has a syntax error and cannot be safely edited from the dashboard. Fix the "
                          "file manually first: " +
                              editor.error().message);
  }
  const std::vector<std::string> segments = split_path(path);
  if (segments.size() > kMaxConfigPathSegments) return set_error(400, "path too deep (max 3 levels)");
  if (auto edited = edit_document(*editor, segments, value); !edited) {
    return set_error(400, "invalid config after edit: " + edited.error());
  }
  const std::string rendered = editor->text();
  auto candidate = types::kernel_config_from_toml(rendered);
  if (!candidate) return set_error(400, "invalid config after edit: " + candidate.error().display());
  candidate->clamp_bounds();

  back_up_config_file(file);
  // A file made here may come to hold credentials: it is the owner's alone
  // from the start. One that exists keeps its mode.
  const bool existed = std::filesystem::exists(file, ec);
  auto written = existed ? kernel::atomic_write_config(file, rendered)
                         : core::atomic_write(file, rendered, core::FileMode::Secret);
  if (!written) {
    core::log::event(core::log::Level::Error, "failed to write config.toml", {{"error", written.error().display()}});
    return set_error(500, std::string(kInternalError));
  }

  Json answer = Json::object();
  std::string outcome = "applied";
  std::optional<std::string> reload_error;
  std::vector<std::string> warnings;
  const auto& system = state.kernel->ports().system;
  if (!system) {
    outcome = "saved_reload_failed";
    reload_error = "kernel unavailable";
  } else if (auto reloaded = system->reload_config(); !reloaded) {
    core::log::event(core::log::Level::Warn, "config reload failed after write",
                     {{"error", reloaded.error().display()}, {"path", path}});
    outcome = "saved_reload_failed";
    reload_error = reloaded.error().display();
  } else {
    // Whether the reload mode withheld the swap is not consulted: the
    // reload route reports that; this answer says how far the change went.
    const kernel::ReloadPlan& plan = *reloaded;
    warnings = apply_reload_side_effects(state, plan);
    if (plan.restart_required) {
      outcome = "applied_partial";
    } else if (plan.hot_actions.empty() && plan.noop_changes.empty()) {
      outcome = "no_changes";
    } else if (!warnings.empty()) {
      outcome = "applied_partial";
    }
  }
  if (const auto& audit = state.kernel->ports().audit) {
    audit->record_audit("system", memory::AuditAction::ConfigChange, "config set: " + path, outcome,
                        request.user ? std::optional<core::Uuid>(request.user->user_id.uuid()) : std::nullopt,
                        std::string("api"));
  }
  answer["status"] = outcome;
  answer["path"] = path;
  if (reload_error) answer["reload_error"] = *reload_error;
  if (!warnings.empty()) answer["warnings"] = warnings;
  return json_response(answer);
}

void register_config_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/config", Method::Get, [state](HttpRequest&) { return config_read(*state); });
  table.add("/config/schema", Method::Get, [state](HttpRequest&) { return config_schema(*state); });
  table.add("/config/set", Method::Post, [state](HttpRequest& request) { return config_set(*state, request); });
  table.add("/config/export", Method::Get, [state](HttpRequest&) { return config_export(*state); });
  table.add("/init", Method::Post, [state](HttpRequest&) { return quick_init(*state); });
}

}  // namespace corvexa::api::routes::system
