#include "kernel/boot/proactive_memory_boot.h"

#include "core/log.h"
#include "core/text.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/send/memory_extraction.h"
#include "runtime/recall/sidecar_memory_extractor.h"

namespace corvexa::kernel {

using core::log::Level;

std::expected<void, KernelError> boot_proactive_memory(CorvexaKernel& kernel) {
  const auto config = kernel.config_snapshot();
  const types::ProactiveMemoryConfig& section = config->proactive_memory;
  if (!section.auto_memorize && !section.auto_retrieve) {
    core::log::event(Level::Debug, "Proactive memory is disabled");
    return {};
  }
  const bool extraction_model =
      section.extraction_model && !core::trim_white_space(*section.extraction_model).empty();
  const auto& sidecar = section.extractor_sidecar;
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
  } else if (extraction_model && section.auto_memorize) {
    // Built now and kept for the turns that extract with the same target.
    (void)turn_model_extractor(kernel, *config, types::RadurManifest{});
  }
  core::log::event(Level::Info, kernel.embedding() ? "Proactive memory system initialized (with embeddings)"
                                                   : "Proactive memory system initialized (text search fallback)");
  return {};
}

}  // namespace corvexa::kernel
