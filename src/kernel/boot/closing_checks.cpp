#include "kernel/boot/closing_checks.h"

#include <fmt/format.h>

#include "core/log.h"

namespace corvexa::kernel {

using Level = core::log::Level;

std::vector<std::string> routing_model_warnings(const types::ModelRoutingConfig& routing,
                                                const runtime::catalog::ModelCatalog& catalog) {
  std::vector<std::string> warnings;
  for (const std::string* model : {&routing.simple_model, &routing.medium_model, &routing.complex_model}) {
    if (catalog.find_model(*model) == nullptr) warnings.push_back(fmt::format("Model '{}' not found in catalog", *model));
  }
  return warnings;
}

std::expected<void, KernelError> check_routing_tables(CorvexaKernel& kernel) {
  const auto catalog = kernel.model_catalog();
  if (!catalog) return {};
  for (const auto& entry : kernel.radur_registry().list()) {
    if (!entry->manifest.routing) continue;
    for (const auto& warning : routing_model_warnings(*entry->manifest.routing, *catalog)) {
      core::log::event(Level::Warn, warning, {{"radur", entry->name}});
    }
  }
  if (const auto& fallback = kernel.config_snapshot()->default_routing) {
    for (const auto& warning : routing_model_warnings(*fallback, *catalog)) core::log::event(Level::Warn, warning, {});
  }
  return {};
}

}  // namespace corvexa::kernel
