#include "api/server/kernel_boot.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>

#include "api/uploads/upload_cleanup.h"
#include "api/chat/kernel_chat_port.h"
#include "core/log.h"
#include "kernel/background/key_validation.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/boot/boot.h"
#include "kernel/corvexa_kernel.h"
#include "runtime/tools/process/process_tools.h"

namespace corvexa::api {

namespace {

// The booted kernel as the server sees it.
class BootedKernel final : public ServerKernel {
 public:
  explicit BootedKernel(std::shared_ptr<kernel::CorvexaKernel> kernel)
      : kernel_(std::move(kernel)),
        ports_(kernel::make_kernel_ports(kernel_)),
        chat_(chat::make_kernel_chat_port(kernel_)) {}

  const kernel::KernelPorts& ports() const override { return ports_; }
  std::shared_ptr<chat::ChatKernel> chat_kernel() const override { return chat_; }

  std::shared_ptr<const types::KernelConfig> config_ref() const override { return kernel_->config_snapshot(); }
  std::filesystem::path home_dir() const override { return kernel_->home_dir(); }
  std::filesystem::path config_path() const override { return kernel_->config_path(); }

  // The probe's answer is kept for kProbeTtl, so that a busy health route
  // does not queue on the connection pool.
  bool database_probe_ok() const override {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (now - probed_at_.load(std::memory_order_acquire) < kProbeTtl.count()) {
      return probe_ok_.load(std::memory_order_relaxed);
    }
    const auto& memory = kernel_->memory_substrate();
    bool ok = false;
    if (memory) {
      auto connection = memory->pool()->get();
      ok = connection && (*connection)->query_row<std::int64_t>("SELECT 1").has_value();
    }
    probe_ok_.store(ok, std::memory_order_relaxed);
    probed_at_.store(now, std::memory_order_release);
    return ok;
  }

  // No embedding driver is wired into the kernel yet.
  bool embedding_available() const override { return false; }

  KernelGauges gauges() const override {
    KernelGauges g;
    for (const auto& entry : kernel_->radur_registry().list()) {
      ++g.agents_total;
      if (entry->state == types::RadurState::Running) ++g.agents_running;
    }
    g.panics_total = kernel_->supervisor().panic_count();
    g.restarts_total = kernel_->supervisor().restart_count();
    return g;
  }

  std::vector<MetricsAgent> metrics_agents() const override {
    std::vector<MetricsAgent> agents;
    for (const auto& entry : kernel_->radur_registry().list()) {
      agents.push_back({entry->id, entry->name, entry->manifest.model.provider, entry->manifest.model.model});
    }
    std::ranges::sort(agents, {}, &MetricsAgent::name);
    return agents;
  }

  // The kernel's named tasks, with the API's own in its place among them:
  // the hourly clean-up of the upload store. The kernel's turns run on
  // threads it owns and joins at shutdown.
  void start_background_agents() override { kernel_->start_background_agents({uploads::upload_cleanup_task(kernel_)}); }
  void spawn_key_validation() override { kernel::background::spawn_key_validation(kernel_); }

  std::shared_ptr<memory::ConnectionPool> connection_pool() const override {
    const auto& memory = kernel_->memory_substrate();
    return memory ? memory->pool() : nullptr;
  }

  // Shares the kernel's ownership: the log lives as long as the kernel.
  std::shared_ptr<memory::AuditLog> audit_log() const override {
    return std::shared_ptr<memory::AuditLog>(kernel_, &kernel_->audit_log());
  }

  bool socket_held_by_tool_child(std::uint64_t socket_inode) const override {
    return kernel_->process_manager().registry()->socket_held_by_child(socket_inode);
  }
  kernel::EventBus* event_bus() const override { return &kernel_->event_bus(); }
  void stop_turns() override { kernel_->stop_turns(); }
  void shutdown() override { kernel_->shutdown(); }

 private:
  static constexpr std::chrono::steady_clock::duration kProbeTtl = std::chrono::seconds(1);

  const std::shared_ptr<kernel::CorvexaKernel> kernel_;
  const kernel::KernelPorts ports_;
  const std::shared_ptr<chat::ChatKernel> chat_;
  mutable std::atomic<bool> probe_ok_{false};
  mutable std::atomic<std::chrono::steady_clock::rep> probed_at_{std::numeric_limits<std::chrono::steady_clock::rep>::min() / 2};
};

}  // namespace

std::expected<std::shared_ptr<ServerKernel>, std::string> boot_kernel(const std::filesystem::path& home) {
  auto booted = kernel::boot(home);
  if (!booted) return std::unexpected(booted.error().display());
  core::log::event(core::log::Level::Info, "Kernel booted", {{"home", home}});
  // This server owns the process's log file, so a reload may change its level.
  (*booted)->set_log_reloader([](std::string_view level) { return core::log::set_level(level); });
  return std::make_shared<BootedKernel>(std::move(*booted));
}

void shutdown_kernel(ServerKernel& kernel) {
  kernel.shutdown();
  core::log::event(core::log::Level::Info, "Kernel shut down");
}

}  // namespace corvexa::api
