#include "desktop/home_contract.h"

#include "api/server/daemon_files.h"
#include "api/server/embedded_server.h"

namespace corvexa::desktop {

std::optional<std::string> running_daemon_url(const std::filesystem::path& home) {
  std::error_code ec;
  if (!std::filesystem::exists(home, ec)) return std::nullopt;
  if (auto lock = api::acquire_daemon_lock(home / api::kDaemonLockFile)) return std::nullopt;
  const auto info = api::read_daemon_info(home);
  if (!info) return std::nullopt;
  const std::string url = api::attach_http_url(info->listen_addr);
  if (!api::get_api_health_ok(url)) return std::nullopt;
  return url;
}

api::TakenPort usual_port_policy(std::string_view listen) {
  return listen == api::kEmbeddedListen ? api::TakenPort::FreePort : api::TakenPort::Fail;
}

}  // namespace corvexa::desktop
