#include "kernel/send/auto_reply.h"

#include <algorithm>
#include <cstddef>

namespace corvexa::kernel {

namespace {

// A pool never larger than the semaphore can count.
std::ptrdiff_t permit_count(std::uint64_t max_concurrent) {
  const auto limit = static_cast<std::uint64_t>(AutoReplyEngine::Permits::max());
  return static_cast<std::ptrdiff_t>(std::clamp<std::uint64_t>(max_concurrent, 1, limit));
}

}  // namespace

AutoReplyEngine::AutoReplyEngine(types::AutoReplyConfig config)
    : config_(std::move(config)), permits_(std::make_shared<Permits>(permit_count(config_.max_concurrent))) {}

}  // namespace corvexa::kernel
