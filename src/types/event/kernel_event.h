#pragma once

// The one record the kernel's event bus carries: who published it, who is to
// receive it and what happened. A published event is immutable and shared by
// reference counting among its receivers; the record has no JSON form of its
// own (components that show events outside build their own documents).
//
// The diagnostic renderings below (system_payload_debug_text and friends)
// are part of the contract: the trigger engine matches keywords against
// their lower-cased text. A plain value; safe to copy between threads.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "core/uuid.h"
#include "types/identity/ids.h"

namespace corvexa::types {

// The identity of one event: a random UUID, shown in its hyphenated form.
struct EventId {
  core::Uuid uuid;
  static EventId random() { return EventId{core::Uuid::new_v4()}; }
  std::string to_string() const { return uuid.to_string(); }
  friend bool operator==(const EventId&, const EventId&) = default;
};

// Who receives an event.
struct EventTarget {
  enum class Kind : std::uint8_t { Radur, Broadcast, Pattern, System };
  Kind kind = Kind::Broadcast;
  RadurId radur;        // Kind::Radur
  std::string pattern;  // Kind::Pattern

  static EventTarget to_radur(const RadurId& id) { return {Kind::Radur, id, {}}; }
  static EventTarget broadcast() { return {Kind::Broadcast, {}, {}}; }
  static EventTarget system() { return {Kind::System, {}, {}}; }
};

enum class EventMessageRole : std::uint8_t { User, Radur, System, Tool };
enum class MemoryOperation : std::uint8_t { Created, Updated, Deleted };
std::string_view display_name(EventMessageRole role);
std::string_view display_name(MemoryOperation op);

struct MessagePayload {
  std::string content;
  std::map<std::string, Json> metadata;
  EventMessageRole role = EventMessageRole::User;
};

struct ToolResultPayload {
  std::string tool_id;
  std::string call_ref;
  std::string content;
  bool success = false;
  std::uint64_t execution_time_ms = 0;
};

struct MemoryUpdatePayload {
  MemoryOperation operation = MemoryOperation::Created;
  std::string key;
  RadurId radur_id;
};

// An agent's life; every alternative names the agent.
struct LifecyclePayload {
  enum class Kind : std::uint8_t { Spawned, Started, Suspended, Resumed, Terminated, Crashed };
  Kind kind = Kind::Started;
  RadurId radur_id;
  std::string name;    // Spawned
  std::string reason;  // Terminated
  std::string error;   // Crashed
};

struct NetworkPayload {
  enum class Kind : std::uint8_t { PeerConnected, PeerDisconnected, MessageReceived, DiscoveryResult };
  Kind kind = Kind::PeerConnected;
  std::string peer_id;                 // PeerConnected, PeerDisconnected
  std::string from_peer, from_radur;   // MessageReceived
  std::string service;                 // DiscoveryResult
  std::vector<std::string> providers;  // DiscoveryResult
};

// Kernel-level notices.
struct SystemPayload {
  enum class Kind : std::uint8_t {
    KernelStarted,
    KernelStopping,
    QuotaWarning,
    HealthCheck,
    QuotaEnforced,
    ModelRouted,
    UserAction,
    HealthCheckFailed,
    TaskPosted,
    TaskClaimed,
    TaskCompleted,
  };
  Kind kind = Kind::KernelStarted;
  RadurId radur_id;               // QuotaWarning, QuotaEnforced, ModelRouted, HealthCheckFailed
  std::string resource;           // QuotaWarning
  float usage_percent = 0;        // QuotaWarning
  std::string status;             // HealthCheck
  double spent = 0, limit = 0;    // QuotaEnforced (US dollars)
  std::string complexity, model;  // ModelRouted
  std::string user_id, action, result;  // UserAction; `result` also TaskCompleted
  std::uint64_t unresponsive_secs = 0;  // HealthCheckFailed
  std::string task_id;                  // the three task notices
  std::string title;                    // TaskPosted
  std::optional<std::string> assigned_to;  // TaskPosted
  std::optional<std::string> created_by;   // the three task notices
  std::string claimed_by;                  // TaskClaimed
  std::string completed_by;                // TaskCompleted
};

struct ApprovalRequestedPayload {
  std::string request_id, radur_id, tool_name, description, risk_level;
  std::optional<std::string> sender_id, channel, chat_id;
};

struct ApprovalResolvedPayload {
  std::string request_id, radur_id, tool_name, decision;
  std::optional<std::string> detail;
};

// Opaque bytes; this system's producers put a JSON object there whose "type"
// names the kind of event.
struct CustomPayload {
  std::string bytes;
};

// The alternatives in their fixed order (the index is the kind).
using EventPayload = std::variant<MessagePayload, ToolResultPayload, MemoryUpdatePayload, LifecyclePayload,
                                  NetworkPayload, SystemPayload, ApprovalRequestedPayload, ApprovalResolvedPayload,
                                  CustomPayload>;

struct Event {
  EventId id;
  RadurId source;
  EventTarget target;
  EventPayload payload;
  core::Timestamp timestamp;
  std::optional<EventId> correlation_id;
  std::optional<std::chrono::nanoseconds> ttl;

  // A new event: a fresh random id, the current UTC time, no correlation and
  // no lifetime. Never fails.
  static Event make(const RadurId& source, EventTarget target, EventPayload payload);
};

// The payload's kind text: "Message", "ToolResult", "MemoryUpdate",
// "Lifecycle", "Network", "System", "ApprovalRequested", "ApprovalResolved"
// or "Custom".
std::string_view payload_kind(const EventPayload& payload);

// The diagnostic renderings: a unit alternative as its name alone
// ("KernelStarted"), one with fields as `Name { field: value, ... }`, texts
// quoted and escaped, optionals as None or Some(...), agent ids as
// RadurId(<uuid>), floats in their shortest round-trip form with a
// fractional part.
std::string system_payload_debug_text(const SystemPayload& payload);
std::string network_payload_debug_text(const NetworkPayload& payload);
// A float as the diagnostic forms write it: 85.0, 0.5, 1e16, 1e-5.
std::string debug_float(double value, bool single_precision);

// A custom event whose bytes are the JSON object {"type": type, "data": data}
// (the form the kernel's generic publishing builds), with a fresh random
// source, broadcast to every subscriber.
Event make_custom_event(std::string_view type, const Json& data);

}  // namespace corvexa::types
