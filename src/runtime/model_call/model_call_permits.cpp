#include "runtime/model_call/model_call_permits.h"

namespace corvexa::runtime::model_call {

std::optional<ModelCallPermits::Permit> ModelCallPermits::acquire(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  if (!freed_.wait(lock, stop, [this] { return available_ > 0; })) return std::nullopt;
  --available_;
  return Permit(this);
}

void ModelCallPermits::release() {
  {
    std::lock_guard lock(mutex_);
    ++available_;
  }
  freed_.notify_one();
}

ModelCallPermits& llm_concurrency() {
  static ModelCallPermits permits(kLlmConcurrency);
  return permits;
}

}  // namespace corvexa::runtime::model_call
