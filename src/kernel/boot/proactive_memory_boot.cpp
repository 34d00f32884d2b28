/*
 * Settles at boot how proactive memory extracts facts and leaves the answer on the kernel for
 * later readers. The stage takes one configuration snapshot, picks the first source that applies
 * (sidecar, extraction model, then rules), and builds up a local resolution that it stores once on
 * each path. The stored value is guarded by a mutex, so it can be read while it is being replaced.
 * Bad or missing settings lead to a log line and a lesser extractor, not to an error.
 */
#include "kernel/boot/proactive_memory_boot.h"

#include "core/log.h"
#include "core/text.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/send/memory_extraction.h"
#include "runtime/recall/sidecar_memory_extractor.h"

namespace corvexa::kernel {

using core::log::Level;

namespace {

// The provider and model an extraction model text names, the provider of
// `[default_model]` standing in for a bare model name.
MemoryExtractionTarget extraction_target(const types::KernelConfig& config, const std::string& configured) {
  ExtractionTarget parsed = parse_extraction_model(configured);
  if (parsed.provider.empty()) parsed.provider = config.default_model.provider;
  // The text as configured travels along with the parsed pair, so a provider filled in above can
  // still be told from one the operator wrote.
  return {std::move(parsed.provider), std::move(parsed.model), configured};
}

}  // namespace

void CorvexaKernel::set_extraction_resolution(MemoryExtractionResolution resolution) {
  std::lock_guard guard(extraction_mutex_);
  extraction_resolution_ = std::move(resolution);
}

// Returns a copy made under the lock, so a caller's value stays whole when the setter runs later.
// It is empty until a resolution has been set.
std::optional<MemoryExtractionResolution> CorvexaKernel::extraction_resolution() const {
  std::lock_guard guard(extraction_mutex_);
  return extraction_resolution_;
}

std::expected<void, KernelError> boot_proactive_memory(CorvexaKernel& kernel) {
  const auto config = kernel.config_snapshot();
  // A reference into the snapshot, so `config` has to stay alive for as long as `section` is used.
  const types::ProactiveMemoryConfig& section = config->proactive_memory;
  MemoryExtractionResolution resolution;
  // Either switch alone keeps the stage going: with auto_memorize off and auto_retrieve on it runs
  // to the end. The early return still stores a default resolution, so readers find a value and
  // not an empty optional.
  if (!section.enabled || (!section.auto_memorize && !section.auto_retrieve)) {
    core::log::event(Level::Debug, "Proactive memory is disabled");
    kernel.set_extraction_resolution(std::move(resolution));
    return {};
  }
  // A model text of nothing but white space counts as unset and leads to the rule-based branch.
  const bool extraction_model =
      section.extraction_model && !core::trim_white_space(*section.extraction_model).empty();
  const auto& sidecar = section.extractor_sidecar;
  // Such a section is treated as absent from here on, so a configured extraction model can still
  // be chosen below.
  if (sidecar && !runtime::recall::sidecar_configured(*sidecar)) {
    core::log::event(Level::Warn,
                     "Proactive memory: [extractor_sidecar] has no command; ignoring it and using the built-in "
                     "extractor");
  }
  if (sidecar && runtime::recall::sidecar_configured(*sidecar)) {
    if (extraction_model) {
      core::log::event(Level::Warn,
                       "Proactive memory: extractor_sidecar is configured, so the built-in LLM extractor and any "
                       "per-agent extraction_model override are bypassed");
    }
    core::log::event(Level::Info, "Proactive memory: out-of-process extractor", {{"command", sidecar->command}});
    resolution.kind = MemoryExtractionResolution::Kind::Sidecar;
    resolution.sidecar_command = std::string(core::trim_white_space(sidecar->command));
  } else if (extraction_model) {
    // The target is recorded before the driver is tried, so a degraded result still names the
    // model that was wanted.
    resolution.target = extraction_target(*config, *section.extraction_model);
    // Built now and kept for the turns that extract with the same target.
    const bool built = section.auto_memorize && turn_model_extractor(kernel, *config, types::RadurManifest{});
    // `built` is also false when auto_memorize is off, because the driver is then not attempted;
    // the reset below discards that Degraded result and its reason.
    resolution.kind = built ? MemoryExtractionResolution::Kind::Llm : MemoryExtractionResolution::Kind::Degraded;
    if (!built) resolution.reason = "no extraction LLM driver was built";
  } else {
    // Without an extraction model the rule-based extractor serves: facts are
    // found by matching, with no model call after the reply.
    resolution.kind = MemoryExtractionResolution::Kind::Degraded;
    // The default model is named with no configured text, since no extraction model was written.
    resolution.target = {config->default_model.provider, config->default_model.model, std::nullopt};
    resolution.reason = "no extraction LLM driver was built";
  }
  // Recall alone extracts nothing.
  if (!section.auto_memorize) resolution = MemoryExtractionResolution{};
  kernel.set_extraction_resolution(std::move(resolution));
  // The embedding driver only changes the wording here; the resolution stored above does not
  // depend on it.
  core::log::event(Level::Info, kernel.embedding() ? "Proactive memory system initialized (with embeddings)"
                                                   : "Proactive memory system initialized (text search fallback)");
  return {};
}

}  // namespace corvexa::kernel
