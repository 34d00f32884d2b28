#pragma once

// A driver that answers every completion at once with the text "ok" and a
// small usage, for benchmarks of what a turn costs beside its model call,
// and the kernel booted with it. Stateless; safe to share between threads.

#include <filesystem>
#include <memory>
#include <optional>

#include <benchmark/benchmark.h>

#include "kernel/boot/boot.h"
#include "kernel/corvexa_kernel.h"
#include "llm/llm_driver.h"

namespace corvexa::bench {

class InstantDriver final : public llm::LlmDriver {
 public:
  llm::CompletionResult complete(llm::CompletionRequest request) override {
    (void)request;
    llm::CompletionResponse r;
    r.content.push_back(types::ContentBlock::Text{"ok", std::nullopt});
    r.usage = {10, 2, 0, 0};
    return r;
  }
};

// The kernel booted on `home` with every model call answered by an
// InstantDriver; null, with the benchmark skipped, when the boot fails.
inline std::shared_ptr<kernel::CorvexaKernel> boot_with_instant_driver(benchmark::State& state,
                                                                       const std::filesystem::path& home) {
  auto booted = kernel::boot(home);
  if (!booted) {
    state.SkipWithError(booted.error().display().c_str());
    return nullptr;
  }
  (*booted)->set_driver_override(std::make_shared<InstantDriver>());
  return *booted;
}

}  // namespace corvexa::bench
