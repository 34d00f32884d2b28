#pragma once

// The depth of the chain of triggered events that the current publish
// belongs to. A trigger's run is one level deeper than the event that fired
// it, and an event past `[triggers] max_depth` is dropped, so a run that
// publishes what fires its own trigger again cannot feed itself forever.
//
// The depth lives on the thread that publishes, but an agent turn's tools
// each run on a thread of their own: the turn's kernel handle keeps the
// depth its turn was started at, and every publish made through that handle
// runs under a PublishDepthScope of it.
//
// Threading: the depth is the current thread's; a scope is used on the
// thread that made it.

#include <cstdint>
#include <optional>

namespace corvexa::kernel {

// None outside a publish, a dispatch task or a scope (declared with the
// event group too, in event_subsystem.h; defined in kernel_events.cpp).
extern thread_local std::optional<std::uint32_t> t_publish_depth;

// Sets the current thread's depth to `depth` while it lives (nothing changes
// when `depth` is none) and puts back what was there before.
class PublishDepthScope {
 public:
  explicit PublishDepthScope(std::optional<std::uint32_t> depth) : previous_(t_publish_depth) {
    if (depth) t_publish_depth = depth;
  }
  ~PublishDepthScope() { t_publish_depth = previous_; }
  PublishDepthScope(const PublishDepthScope&) = delete;
  PublishDepthScope& operator=(const PublishDepthScope&) = delete;

 private:
  std::optional<std::uint32_t> previous_;
};

}  // namespace corvexa::kernel
