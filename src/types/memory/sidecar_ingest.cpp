#include "types/memory/sidecar_ingest.h"

#include "core/log.h"
#include "core/serde/serde.h"

namespace corvexa::types {

ContextEngineIngest::~ContextEngineIngest() = default;

Json ingest_params(RadurId radur_id, std::string_view user_message, std::optional<std::string_view> peer_id) {
  Json params = Json::object();
  params["radur_id"] = radur_id.to_string();
  params["user_message"] = std::string(user_message);
  params["peer_id"] = peer_id ? Json(std::string(*peer_id)) : Json(nullptr);
  return params;
}

std::expected<IngestResult, CorvexaError> SidecarIngest::ingest(RadurId radur_id, std::string_view user_message,
                                                                std::optional<std::string_view> peer_id) {
  const std::optional<serde::Value> reply = call_(kIngestMethod, ingest_params(radur_id, user_message, peer_id));
  if (reply) {
    const serde::Value* memories = reply->is_map() ? serde::find(reply->as_map(), "recalled_memories") : nullptr;
    if (memories != nullptr) {
      serde::ReadContext ctx(serde::Source::Json);
      IngestResult result;
      if (serde::Codec<std::vector<MemoryFragment>>::read(*memories, result.recalled_memories, ctx)) return result;
      core::log::event(core::log::Level::Warn, kIngestBadReplyWarning, {{"error", ctx.take_error().display()}});
    } else {
      core::log::event(core::log::Level::Warn, kIngestMissingMemoriesWarning);
    }
  }
  return fallback_.ingest(radur_id, user_message, peer_id);
}

}  // namespace corvexa::types
