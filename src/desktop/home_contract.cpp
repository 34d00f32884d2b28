#include "desktop/home_contract.h"

#include "api/server/daemon_files.h"

namespace corvexa::desktop {

std::optional<std::string> running_daemon_url(const std::filesystem::path& home, std::string_view default_url) {
  std::error_code ec;
  if (!std::filesystem::exists(home, ec)) return std::nullopt;
  {
    auto lock = api::acquire_daemon_lock(home / api::kDaemonLockFile);
    if (!lock) {
      const auto info = api::read_daemon_info(home);
      return info ? api::attach_http_url(info->listen_addr) : std::string(default_url);
    }
  }
  const auto info = api::read_daemon_info(home);
  if (info) {
    const std::string url = api::attach_http_url(info->listen_addr);
    if (api::get_api_health_ok(url)) return url;
  }
  if (api::get_api_health_ok(default_url)) return std::string(default_url);
  return std::nullopt;
}

}  // namespace corvexa::desktop
