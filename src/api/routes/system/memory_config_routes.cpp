#include "api/routes/system/memory_config_routes.h"

#include <cmath>
#include <optional>
#include <string>

#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/proactive_memory_port.h"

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
}

}  // namespace corvexa::api::routes::system
