#pragma once

// The role of the kernel that lets a turn's tools reach other agents: spawn
// them, list, find and kill them, send them messages, delegate work to them
// and author agent types. The kernel hands every turn a handle bound to the
// turn's agent and session; the caller's identity (the sender of a send, the
// parent of a spawn, the owner of a delegation or a lineage record) is that
// binding, never a tool argument, so a tool cannot speak for another agent.
// A handle given to no turn has no caller: sends from it are plain sends,
// spawns have no parent, and tracked delegation and lineage are refused.
//
// The kernel's handle is the only full implementation; the defaults of the
// actions answer as a kernel without agent control would (Unavailable,
// empty lists). The operations that decide (the checked spawn, the call
// depth, the network quota) have no default.
//
// Threading: every operation may be called from any thread at once.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "types/error.h"
#include "types/identity/ephemeral.h"
#include "types/identity/ids.h"
#include "types/manifest/radur_manifest.h"
#include "types/manifest/registry/radur_type.h"

namespace corvexa::runtime::handle {

// One agent as the listing tools show it.
struct RadurInfo {
  std::string id;  // lower-case hyphenated UUID
  std::string name;
  std::string state;
  std::string model_provider;
  std::string model_name;
  std::string description;
  std::vector<std::string> tags;
  std::vector<std::string> tools;
};

// How an asynchronous task ended: Completed with its result object, or
// Failed with a text.
struct AsyncTaskStatus {
  enum class Kind : std::uint8_t { Completed, Failed };
  Kind kind = Kind::Completed;
  Json result;        // Completed
  std::string error;  // Failed

  static AsyncTaskStatus completed(Json result) { return {Kind::Completed, std::move(result), {}}; }
  static AsyncTaskStatus failed(std::string error) { return {Kind::Failed, Json(), std::move(error)}; }
};

// What a tracked delegation answers: the task id, or the reply itself when
// the call had no session to deliver a completion to and ran at once.
struct DelegationStarted {
  std::string text;
  bool registered = false;  // true: `text` is the task id
};

// What an agent type was created as: its name and the summary of its
// manifest.
struct RadurTypeSummary {
  std::string name;
  std::string description;
  std::string provider;
  std::string model;
  std::vector<std::string> tools;
  std::vector<std::string> skills;
  friend bool operator==(const RadurTypeSummary&, const RadurTypeSummary&) = default;
};

class RadurControl {
 public:
  virtual ~RadurControl() = default;

  // Blocking (writes the agent's files and rows); any thread but an I/O
  // loop's. Spawns an agent; its parent is the handle's agent, if any.
  virtual std::expected<types::RadurId, types::CorvexaError> spawn_radur(types::RadurManifest manifest) {
    (void)manifest;
    return std::unexpected(unavailable());
  }
  // Blocking, as spawn_radur. Decides, so it has no default.
  // Spawns an agent under the handle's agent after proving that the child
  // asks for no capability its parent lacks: each grant the manifest asks
  // for must be covered by a grant of the handle's agent (a handle bound to
  // no agent holds none, so only a child asking for nothing passes). An
  // uncovered grant is Internal "Privilege escalation denied: child
  // requests ... but parent does not have a matching grant" and nothing is
  // spawned; the spawn's own failures are as spawn_radur's.
  virtual std::expected<types::RadurId, types::CorvexaError> spawn_radur_checked(types::RadurManifest manifest) = 0;
  // Blocking (database work); any thread but an I/O loop's.
  // Records, in the handle's session tree, the lineage of a sub-agent just
  // spawned: a new empty session of the handle's agent labelled
  // `child_name`, whose parent is the handle's session. Answers its id.
  virtual std::expected<types::SessionId, types::CorvexaError> record_subagent_lineage(std::string_view child_name) {
    (void)child_name;
    return std::unexpected(unavailable());
  }

  // Blocking sends: the target (name or id) runs one turn on the calling
  // thread and its reply is returned; never call them from an I/O loop's
  // thread. The `_as` forms send on behalf of the handle's agent, whose
  // running turn's interrupt then also stops the target's turn; the `_key`
  // forms use the target's stable session for that conversation key.
  virtual std::expected<std::string, types::CorvexaError> send_to_radur(std::string_view target,
                                                                        std::string message) {
    (void)target;
    (void)message;
    return std::unexpected(unavailable());
  }
  virtual std::expected<std::string, types::CorvexaError> send_to_radur_as(std::string_view target,
                                                                           std::string message) {
    return send_to_radur(target, std::move(message));
  }
  virtual std::expected<std::string, types::CorvexaError> send_to_radur_with_key(std::string_view target,
                                                                                 std::string message,
                                                                                 std::string_view key) {
    (void)key;
    return send_to_radur(target, std::move(message));
  }
  virtual std::expected<std::string, types::CorvexaError> send_to_radur_as_with_key(std::string_view target,
                                                                                    std::string message,
                                                                                    std::string_view key) {
    return send_to_radur_with_key(target, std::move(message), key);
  }

  // Non-blocking when the handle has a session: registers the task and runs
  // the target's turn in the background for the handle's agent and
  // session, reporting its end as the task's completion. Without a session
  // it is a blocking send (the reply itself). Any thread but an I/O loop's.
  virtual std::expected<DelegationStarted, types::CorvexaError> send_to_radur_async_tracked(
      std::string_view target, std::string message, std::optional<std::string> conversation_key,
      std::optional<std::string> chat_id) {
    (void)target;
    (void)message;
    (void)conversation_key;
    (void)chat_id;
    return std::unexpected(unavailable());
  }

  // Non-blocking (the delivery of the completion runs elsewhere); any
  // thread. Reports the end of an asynchronous task; true when a pending
  // task took it.
  virtual std::expected<bool, types::CorvexaError> complete_async_task(std::string_view task_id,
                                                                       AsyncTaskStatus status) {
    (void)task_id;
    (void)status;
    return std::unexpected(unavailable());
  }

  // Non-blocking (reads the in-memory registry); any thread. Every
  // registered agent.
  virtual std::vector<RadurInfo> list_agents() { return {}; }
  // Blocking (stops its work and writes its state); any thread but an I/O
  // loop's. Kills the agent a reference (name or id) names, keeping its
  // stored data.
  virtual std::expected<void, types::CorvexaError> kill_radur(std::string_view reference) {
    (void)reference;
    return std::unexpected(unavailable());
  }
  // Non-blocking, as list_agents.
  // Agents whose name, a tag, a tool or the description contains `query`
  // (letter case ignored); an empty query matches every agent.
  virtual std::vector<RadurInfo> find_agents(std::string_view query) {
    (void)query;
    return {};
  }

  // Non-blocking; any thread. Observes only: tells the kernel the agent is
  // alive; called before every model call.
  virtual void touch_heartbeat(std::string_view radur_id) { (void)radur_id; }

  // Blocking (writes a file); any thread but an I/O loop's.
  // Creates the agent type `name` from `spec` in the home directory's type
  // store. InvalidInput for a name outside the rule, Conflict when a live
  // agent or a type already has the name, Internal when it cannot be
  // written.
  virtual std::expected<RadurTypeSummary, types::CorvexaError> create_radur_type(std::string_view name,
                                                                                 const types::RadurTypeSpec& spec) {
    (void)name;
    (void)spec;
    return std::unexpected(unavailable());
  }

  // Blocking: runs the worker's whole loop on the calling thread; never
  // from an I/O loop's thread.
  // Runs one ephemeral worker for the handle's agent and answers its
  // result. The parent is the handle's agent whatever `request.parent`
  // says; a handle bound to no agent is refused (InvalidInput). The
  // worker's own refusals and failures keep their variant; other kernel
  // failures are Internal with their text.
  virtual std::expected<types::EphemeralSpawnResult, types::CorvexaError> spawn_ephemeral(
      types::EphemeralSpawnRequest request) {
    (void)request;
    return std::unexpected(unavailable());
  }

  // Blocking: runs the turn on the calling thread; never from an I/O loop's
  // thread.
  // Runs one forked turn of the agent `radur_id` names (a UUID; names are
  // not resolved) and answers its reply; failures are texts for the tool.
  virtual std::expected<std::string, std::string> run_forked_radur_oneshot(
      std::string_view radur_id, std::string prompt, std::optional<std::vector<std::string>> allowed_tools) {
    (void)radur_id;
    (void)prompt;
    (void)allowed_tools;
    return std::unexpected(unavailable().display());
  }

  // Non-blocking; any thread. The deepest chain of nested agent-to-agent
  // sends, read from the live configuration on each call; 0 (no nested
  // send at all) when the kernel cannot be asked. Decides, so it has no
  // default.
  virtual std::uint32_t max_radur_call_depth() = 0;

  // Non-blocking; any thread. Whether the agent may reach the network now:
  // QuotaExceeded when its bytes of the last hour reach its
  // `max_network_bytes_per_hour`; refused as well for an agent the kernel
  // does not know, or when the kernel cannot be asked. Decides, so it has
  // no default.
  virtual std::expected<void, types::CorvexaError> check_network_quota(std::string_view radur_id) = 0;
  // Non-blocking; any thread. Observes only: adds `bytes` to the agent's
  // network use of the last hour.
  virtual void record_network_bytes(std::string_view radur_id, std::uint64_t bytes) {
    (void)radur_id;
    (void)bytes;
  }
  // Blocking (the trigger store may be saved); any thread but an I/O
  // loop's. Publishes a custom event {"type": event_type, "data": payload}
  // from the calling agent: triggers are evaluated, the bus's subscribers
  // get it and the matched triggers' work starts in the background.
  virtual std::expected<void, types::CorvexaError> publish_event(std::string_view event_type, const Json& payload) {
    (void)event_type;
    (void)payload;
    return std::unexpected(unavailable());
  }

 private:
  static types::CorvexaError unavailable() { return types::CorvexaError::unavailable("Radur control"); }
};

}  // namespace corvexa::runtime::handle
