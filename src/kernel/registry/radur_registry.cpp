/*
 * Stores agents as shared immutable entries and keeps the name and tag indexes in step with them.
 * The named setters go through change(), which adds the activity stamp and calls update();
 * update() copies the entry, runs the edit on the copy, fixes the tag index and swaps the pointer.
 * Edit callbacks run while the registry is locked exclusively, so they must not call the registry
 * themselves. Signals go out after the lock is released, which lets a woken subscriber read the
 * new state at once.
 */
#include "kernel/registry/radur_registry.h"

#include <algorithm>
#include <mutex>

#include "core/log.h"
#include "core/serde/enum_codec.h"
#include "core/time.h"
#include "kernel/send/model_selection.h"

namespace corvexa::kernel {

// Appending keeps each tag's ids in tagging order. The search before it keeps an id from being
// listed twice when an entry repeats a tag.
void RadurRegistry::index_tags(const std::string& id, const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    auto& ids = ids_by_tag_[tag];
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
}

// A tag with no key is passed over, so a tag repeated in `tags` does no harm: the first pass may
// erase the key and the second finds nothing.
void RadurRegistry::unindex_tags(const std::string& id, const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    auto it = ids_by_tag_.find(tag);
    if (it == ids_by_tag_.end()) continue;
    std::erase(it->second, id);
    if (it->second.empty()) ids_by_tag_.erase(it);
  }
}

std::expected<void, types::CorvexaError> RadurRegistry::register_entry(types::RadurEntry entry) {
  {
    std::unique_lock guard(mutex_);
    const std::string id = entry.id.to_string();
    // Both checks come before the first write, so a refused entry leaves all three maps as they
    // were.
    if (id_by_name_.contains(entry.name) || by_id_.contains(id)) {
      return std::unexpected(types::CorvexaError::radur_already_exists(entry.name));
    }
    id_by_name_.emplace(entry.name, id);
    // The name and tags must be indexed before the next line moves `entry` away.
    index_tags(id, entry.tags);
    by_id_.emplace(id, std::make_shared<const types::RadurEntry>(std::move(entry)));
  }
  signal_change();
  return {};
}

RadurEntryPtr RadurRegistry::get(const types::RadurId& id) const {
  std::shared_lock guard(mutex_);
  auto it = by_id_.find(id.to_string());
  return it == by_id_.end() ? nullptr : it->second;
}

// Both lookups happen under one shared lock, so a rename or removal cannot slip in between finding
// the id and finding its entry.
RadurEntryPtr RadurRegistry::find_by_name(std::string_view name) const {
  std::shared_lock guard(mutex_);
  auto it = id_by_name_.find(std::string(name));
  if (it == id_by_name_.end()) return nullptr;
  auto entry = by_id_.find(it->second);
  return entry == by_id_.end() ? nullptr : entry->second;
}

std::vector<RadurEntryPtr> RadurRegistry::list() const {
  std::vector<RadurEntryPtr> out;
  {
    std::shared_lock guard(mutex_);
    out.reserve(by_id_.size());
    for (const auto& [id, entry] : by_id_) out.push_back(entry);
  }
  // The map has no order of its own, hence the sort. It runs after the lock is released, which is
  // fine because the copied pointers keep the immutable entries alive.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
  return out;
}

std::size_t RadurRegistry::count() const {
  std::shared_lock guard(mutex_);
  return by_id_.size();
}

std::vector<RadurEntryPtr> RadurRegistry::find_by_tag(std::string_view tag) const {
  std::vector<RadurEntryPtr> out;
  std::shared_lock guard(mutex_);
  const auto ids = ids_by_tag_.find(std::string(tag));
  if (ids == ids_by_tag_.end()) return out;
  for (const auto& id : ids->second) {
    if (auto entry = by_id_.find(id); entry != by_id_.end()) out.push_back(entry->second);
  }
  return out;
}

// The edit works on a private copy, so if it throws, the stored entry and the indexes are
// unchanged. Readers holding the old pointer keep seeing the old values.
bool RadurRegistry::update(const types::RadurId& id, const std::function<void(types::RadurEntry&)>& edit,
                           ChangeSignal signal) {
  {
    std::unique_lock guard(mutex_);
    const std::string key = id.to_string();
    auto it = by_id_.find(key);
    if (it == by_id_.end()) return false;
    auto copy = std::make_shared<types::RadurEntry>(*it->second);
    const std::string name = copy->name;
    // Taken before the edit, to tell afterwards whether the edit changed the manifest's tags.
    const std::vector<std::string> old_manifest_tags = copy->manifest.tags;
    edit(*copy);
    // Puts the old name back whatever the edit did, because id_by_name_ is not moved here. A name
    // changed this way would no longer match its key; rename() is the way to change it.
    copy->name = name;
    // An edit that sets the entry's tags itself is taken as it stands.
    if (copy->tags == it->second->tags && copy->manifest.tags != old_manifest_tags) copy->tags = copy->manifest.tags;
    if (copy->tags != it->second->tags) {
      // Only the tags that came or went move; one kept keeps its place.
      const auto missing_from = [](const std::vector<std::string>& tags, const std::vector<std::string>& other) {
        std::vector<std::string> out;
        for (const auto& tag : tags) {
          if (std::find(other.begin(), other.end(), tag) == other.end()) out.push_back(tag);
        }
        return out;
      };
      // With old tags [a, b] and new tags [b, c], `a` is unindexed and `c` is indexed, while `b`
      // is not touched and so keeps its position in find_by_tag().
      unindex_tags(key, missing_from(it->second->tags, copy->tags));
      index_tags(key, missing_from(copy->tags, it->second->tags));
    }
    // The swap comes last because the tag comparison above still reads the old entry through this
    // pointer.
    it->second = std::move(copy);
  }
  if (signal == ChangeSignal::Send) signal_change();
  return true;
}

std::expected<void, types::CorvexaError> RadurRegistry::rename(const types::RadurId& id, std::string_view name) {
  {
    std::unique_lock guard(mutex_);
    const std::string key = id.to_string();
    auto it = by_id_.find(key);
    if (it == by_id_.end()) return std::unexpected(types::CorvexaError::radur_not_found(key));
    const auto holder = id_by_name_.find(std::string(name));
    // A name held by the same id is no conflict, so renaming an agent to its current name
    // succeeds.
    if (holder != id_by_name_.end() && holder->second != key) {
      return std::unexpected(types::CorvexaError::radur_already_exists(std::string(name)));
    }
    auto copy = std::make_shared<types::RadurEntry>(*it->second);
    // The old key must go before the new one is added. With an unchanged name, emplace() would do
    // nothing while the key exists, and a later erase would then remove the agent's only name key.
    id_by_name_.erase(copy->name);
    copy->name = std::string(name);
    copy->manifest.name = std::string(name);
    id_by_name_.emplace(copy->name, key);
    it->second = std::move(copy);
  }
  signal_change();
  return {};
}

// The edit runs at most once, and before this call returns. That is why the setters may capture
// their arguments by reference and move out of them; for an unknown id the edit does not run at
// all.
RegistryResult RadurRegistry::change(const types::RadurId& id, const std::function<void(types::RadurEntry&)>& edit) {
  const bool changed = update(id, [&](types::RadurEntry& e) {
    edit(e);
    // Stamped after the edit, so the current time wins over any last_active the edit wrote.
    e.last_active = core::now_utc();
  });
  if (!changed) return std::unexpected(types::CorvexaError::radur_not_found(id.to_string()));
  return {};
}

RegistryResult RadurRegistry::set_state(const types::RadurId& id, types::RadurState state) {
  return change(id, [&](types::RadurEntry& e) { e.state = state; });
}

RegistryResult RadurRegistry::set_mode(const types::RadurId& id, types::RadurMode mode) {
  return change(id, [&](types::RadurEntry& e) { e.mode = mode; });
}

RegistryResult RadurRegistry::update_session_id(const types::RadurId& id, const types::SessionId& session) {
  return change(id, [&](types::RadurEntry& e) { e.session_id = session; });
}

RegistryResult RadurRegistry::update_workspace(const types::RadurId& id, std::optional<std::string> workspace) {
  return change(id, [&](types::RadurEntry& e) { e.manifest.workspace = std::move(workspace); });
}

RegistryResult RadurRegistry::update_identity(const types::RadurId& id, types::RadurIdentity identity) {
  return change(id, [&](types::RadurEntry& e) { e.identity = std::move(identity); });
}

RegistryResult RadurRegistry::update_description(const types::RadurId& id, std::string description) {
  return change(id, [&](types::RadurEntry& e) { e.manifest.description = std::move(description); });
}

// The prompt lives inside the manifest's model table, so replace_model_config() overwrites it too.
RegistryResult RadurRegistry::update_system_prompt(const types::RadurId& id, std::string system_prompt) {
  return change(id, [&](types::RadurEntry& e) { e.manifest.model.system_prompt = std::move(system_prompt); });
}

RegistryResult RadurRegistry::update_auto_evolve(const types::RadurId& id, bool enabled) {
  return change(id, [&](types::RadurEntry& e) { e.manifest.auto_evolve = enabled; });
}

RegistryResult RadurRegistry::replace_resources(const types::RadurId& id, types::ResourceQuota resources) {
  return change(id, [&](types::RadurEntry& e) { e.manifest.resources = std::move(resources); });
}

RegistryResult RadurRegistry::update_model(const types::RadurId& id, std::string model) {
  return change(id, [&](types::RadurEntry& e) { e.manifest.model.model = std::move(model); });
}

RegistryResult RadurRegistry::update_model_and_provider(const types::RadurId& id, std::string model,
                                                       std::string provider) {
  // Both fields change in one edit, so no reader gets a snapshot pairing the new model with the
  // old provider.
  return change(id, [&](types::RadurEntry& e) {
    e.manifest.model.model = std::move(model);
    e.manifest.model.provider = std::move(provider);
  });
}

RegistryResult RadurRegistry::switch_model_provider(const types::RadurId& id, std::string model,
                                                   std::string provider) {
  return change(id, [&](types::RadurEntry& e) {
    // Clearing shares one edit with the new names, so no snapshot shows the new provider with the
    // old one's overrides.
    clear_stale_provider_overrides(e.manifest.model);
    e.manifest.model.model = std::move(model);
    e.manifest.model.provider = std::move(provider);
  });
}

RegistryResult RadurRegistry::replace_model_config(const types::RadurId& id, types::ModelConfig model) {
  // Nothing is merged: every field of the old table, the system prompt included, gives way to the
  // one in `model`.
  return change(id, [&](types::RadurEntry& e) { e.manifest.model = std::move(model); });
}

RegistryResult RadurRegistry::update_model_routing(const types::RadurId& id, types::ModelMode mode,
                                                  std::optional<types::RadurRouterOverride> router_override) {
  return change(id, [&](types::RadurEntry& e) {
    e.manifest.model.mode = mode;
    e.manifest.model.router_override = std::move(router_override);
  });
}

RegistryResult RadurRegistry::update_channels(const types::RadurId& id, std::vector<std::string> channels) {
  return change(id, [&](types::RadurEntry& e) { e.manifest.channels = std::move(channels); });
}

RegistryResult RadurRegistry::update_schedule(const types::RadurId& id, types::ScheduleMode schedule) {
  return change(id, [&](types::RadurEntry& e) { e.manifest.schedule = std::move(schedule); });
}

RegistryResult RadurRegistry::update_workspaces(const types::RadurId& id, NamedWorkspaces workspaces) {
  return change(id, [&](types::RadurEntry& e) { e.manifest.workspaces = std::move(workspaces); });
}

RegistryResult RadurRegistry::update_mcp_servers(const types::RadurId& id, std::vector<std::string> servers) {
  return change(id, [&](types::RadurEntry& e) { e.manifest.mcp_servers = std::move(servers); });
}

RegistryResult RadurRegistry::update_skills(const types::RadurId& id, std::vector<std::string> skills,
                                           bool skills_disabled) {
  // The list and the flag are written in one edit, so a reader cannot see one without the other.
  return change(id, [&](types::RadurEntry& e) {
    e.manifest.skills = std::move(skills);
    e.manifest.skills_disabled = skills_disabled;
  });
}

RegistryResult RadurRegistry::update_tool_config(const types::RadurId& id, const ToolConfigUpdate& tools) {
  return change(id, [&](types::RadurEntry& e) {
    if (tools.capabilities_tools) e.manifest.capabilities.tools = *tools.capabilities_tools;
    if (tools.allowlist) e.manifest.tool_allowlist = *tools.allowlist;
    if (tools.blocklist) e.manifest.tool_blocklist = *tools.blocklist;
    // The test is for presence, not for the value: a present `false` is written and turns the flag
    // off, while an absent one leaves it alone.
    if (tools.disabled) e.manifest.tools_disabled = *tools.disabled;
  });
}

// The old manifest is moved out of the private copy during the edit, so it can be compared with
// the new one afterwards without disturbing readers of the old snapshot.
RegistryResult RadurRegistry::replace_manifest_and_retag(const types::RadurId& id, types::RadurManifest manifest) {
  std::optional<types::RadurManifest> old;
  auto replaced = change(id, [&](types::RadurEntry& e) {
    old = std::move(e.manifest);
    // Set explicitly because update() carries manifest tags over only when they changed. If the
    // entry has [x] and both manifests say [y], that rule would leave [x]; this line gives [y]. It
    // must also run before the manifest is moved.
    e.tags = manifest.tags;
    e.manifest = std::move(manifest);
  });
  if (!replaced) return replaced;
  const auto& now = get(id);
  // The lock was released after the edit, so another thread may have removed the agent by now. The
  // replacement did succeed, so the call still reports success, without the comparison.
  if (!now || !old) return {};
  const bool session_mode_changed = old->session_mode != now->manifest.session_mode;
  const bool cap_changed = old->max_concurrent_invocations != now->manifest.max_concurrent_invocations;
  if (session_mode_changed || cap_changed) {
    const auto cap = [](const std::optional<std::uint32_t>& value) {
      // Keeps an absent cap apart from a number in the log: a change from no cap to 4 reads "none"
      // and "4".
      return value ? std::to_string(*value) : std::string("none");
    };
    core::log::event(core::log::Level::Warn,
                     "Radur manifest changed concurrency-affecting field(s); cached per-agent semaphore is retained "
                     "until the agent respawns. Kill+respawn the agent (or restart the daemon) for the new "
                     "session_mode / max_concurrent_invocations to take effect on trigger dispatch.",
                     {{"radur_id", id.to_string()},
                      {"session_mode_changed", session_mode_changed},
                      {"cap_changed", cap_changed},
                      {"old_session_mode", std::string(core::serde::name_of(old->session_mode))},
                      {"new_session_mode", std::string(core::serde::name_of(now->manifest.session_mode))},
                      {"old_max_concurrent_invocations", cap(old->max_concurrent_invocations)},
                      {"new_max_concurrent_invocations", cap(now->manifest.max_concurrent_invocations)}});
  }
  return {};
}

// An unknown parent is ignored. The child's id is not looked up, so it need not be registered.
void RadurRegistry::add_child(const types::RadurId& parent, const types::RadurId& child) {
  (void)update(parent, [&](types::RadurEntry& e) { e.children.push_back(child); });
}

void RadurRegistry::touch_heartbeat(std::string_view id_text) {
  const auto id = types::RadurId::parse(id_text);
  // Text that does not parse is dropped before any lock is taken.
  if (!id) return;
  (void)update(*id, [](types::RadurEntry& e) { e.last_active = core::now_utc(); }, ChangeSignal::Quiet);
}

RadurEntryPtr RadurRegistry::remove(const types::RadurId& id) {
  RadurEntryPtr entry;
  {
    std::unique_lock guard(mutex_);
    const std::string key = id.to_string();
    auto it = by_id_.find(key);
    if (it == by_id_.end()) return nullptr;
    // The pointer is moved out first, so the entry's name and tags are still there to clean both
    // indexes after the map item is gone.
    entry = std::move(it->second);
    by_id_.erase(it);
    id_by_name_.erase(entry->name);
    unindex_tags(key, entry->tags);
  }
  signal_change();
  return entry;
}

}  // namespace corvexa::kernel
