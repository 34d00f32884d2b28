#include "desktop/embedded_start.h"

#include "desktop/bundled_runtime.h"
#include "desktop/home_contract.h"
#include "desktop/home_seed.h"

namespace corvexa::desktop {

std::expected<std::unique_ptr<api::ServerHandle>, std::string> start_desktop_server(const std::filesystem::path& home,
                                                                                    std::string_view listen) {
  api::StartHooks hooks;
  hooks.prepare_home = seed_official_home;
  hooks.prepare_environment = ensure_bundled_runtimes;
  return api::start_server(home, listen, usual_port_policy(listen), hooks);
}

}  // namespace corvexa::desktop
