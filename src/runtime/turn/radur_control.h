#pragma once

// The role of the kernel that lets a turn's tools reach other agents: spawn
// them, list and find them, send them messages and delegate work to them.
// The kernel hands every turn a handle bound to the turn's agent and
// session; the caller's identity (the sender of a send, the parent of a
// spawn, the owner of a delegation) is that binding, never a tool argument,
// so a tool cannot speak for another agent. A handle given to no turn has no
// caller: sends from it are plain sends, spawns have no parent, and tracked
// delegation is refused.
//
// The kernel's handle implements this role beside KernelHandle; a tool that
// holds the turn's KernelHandle narrows it with std::dynamic_pointer_cast.
//
// Threading: every operation may be called from any thread at once.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "types/error.h"
#include "types/identity/ids.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::runtime {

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

class RadurControl {
 public:
  virtual ~RadurControl() = default;

  // Spawns an agent; its parent is the handle's agent, if any.
  virtual std::expected<types::RadurId, types::CorvexaError> spawn_radur(types::RadurManifest manifest) = 0;

  // Blocking sends: the target (name or id) runs one turn and its reply is
  // returned. The `_as` forms send on behalf of the handle's agent, whose
  // running turn's interrupt then also stops the target's turn; the `_key`
  // forms use the target's stable session for that conversation key.
  virtual std::expected<std::string, types::CorvexaError> send_to_radur(std::string_view target,
                                                                        std::string message) = 0;
  virtual std::expected<std::string, types::CorvexaError> send_to_radur_as(std::string_view target,
                                                                           std::string message) = 0;
  virtual std::expected<std::string, types::CorvexaError> send_to_radur_with_key(std::string_view target,
                                                                                 std::string message,
                                                                                 std::string_view key) = 0;
  virtual std::expected<std::string, types::CorvexaError> send_to_radur_as_with_key(std::string_view target,
                                                                                    std::string message,
                                                                                    std::string_view key) = 0;

  // Runs the target's turn in the background for the handle's agent and
  // session and reports its end as the completion of a registered task.
  virtual std::expected<DelegationStarted, types::CorvexaError> send_to_radur_async_tracked(
      std::string_view target, std::string message, std::optional<std::string> conversation_key,
      std::optional<std::string> chat_id) = 0;

  // Reports the end of an asynchronous task; true when a pending task took
  // it.
  virtual std::expected<bool, types::CorvexaError> complete_async_task(std::string_view task_id,
                                                                       AsyncTaskStatus status) = 0;

  virtual std::vector<RadurInfo> list_agents() = 0;
  // Agents whose name, a tag, a tool or the description contains `query`
  // (letter case ignored); an empty query matches every agent.
  virtual std::vector<RadurInfo> find_agents(std::string_view query) = 0;
  // Kills the agent a reference (name or id) names, keeping its stored data.
  virtual std::expected<void, types::CorvexaError> kill_radur(std::string_view reference) = 0;

  // The deepest chain of nested agent-to-agent sends, read from the live
  // configuration on each call.
  virtual std::uint32_t max_radur_call_depth() = 0;
};

}  // namespace corvexa::runtime
