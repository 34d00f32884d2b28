#pragma once

// Assistant routing: which agent really answers a message sent to the
// general agent "assistant" (or to any agent from a channel that routes
// automatically). The deciders live on the kernel
// (CorvexaKernel::resolve_assistant_target, kernel/send/assistant_routing.cpp);
// this header holds the route target, the text tests they share, and the
// route cache that keeps a conversation with the specialist it was given.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kernel/send/send_types.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

// Where a routed message goes: an agent or agent-template name, or a hand.
struct AssistantRouteTarget {
  enum class Kind : std::uint8_t { Specialist, Hand };
  Kind kind = Kind::Specialist;
  std::string name;  // the agent or template name, or the hand id

  static AssistantRouteTarget specialist(std::string name) { return {Kind::Specialist, std::move(name)}; }
  static AssistantRouteTarget hand(std::string id) { return {Kind::Hand, std::move(id)}; }
  // "specialist" or "hand": the `route_type` field of the routing log lines.
  std::string_view route_type() const { return kind == Kind::Hand ? "hand" : "specialist"; }
  friend bool operator==(const AssistantRouteTarget&, const AssistantRouteTarget&) = default;
};

// The name of the general agent whose messages are routed.
inline constexpr std::string_view kAssistantName = "assistant";
// Messages shorter than this (trimmed, in bytes) and without a link are
// follow-ups: they never go to the classifier.
inline constexpr std::size_t kIntentClassificationMinBytes = 15;
// How long a route stays in the cache without being written again before the
// garbage sweep drops it.
inline constexpr std::chrono::seconds kRouteCacheMaxAge{1800};

// True when the trimmed, ASCII-lower-cased `text` is one of the bare
// acknowledgements ("ok", "thanks", "收到", ...).
bool is_acknowledgement(std::string_view text);

// True when the trimmed `text` is shorter than kIntentClassificationMinBytes
// and holds no "http".
bool should_skip_intent_classification(std::string_view text);

// The cache key of a conversation: the agent id alone without a sender,
// else "{agent}:{channel}:{account}:{user}:{thread}" (absent parts empty).
std::string assistant_route_key(const types::RadurId& radur, const SenderContext* sender);

// The remembered route of each conversation, and the count of disagreeing
// keyword results per conversation. Unbounded between sweeps; nothing is
// persisted. Thread-safe: every member takes mutex_ briefly and none is held
// while a caller resolves, spawns or asks a model.
class AssistantRouteCache {
 public:
  struct Entry {
    AssistantRouteTarget target;
    std::chrono::steady_clock::time_point written;
  };

  // A copy of the entry under `key`, if any.
  std::optional<Entry> get(const std::string& key) const;
  // Writes (or replaces) the entry under `key`.
  void put(const std::string& key, AssistantRouteTarget target, std::chrono::steady_clock::time_point written);
  void erase(const std::string& key);

  // Adds one to the divergence count of `key` (created at 0); answers the
  // new count.
  std::uint32_t add_divergence(const std::string& key);
  void erase_divergence(const std::string& key);
  std::optional<std::uint32_t> divergence(const std::string& key) const;

  // Drops the entries older than `max_age` at `now`, then every divergence
  // count whose key has no entry left; answers how many entries went.
  std::size_t sweep(std::chrono::steady_clock::time_point now, std::chrono::seconds max_age);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> routes_;              // guarded by mutex_
  std::unordered_map<std::string, std::uint32_t> divergence_;  // guarded by mutex_
};

// Whether `entry` is still fresh at `now` for a route lifetime of
// `ttl_minutes` (whole seconds elapsed fewer than the lifetime; a lifetime
// of 0 is never fresh).
bool route_is_fresh(const AssistantRouteCache::Entry& entry, std::uint32_t ttl_minutes,
                    std::chrono::steady_clock::time_point now);

}  // namespace corvexa::kernel
