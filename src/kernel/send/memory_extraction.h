#pragma once

// The model-driven memory extractor a turn's proactive memory uses when
// `[proactive_memory] extraction_model` (or the agent's own override) names
// a model: "provider:model", "provider/model", or a bare model name on the
// provider of `[default_model]`.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "types/config/kernel_config.h"
#include "types/manifest/radur_manifest.h"
#include "types/memory/memory_extractor.h"

namespace corvexa::kernel {

class CorvexaKernel;

// The provider (empty for the default one) and model an extraction model
// text names. A separator with nothing after it leaves the whole text as the
// model.
struct ExtractionTarget {
  std::string provider;
  std::string model;
};
ExtractionTarget parse_extraction_model(std::string_view spec);

// The extractor for the agent's turn, or none when no extraction model is
// configured or its driver cannot be built (logged; the rule-based extractor
// then serves). One extractor per target lives across turns, so its failure
// count and one-time warnings hold for the process.
std::shared_ptr<const types::MemoryExtractor> turn_model_extractor(CorvexaKernel& kernel,
                                                                   const types::KernelConfig& config,
                                                                   const types::RadurManifest& manifest);

}  // namespace corvexa::kernel
