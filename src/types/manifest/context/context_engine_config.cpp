#include "types/manifest/context/context_engine_config.h"

namespace corvexa::types {

std::vector<PluginRegistrySource> default_plugin_registries() {
  return {PluginRegistrySource{std::string(kOfficialPluginRegistryName), std::string(kOfficialPluginRegistryRepo)}};
}

}  // namespace corvexa::types
