#include "kernel/send/manifest_helpers.h"

#include "runtime/catalog/effective_limits.h"
#include "types/model/inference_params.h"

namespace corvexa::kernel {

namespace {

constexpr std::string_view kPeerPrefix = "peer:";

}  // namespace

std::pair<std::uint64_t, ContextWindowSource> resolve_context_window(const runtime::catalog::ModelCatalog& catalog,
                                                                     const types::ModelConfig& model,
                                                                     std::optional<std::uint64_t> fallback,
                                                                     const types::ModelOverridesMap* overrides) {
  if (model.context_window && *model.context_window > 0) return {*model.context_window, ContextWindowSource::Manifest};
  if (overrides != nullptr) {
    const auto limits = runtime::catalog::effective_limits_for_manifest(catalog, model.provider, model.model, overrides);
    if (limits.context_window_source == runtime::catalog::LimitSource::ModelOverride && limits.context_window) {
      return {*limits.context_window, ContextWindowSource::OperatorOverride};
    }
  }
  if (const auto* entry = catalog.find_model(model.model); entry != nullptr && entry->context_window > 0) {
    return {entry->context_window, ContextWindowSource::Catalog};
  }
  if (fallback && *fallback > 0) return {*fallback, ContextWindowSource::Fallback};
  return {0, ContextWindowSource::Unknown};
}

void apply_inference_params(types::ModelConfig& model, const runtime::catalog::ModelCatalog& catalog,
                            const types::ModelOverridesMap& overrides) {
  const auto found = overrides.find(model.provider + ":" + model.model);
  const types::ModelOverrides* own = found == overrides.end() ? nullptr : &found->second;
  const auto limits = runtime::catalog::effective_limits_for_manifest(catalog, model.provider, model.model, &overrides);
  types::apply_resolved_inference_params(model, own, limits.max_output_tokens);
}

bool global_thinking_backfill_allowed(const runtime::catalog::ModelCatalog& catalog, std::string_view provider,
                                      std::string_view model, const types::ModelOverridesMap* overrides) {
  const auto* entry = catalog.find_model(model);
  if (entry == nullptr || (!provider.empty() && entry->provider != provider)) return true;
  return runtime::catalog::ModelCatalog::effective_capabilities(*entry, overrides).supports_thinking;
}

std::string escape_peer_id(std::string_view peer_id) {
  std::string out;
  out.reserve(peer_id.size());
  for (const char c : peer_id) {
    if (c == '%') {
      out += "%25";
    } else if (c == ':') {
      out += "%3A";
    } else {
      out += c;
    }
  }
  return out;
}

std::expected<std::string, types::CorvexaError> peer_scoped_key(std::string_view key,
                                                                 const std::optional<std::string>& peer_id) {
  if (key.starts_with(kPeerPrefix)) {
    return std::unexpected(types::CorvexaError::invalid_input("memory key '" + std::string(key) +
                                                              "' must not start with reserved 'peer:' prefix"));
  }
  if (!peer_id) return std::string(key);
  if (peer_id->empty()) {
    return std::unexpected(types::CorvexaError::invalid_input("peer_id must not be empty (ambiguous with global scope)"));
  }
  return std::string(kPeerPrefix) + escape_peer_id(*peer_id) + ":" + std::string(key);
}

}  // namespace corvexa::kernel
