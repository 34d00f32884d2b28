#include "api/server/kernel_boot.h"

#include <atomic>
#include <system_error>

#include "core/fs.h"
#include "core/log.h"

namespace corvexa::api {

namespace {

// The kernel as far as this build has one: the configuration read from
// config.toml in the home directory. It has no database and no background
// work yet; the full kernel replaces it here, behind the same interface.
class ConfigKernel final : public ServerKernel {
 public:
  ConfigKernel(std::filesystem::path home, types::KernelConfig config)
      : home_(std::move(home)), config_(std::make_shared<const types::KernelConfig>(std::move(config))) {}

  std::shared_ptr<const types::KernelConfig> config_ref() const override { return std::atomic_load(&config_); }
  std::filesystem::path home_dir() const override { return home_; }
  bool database_probe_ok() const override { return false; }
  bool embedding_available() const override { return false; }
  void start_background_agents() override {}
  void shutdown() override { core::log::event(core::log::Level::Info, "Kernel shut down"); }

 private:
  const std::filesystem::path home_;
  std::shared_ptr<const types::KernelConfig> config_;  // swapped atomically
};

}  // namespace

std::expected<std::shared_ptr<ServerKernel>, std::string> boot_kernel(const std::filesystem::path& home) {
  types::KernelConfig config;
  const std::filesystem::path path = home / "config.toml";
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto text = core::read_file(path);
    if (!text) return std::unexpected(text.error().display());
    auto read = types::kernel_config_from_toml(*text);
    if (!read) return std::unexpected(read.error().display());
    config = std::move(*read);
  }
  config.home_dir = home;
  if (config.data_dir.empty() || config.data_dir == types::default_data_dir(types::default_home_dir())) {
    config.data_dir = types::default_data_dir(home);
  }
  return std::make_shared<ConfigKernel>(home, std::move(config));
}

void shutdown_kernel(ServerKernel& kernel) { kernel.shutdown(); }

}  // namespace corvexa::api
