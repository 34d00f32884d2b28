#pragma once

// The process's registry of in-process hook handlers: code that observes or
// shapes a turn registers a HookHandler for one event, and the turn stages
// fire the events. A BeforeToolCall handler may veto the call, a
// TransformToolResult handler may replace the result text, a
// BeforePromptBuild handler may contribute a prompt section; for the other
// events handlers only observe. Handler errors never escape except the veto.
//
// Threading: safe for concurrent use. Each event has its own shard under a
// read-write lock; firing holds the shard for reading while the handlers
// run (so handlers run in parallel and must be thread-safe, and must not
// register), registering holds it for writing.

#include <array>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "runtime/turn/loop_services.h"

namespace corvexa::runtime::turn {

// Bytes of one contributed section before its characters are counted, its
// characters, what is kept of a longer one, and the characters of all
// sections of one prompt together.
inline constexpr std::size_t kMaxSectionBytes = 32'768;
inline constexpr std::size_t kMaxSectionChars = 8'192;
inline constexpr std::size_t kKeptSectionChars = 8'152;
inline constexpr std::size_t kMaxTotalSectionChars = 32'768;

class HookHandler {
 public:
  virtual ~HookHandler() = default;
  virtual std::expected<void, std::string> on_event(const HookContext& context) = 0;
  // A replacement result text, or none (the default).
  virtual std::expected<std::optional<std::string>, std::string> transform(const HookContext& context) {
    (void)context;
    return std::nullopt;
  }
  // A prompt section, or none (the default).
  virtual std::expected<std::optional<DynamicSection>, std::string> provide_prompt_section(
      const HookContext& context) {
    (void)context;
    return std::nullopt;
  }
};

class RuntimeHookRegistry : public HookRegistry {
 public:
  // Appends `handler` to the event's list; a handler registered twice runs
  // twice.
  void register_handler(types::HookEvent event, std::shared_ptr<HookHandler> handler);

  std::expected<void, std::string> fire(const HookContext& context) override;
  std::optional<std::string> fire_transform(const HookContext& context) override;
  // Each section cut to 32768 bytes, then to 8152 characters and a marker
  // when above 8192; a section that would take the total past 32768
  // characters is dropped (a later smaller one may still fit). Ordered by
  // provider, then heading, stable.
  std::vector<DynamicSection> collect_prompt_sections(const HookContext& context) override;

 private:
  static constexpr std::size_t kEvents = 5;
  struct Shard {
    mutable std::shared_mutex mutex;
    std::vector<std::shared_ptr<HookHandler>> handlers;  // guarded by mutex
  };
  Shard& shard(types::HookEvent event) { return shards_[static_cast<std::size_t>(event) % kEvents]; }

  std::array<Shard, kEvents> shards_;
};

}  // namespace corvexa::runtime::turn
