#pragma once

// The live agents of the kernel: entries by id with a name index and a tag
// index. Entries are shared immutable snapshots; a change copies the entry,
// edits the copy and swaps it in, so a reader's snapshot never changes under
// it. Each change sends one empty signal on the change channel, after every
// lock is released; a subscriber learns only that something changed and
// re-reads what it needs.
//
// Threading: every member may be called from any thread; one reader-writer
// lock guards the maps and is never held across a call out of the registry.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/broadcast.h"
#include "types/error.h"
#include "types/identity/radur_entry.h"
#include "types/identity/resource_quota.h"
#include "types/identity/schedule.h"
#include "types/manifest/radur_manifest.h"
#include "types/model/model_config.h"

namespace corvexa::kernel {

using RadurEntryPtr = std::shared_ptr<const types::RadurEntry>;

// The payload of a change signal: none.
struct RegistryChanged {};

// Signals a subscriber may fall behind by before it loses the oldest (which
// is harmless: the signals are all alike).
inline constexpr std::size_t kRegistryChangeSignals = 16;

using RegistryResult = std::expected<void, types::CorvexaError>;
// A manifest's named workspaces: name to declaration.
using NamedWorkspaces = decltype(types::RadurManifest::workspaces);

// The tool settings one update_tool_config() writes: each absent (kept) or
// present (written exactly; an empty list clears its filter).
struct ToolConfigUpdate {
  std::optional<std::vector<std::string>> capabilities_tools;
  std::optional<std::vector<std::string>> allowlist;
  std::optional<std::vector<std::string>> blocklist;
  std::optional<bool> disabled;

  bool empty() const { return !capabilities_tools && !allowlist && !blocklist && !disabled; }
};

// Whether an update wakes the change subscribers. A liveness stamp does not,
// so that every turn does not wake every watcher of the agent list.
enum class ChangeSignal { Send, Quiet };

class RadurRegistry {
 public:
  // Adds `entry`; fails with RadurAlreadyExists (the name) when its name is
  // taken, and with the same error for an id that is already registered.
  std::expected<void, types::CorvexaError> register_entry(types::RadurEntry entry);

  // The entry of `id`, or null.
  RadurEntryPtr get(const types::RadurId& id) const;
  // The entry named `name`, or null.
  RadurEntryPtr find_by_name(std::string_view name) const;
  // Every entry, in name order.
  std::vector<RadurEntryPtr> list() const;
  std::size_t count() const;
  // The entries carrying `tag` (exact text), in the order they were tagged.
  std::vector<RadurEntryPtr> find_by_tag(std::string_view tag) const;
  // A receiver of the change signals sent from now on.
  core::BroadcastReceiver<RegistryChanged> subscribe_changes() const { return changes_.subscribe(); }

  // Applies `edit` to a copy of the entry of `id` and stores the copy;
  // false when the agent is not registered. A rename is refused (the name
  // index is not touched): `edit` must keep the name. A change of the
  // manifest's tags retags the entry (unless `edit` set the entry's tags
  // itself), and the tag index follows the entry's tags. Nothing is
  // stamped: the named setters below are the way to change a field the
  // entry's last-active time should follow.
  bool update(const types::RadurId& id, const std::function<void(types::RadurEntry&)>& edit,
              ChangeSignal signal = ChangeSignal::Send);

  // --- Named setters ------------------------------------------------------
  // Each replaces its field(s) of the entry of `id` with the value given,
  // unchecked (an absent optional clears its field), stamps `last_active`
  // with the current time and sends one change signal. RadurNotFound (the
  // id) when the agent is not registered: nothing changes, nothing is sent.
  RegistryResult set_state(const types::RadurId& id, types::RadurState state);
  RegistryResult set_mode(const types::RadurId& id, types::RadurMode mode);
  RegistryResult update_session_id(const types::RadurId& id, const types::SessionId& session);
  // The manifest's own workspace directory.
  RegistryResult update_workspace(const types::RadurId& id, std::optional<std::string> workspace);
  RegistryResult update_identity(const types::RadurId& id, types::RadurIdentity identity);
  RegistryResult update_description(const types::RadurId& id, std::string description);
  RegistryResult update_system_prompt(const types::RadurId& id, std::string system_prompt);
  RegistryResult update_auto_evolve(const types::RadurId& id, bool enabled);
  RegistryResult replace_resources(const types::RadurId& id, types::ResourceQuota resources);
  // `model.model` alone.
  RegistryResult update_model(const types::RadurId& id, std::string model);
  // `model.model` and `model.provider`; the provider's own settings stay.
  RegistryResult update_model_and_provider(const types::RadurId& id, std::string model, std::string provider);
  // `model.model` and `model.provider`, clearing the settings that belonged
  // to the provider left behind (its key variable, endpoint, limits and
  // extra parameters).
  RegistryResult switch_model_provider(const types::RadurId& id, std::string model, std::string provider);
  // The whole `model` table (a rollback puts a copy taken earlier back).
  RegistryResult replace_model_config(const types::RadurId& id, types::ModelConfig model);
  RegistryResult update_model_routing(const types::RadurId& id, types::ModelMode mode,
                                      std::optional<types::RadurRouterOverride> router_override);
  RegistryResult update_channels(const types::RadurId& id, std::vector<std::string> channels);
  RegistryResult update_schedule(const types::RadurId& id, types::ScheduleMode schedule);
  RegistryResult update_workspaces(const types::RadurId& id, NamedWorkspaces workspaces);
  RegistryResult update_mcp_servers(const types::RadurId& id, std::vector<std::string> servers);
  // `skills` and `skills_disabled` together.
  RegistryResult update_skills(const types::RadurId& id, std::vector<std::string> skills, bool skills_disabled);
  // Each present tool setting is written; an absent one is kept.
  RegistryResult update_tool_config(const types::RadurId& id, const ToolConfigUpdate& change);
  // The whole manifest, with the entry's tags set to the manifest's and the
  // tag index moved with them (a tag kept keeps its place; one that lost
  // its last agent leaves the index). A new `session_mode` or
  // `max_concurrent_invocations` is taken but logged as a warning: the
  // per-agent concurrency limit keeps its value until the agent respawns.
  RegistryResult replace_manifest_and_retag(const types::RadurId& id, types::RadurManifest manifest);

  // Appends `child` to the parent's children (also when it is listed
  // already), without stamping; one change signal when the parent exists,
  // nothing at all otherwise.
  void add_child(const types::RadurId& parent, const types::RadurId& child);
  // Stamps `last_active` of the agent whose id `id_text` is, without a
  // change signal, so that liveness reports wake nobody. Text that is no
  // id, or an id not registered, is ignored.
  void touch_heartbeat(std::string_view id_text);

  // Gives the entry of `id` (and its manifest) the name `name` and moves the
  // name index with it, in one step. RadurNotFound (the id) when it is not
  // registered; RadurAlreadyExists (the name) when another agent holds it.
  std::expected<void, types::CorvexaError> rename(const types::RadurId& id, std::string_view name);

  // Removes the entry; none when it was not registered.
  RadurEntryPtr remove(const types::RadurId& id);

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, RadurEntryPtr> by_id_;
  std::unordered_map<std::string, std::string> id_by_name_;
  // Tag to the ids carrying it; a tag without agents has no key.
  std::unordered_map<std::string, std::vector<std::string>> ids_by_tag_;
  core::BroadcastSender<RegistryChanged> changes_{kRegistryChangeSignals};

  void index_tags(const std::string& id, const std::vector<std::string>& tags);    // under mutex_
  void unindex_tags(const std::string& id, const std::vector<std::string>& tags);  // under mutex_
  void signal_change() { changes_.send(RegistryChanged{}); }
  // The common steps of a named setter: `edit` on a copy, `last_active`
  // stamped, one signal; RadurNotFound when `id` is not registered.
  RegistryResult change(const types::RadurId& id, const std::function<void(types::RadurEntry&)>& edit);
};

}  // namespace corvexa::kernel
