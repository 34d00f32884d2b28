#include "api/server/kernel_boot.h"

#include "core/log.h"
#include "kernel/boot/boot.h"
#include "kernel/corvexa_kernel.h"

namespace corvexa::api {

namespace {

// The booted kernel as the server sees it.
class BootedKernel final : public ServerKernel {
 public:
  explicit BootedKernel(std::shared_ptr<kernel::CorvexaKernel> kernel) : kernel_(std::move(kernel)) {}

  std::shared_ptr<const types::KernelConfig> config_ref() const override { return kernel_->config_snapshot(); }
  std::filesystem::path home_dir() const override { return kernel_->home_dir(); }

  bool database_probe_ok() const override {
    const auto& memory = kernel_->memory_substrate();
    if (!memory) return false;
    auto connection = memory->pool()->get();
    return connection && (*connection)->query_row<std::int64_t>("SELECT 1").has_value();
  }

  // No embedding driver is wired into the kernel yet.
  bool embedding_available() const override { return false; }

  // The kernel has no supervised background tasks yet; its turns run on
  // threads it owns and joins at shutdown.
  void start_background_agents() override {}

  void shutdown() override { kernel_->shutdown(); }

 private:
  const std::shared_ptr<kernel::CorvexaKernel> kernel_;
};

}  // namespace

std::expected<std::shared_ptr<ServerKernel>, std::string> boot_kernel(const std::filesystem::path& home) {
  auto booted = kernel::boot(home);
  if (!booted) return std::unexpected(booted.error().display());
  core::log::event(core::log::Level::Info, "Kernel booted", {{"home", home}});
  return std::make_shared<BootedKernel>(std::move(*booted));
}

void shutdown_kernel(ServerKernel& kernel) {
  kernel.shutdown();
  core::log::event(core::log::Level::Info, "Kernel shut down");
}

}  // namespace corvexa::api
