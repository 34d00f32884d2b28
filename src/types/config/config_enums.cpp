/*
 * Maps kernel modes and usage footer modes to their capitalised names. The switches have no
 * default, so compilers can flag an unhandled enumerator; a value outside the enumeration yields
 * an empty view.
 */
#include "types/config/config_enums.h"

namespace corvexa::types {

std::string_view display_name(KernelMode mode) {
  switch (mode) {
    case KernelMode::Stable: return "Stable";
    case KernelMode::Default: return "Default";
    case KernelMode::Dev: return "Dev";
  }
  return {};
}

std::string_view display_name(UsageFooterMode mode) {
  switch (mode) {
    case UsageFooterMode::Off: return "Off";
    case UsageFooterMode::Tokens: return "Tokens";
    case UsageFooterMode::Cost: return "Cost";
    case UsageFooterMode::Full: return "Full";
  }
  return {};
}

}  // namespace corvexa::types
