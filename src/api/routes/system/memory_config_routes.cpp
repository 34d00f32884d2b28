#include "api/routes/system/memory_config_routes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/system/config_reload_route.h"
#include "api/routes/system/config_write_back.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/toml/to_value.h"
#include "core/toml/writer.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/proactive_memory_port.h"
#include "kernel/api/system_port.h"
#include "kernel/config/config_write.h"

namespace corvexa::api::routes::system {

namespace {

using Resolution = kernel::MemoryExtractionResolution;

Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

std::string_view status_text(Resolution::Kind kind) {
  switch (kind) {
    case Resolution::Kind::Disabled: return "inactive";
    case Resolution::Kind::Llm: return "llm";
    case Resolution::Kind::Sidecar: return "sidecar";
    case Resolution::Kind::Degraded: return "degraded_substring";
  }
  return "unknown";
}

using core::serde::Map;
using core::serde::Value;

Value* entry_of(Map& map, std::string_view key) {
  for (auto& [name, value] : map) {
    if (name.is_string() && name.as_string() == key) return &value;
  }
  return nullptr;
}

void set_entry(Map& map, std::string_view key, Value value) {
  if (Value* found = entry_of(map, key)) {
    *found = std::move(value);
    return;
  }
  map.emplace_back(Value::string(std::string(key)), std::move(value));
}

void remove_entry(Map& map, std::string_view key) {
  std::erase_if(map, [&](const auto& entry) { return entry.first.is_string() && entry.first.as_string() == key; });
}

// The table under `key` of `root`, made empty when absent; null when
// something other than a table stands there.
Map* table_entry(Map& root, std::string_view key) {
  Value* found = entry_of(root, key);
  if (!found) {
    root.emplace_back(Value::string(std::string(key)), Value::map());
    found = &root.back().second;
  }
  return found->is_map() ? &found->as_map() : nullptr;
}

// JSON null removes the key, text sets it as given; any other value, or a
// request that is not an object, leaves it alone.
void apply_optional_string_patch(Map& table, const Json& request, std::string_view key) {
  if (!request.is_object()) return;
  const auto found = request.find(key);
  if (found == request.end()) return;
  if (found->is_null()) {
    remove_entry(table, key);
  } else if (found->is_string()) {
    set_entry(table, key, Value::string(found->get<std::string>()));
  }
}

// Every table's keys in ascending byte order, at every depth (the writer
// puts plain values ahead of sub-tables itself).
void sort_tables(Value& value) {
  if (value.is_map()) {
    auto& map = value.as_map();
    std::ranges::stable_sort(map, [](const auto& a, const auto& b) {
      return (a.first.is_string() ? a.first.as_string() : std::string()) <
             (b.first.is_string() ? b.first.as_string() : std::string());
    });
    for (auto& [key, item] : map) sort_tables(item);
  } else if (value.is_array()) {
    for (auto& item : value.as_array()) sort_tables(item);
  }
}

// What a written value reads as, when it has the type its key takes.
std::optional<std::string> written_text(const Map* table, std::string_view key) {
  const Value* found = table ? core::serde::find(*table, key) : nullptr;
  if (found && found->is_string()) return found->as_string();
  return std::nullopt;
}
std::optional<bool> written_bool(const Map* table, std::string_view key) {
  const Value* found = table ? core::serde::find(*table, key) : nullptr;
  if (found && found->kind() == core::serde::Kind::Bool) return found->as_bool();
  return std::nullopt;
}
std::optional<double> written_float(const Map* table, std::string_view key) {
  const Value* found = table ? core::serde::find(*table, key) : nullptr;
  if (found && found->kind() == core::serde::Kind::Float) return found->as_float();
  return std::nullopt;
}
std::optional<std::uint64_t> written_count(const Map* table, std::string_view key) {
  const Value* found = table ? core::serde::find(*table, key) : nullptr;
  if (!found) return std::nullopt;
  if (found->kind() == core::serde::Kind::UInt) return found->as_uint();
  if (found->kind() == core::serde::Kind::Int && found->as_int() >= 0) return static_cast<std::uint64_t>(found->as_int());
  return std::nullopt;
}

bool given_null(const Json& body, std::string_view key) {
  if (!body.is_object()) return false;
  const auto found = body.find(key);
  return found != body.end() && found->is_null();
}

// The patch of `[proactive_memory]` members the request gives with their
// accepted type; a max_retrieve the TOML integer cannot hold is refused.
std::optional<std::string> patch_proactive(Map& table, const Json& patch) {
  if (!patch.is_object()) return std::nullopt;
  for (const char* key : {"enabled", "auto_memorize", "auto_retrieve"}) {
    if (const auto found = patch.find(key); found != patch.end() && found->is_boolean()) {
      set_entry(table, key, Value::boolean(found->get<bool>()));
    }
  }
  if (const auto found = patch.find("extraction_model"); found != patch.end() && found->is_string()) {
    set_entry(table, "extraction_model", Value::string(found->get<std::string>()));
  }
  if (const auto found = patch.find("session_scoped_recall"); found != patch.end() && found->is_boolean()) {
    set_entry(table, "session_scoped_recall", Value::boolean(found->get<bool>()));
  }
  if (const auto found = patch.find("max_retrieve"); found != patch.end()) {
    if (found->is_number_unsigned()) {
      const auto count = found->get<std::uint64_t>();
      if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return "`proactive_memory.max_retrieve` is larger than a TOML integer can hold";
      }
      set_entry(table, "max_retrieve", Value::integer(static_cast<std::int64_t>(count)));
    } else if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
      set_entry(table, "max_retrieve", Value::integer(found->get<std::int64_t>()));
    }
  }
  return std::nullopt;
}

// The settings after the edit: what the written file holds where it holds
// the expected type, else the live configuration's (the old one when the
// reload failed); a removed key answers its default.
Json patched_settings(const Json& body, const Value& written, const types::KernelConfig& live) {
  const Map* memory = nullptr;
  const Map* proactive = nullptr;
  if (written.is_map()) {
    if (const Value* found = core::serde::find(written.as_map(), "memory"); found && found->is_map()) {
      memory = &found->as_map();
    }
    if (const Value* found = core::serde::find(written.as_map(), "proactive_memory"); found && found->is_map()) {
      proactive = &found->as_map();
    }
  }
  const auto text_or = [&](std::string_view key, const std::optional<std::string>& fallback) -> Json {
    if (given_null(body, key)) return Json();
    return text_or_null(written_text(memory, key) ? written_text(memory, key) : fallback);
  };
  Json out = Json::object();
  out["embedding_provider"] = text_or("embedding_provider", live.memory.embedding_provider);
  if (given_null(body, "embedding_model")) {
    out["embedding_model"] = types::MemoryConfig{}.embedding_model;
  } else {
    out["embedding_model"] = written_text(memory, "embedding_model").value_or(live.memory.embedding_model);
  }
  out["embedding_api_key_env"] = text_or("embedding_api_key_env", live.memory.embedding_api_key_env);
  const double decay = written_float(memory, "decay_rate").value_or(live.memory.decay_rate);
  out["decay_rate"] = std::isfinite(decay) ? Json(decay) : Json();

  const auto& pm = live.proactive_memory;
  Json section = Json::object();
  section["enabled"] = written_bool(proactive, "enabled").value_or(pm.enabled);
  section["auto_memorize"] = written_bool(proactive, "auto_memorize").value_or(pm.auto_memorize);
  section["auto_retrieve"] = written_bool(proactive, "auto_retrieve").value_or(pm.auto_retrieve);
  const auto model = written_text(proactive, "extraction_model");
  section["extraction_model"] = text_or_null(model ? model : pm.extraction_model);
  section["session_scoped_recall"] = written_bool(proactive, "session_scoped_recall").value_or(pm.session_scoped_recall);
  section["max_retrieve"] = written_count(proactive, "max_retrieve").value_or(pm.max_retrieve);
  out["proactive_memory"] = std::move(section);
  return out;
}

HttpResponse internal_error(std::string_view text) { return to_response(internal_scrub_text(text)); }

// Rewrites config.toml with the request's memory settings and reloads it.
// The file is written whole from its parsed form: comments go and every
// table's keys are sorted.
HttpResponse memory_config_patch(const AppState& state, const HttpRequest& request) {
  auto tree = read_json_tree(request);
  if (!tree) return std::move(tree.error());
  const Json& body = *tree;
  const std::filesystem::path file = state.kernel->config_path();
  if (auto managed = guard_config_write(file)) return std::move(*managed);

  std::lock_guard lock(state.config_write_lock);
  auto text = core::read_file(file);
  if (!text) return internal_error("memory config read failed: " + text.error().display());
  auto document = core::toml::parse_to_value(*text);
  if (!document) return internal_error("memory config parse failed: " + document.error().message);
  if (!document->is_map()) return internal_error("memory config parse failed: the document is not a table");
  Map& root = document->as_map();

  Map* memory = table_entry(root, "memory");
  if (!memory) {
    return to_response(ApiErrorResponse::bad_request("config.toml has a non-table `[memory]` entry; expected a table"));
  }
  for (const char* key : {"embedding_provider", "embedding_model", "embedding_api_key_env"}) {
    apply_optional_string_patch(*memory, body, key);
  }
  if (body.is_object()) {
    if (const auto decay = body.find("decay_rate"); decay != body.end() && decay->is_number()) {
      set_entry(*memory, "decay_rate", Value::floating(decay->get<double>()));
    }
    if (const auto patch = body.find("proactive_memory"); patch != body.end()) {
      // Looked up after the memory edits: adding this table may move them.
      Map* proactive = table_entry(root, "proactive_memory");
      if (!proactive) {
        return to_response(
            ApiErrorResponse::bad_request("config.toml has a non-table `[proactive_memory]` entry; expected a table"));
      }
      if (auto refused = patch_proactive(*proactive, *patch)) {
        return to_response(ApiErrorResponse::bad_request(std::move(*refused)));
      }
    }
  }
  sort_tables(*document);
  auto rendered = core::toml::write_document(*document);
  if (!rendered) return internal_error("memory config serialise failed: " + rendered.error().message);
  if (auto written = kernel::atomic_write_config(file, *rendered); !written) {
    return internal_error("memory config write failed: " + written.error().display());
  }

  std::string status = "applied";
  bool restart_required = true;
  Json reload_error;
  const auto& system = state.kernel->ports().system;
  auto reloaded = system ? system->reload_config()
                         : std::expected<kernel::ReloadPlan, kernel::ReloadError>(
                               std::unexpected(kernel::ReloadError{"kernel unavailable"}));
  if (reloaded) {
    restart_required = reloaded->restart_required;
    (void)apply_reload_side_effects(state, *reloaded);
  } else {
    const std::string reason = reloaded.error().display();
    core::log::event(core::log::Level::Warn, "Memory config PATCH wrote disk but reload failed: " + reason);
    status = "partial";
    reload_error = reason;
  }
  core::log::event(core::log::Level::Info, "Memory config updated via API", {{"status", status}});
  Json answer = patched_settings(body, *document, *state.kernel->config_ref());
  answer["status"] = status;
  answer["restart_required"] = restart_required;
  answer["reload_error"] = std::move(reload_error);
  return json_response(answer);
}

}  // namespace

Json memory_config_document(const types::KernelConfig& config, const std::optional<Resolution>& resolution) {
  const auto& memory = config.memory;
  const auto& proactive = config.proactive_memory;
  const bool llm = resolution && resolution->kind == Resolution::Kind::Llm;
  const bool with_target = resolution && (llm || resolution->kind == Resolution::Kind::Degraded);

  Json pm = Json::object();
  pm["enabled"] = proactive.enabled;
  pm["auto_memorize"] = proactive.auto_memorize;
  pm["auto_retrieve"] = proactive.auto_retrieve;
  pm["extraction_model"] = text_or_null(proactive.extraction_model);
  pm["effective_extraction_model"] = llm ? Json(resolution->target.model) : Json();
  pm["effective_extraction_provider"] = llm ? Json(resolution->target.provider) : Json();
  pm["extraction_model_source"] =
      with_target ? Json(resolution->target.configured ? "configured" : "inherited_default") : Json();
  pm["extraction_status"] = resolution ? std::string(status_text(resolution->kind)) : std::string("unknown");
  pm["extraction_llm_active"] = resolution ? Json(llm) : Json();
  pm["extraction_degraded_reason"] =
      resolution && resolution->kind == Resolution::Kind::Degraded ? Json(resolution->reason) : Json();
  pm["extraction_sidecar_command"] =
      resolution && resolution->kind == Resolution::Kind::Sidecar ? Json(resolution->sidecar_command) : Json();
  pm["session_scoped_recall"] = proactive.session_scoped_recall;
  pm["max_retrieve"] = proactive.max_retrieve;

  Json out = Json::object();
  out["embedding_provider"] = text_or_null(memory.embedding_provider);
  out["embedding_model"] = memory.embedding_model;
  out["embedding_api_key_env"] = text_or_null(memory.embedding_api_key_env);
  out["decay_rate"] = std::isfinite(memory.decay_rate) ? Json(memory.decay_rate) : Json();
  out["proactive_memory"] = std::move(pm);
  return out;
}

void register_memory_config_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/memory/config", Method::Get, [state](HttpRequest&) {
    const auto& ports = radur::ports_of(*state);
    std::optional<Resolution> resolution;
    if (ports.proactive_memory) resolution = ports.proactive_memory->extraction_model_resolution();
    return json_response(memory_config_document(*state->kernel->config_ref(), resolution));
  });
  table.add("/memory/config", Method::Patch,
            [state](HttpRequest& request) { return memory_config_patch(*state, request); });
}

}  // namespace corvexa::api::routes::system
