#include "kernel/corvexa_kernel.h"

#include <algorithm>

#include "core/log.h"
#include "kernel/handle/kernel_handle.h"
#include "runtime/tools/process_tools.h"

namespace corvexa::kernel {

CorvexaKernel::CorvexaKernel(KernelParts parts)
    : home_dir_(parts.config.home_dir),
      config_path_(std::move(parts.config_path)),
      data_dir_(parts.config.data_dir),
      booted_at_(std::chrono::steady_clock::now()),
      memory_(std::move(parts.memory)),
      store_(memory_->pool()),
      wiring_{std::move(parts.default_driver), std::make_shared<llm::openai::DriverCache>(),
              std::move(parts.exhaustion)},
      config_(std::make_shared<const types::KernelConfig>(std::move(parts.config))),
      processes_(std::make_unique<runtime::ProcessManager>()) {}

CorvexaKernel::~CorvexaKernel() { shutdown(); }

std::shared_ptr<const types::KernelConfig> CorvexaKernel::config_snapshot() const {
  std::lock_guard guard(config_mutex_);
  return config_;
}

void CorvexaKernel::replace_config(types::KernelConfig config) {
  auto next = std::make_shared<const types::KernelConfig>(std::move(config));
  std::unique_lock gate(turn_gate_);
  std::lock_guard guard(config_mutex_);
  config_ = std::move(next);
}

void CorvexaKernel::set_driver_override(std::shared_ptr<llm::LlmDriver> driver) {
  std::lock_guard guard(config_mutex_);
  driver_override_ = std::move(driver);
}

std::shared_ptr<runtime::KernelHandle> CorvexaKernel::kernel_handle() {
  std::call_once(handle_once_, [this] { handle_ = std::make_shared<KernelTurnHandle>(weak_from_this()); });
  return handle_;
}

std::shared_ptr<runtime::KernelHandle> CorvexaKernel::bound_handle(const types::RadurId& radur,
                                                                   std::optional<types::SessionId> session) {
  return std::make_shared<KernelTurnHandle>(weak_from_this(), HandleBinding{radur, std::move(session)});
}

std::size_t CorvexaKernel::stop_radur_turns(const types::RadurId& radur_id) {
  return running_.stop_all(radur_id.to_string());
}

void CorvexaKernel::start_turn_thread(std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread([body = std::move(body), done] {
    body();
    done->store(true);
  });
  std::lock_guard guard(threads_mutex_);
  // Threads of turns that have ended are joined here (at once, they are
  // past their body), so the list stays as long as the turns in flight.
  std::erase_if(turn_threads_, [](const TurnThread& t) { return t.done->load(); });
  turn_threads_.push_back({std::move(done), std::move(thread)});
}

}  // namespace corvexa::kernel
