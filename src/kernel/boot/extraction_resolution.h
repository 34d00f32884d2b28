#pragma once

// How the "proactive_memory" boot stage settled what extracts facts from
// finished turns: the built-in LLM extractor on a resolved provider and
// model, an operator's out-of-process extractor, the substring fallback
// when no LLM driver could be had, or nothing at all. Made once at boot;
// the memory settings route reports it.

#include <cstdint>
#include <optional>
#include <string>

namespace corvexa::kernel {

// The provider and model extraction runs on; `configured` is the operator's
// `[proactive_memory] extraction_model` text, none when the default model
// was inherited.
struct MemoryExtractionTarget {
  std::string provider;
  std::string model;
  std::optional<std::string> configured;
};

struct MemoryExtractionResolution {
  enum class Kind : std::uint8_t { Disabled, Llm, Sidecar, Degraded };
  Kind kind = Kind::Disabled;
  MemoryExtractionTarget target;  // Llm and Degraded
  std::string sidecar_command;    // Sidecar
  std::string reason;             // Degraded
};

}  // namespace corvexa::kernel
