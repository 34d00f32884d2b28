#include "kernel/hands/hand_registry.h"

#include <algorithm>
#include <set>

#include "core/fs.h"
#include "core/log.h"
#include "core/time.h"
#include "types/manifest/registry/registry_paths.h"

namespace corvexa::kernel {

namespace {

namespace fs = std::filesystem;
using Level = core::log::Level;
using types::HandInstance;

struct Candidate {
  std::string folder;
  std::string toml;
  std::string skill;
  std::map<std::string, std::string> role_skills;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::map<std::string, std::string> role_skills_in(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("SKILL-") || !name.ends_with(".md") || name.size() <= 9) continue;
    auto text = core::read_file(it->path());
    if (!text || text->empty()) continue;
    out[lower(name.substr(6, name.size() - 9))] = std::move(*text);
  }
  return out;
}

std::vector<Candidate> scan(const fs::path& home) {
  std::vector<Candidate> out;
  std::set<std::string> taken;
  for (const fs::path& root : {home / "hands", home / "registry" / "hands", home / "workspaces"}) {
    std::error_code ec;
    std::size_t seen = 0;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end && seen < kMaxHandFolders; it.increment(ec), ++seen) {
      std::error_code dir_ec;
      if (!it->is_directory(dir_ec)) continue;
      const std::string name = it->path().filename().string();
      if (taken.contains(name)) continue;
      const fs::path toml = it->path() / "HAND.toml";
      if (!fs::exists(toml, dir_ec)) continue;
      auto text = core::read_file(toml);
      if (!text) {
        core::log::event(Level::Warn, "Failed to read HAND.toml", {{"path", toml.string()}, {"error", text.error().display()}});
        continue;
      }
      taken.insert(name);
      auto skill = core::read_file(it->path() / "SKILL.md");
      out.push_back({name, std::move(*text), skill ? std::move(*skill) : std::string(), role_skills_in(it->path())});
    }
  }
  return out;
}

std::string not_found_instance(const core::Uuid& id) { return "Hand instance not found: " + id.to_string(); }

}  // namespace

std::pair<std::size_t, std::size_t> HandRegistry::reload_from_disk(const fs::path& home) {
  const auto agents_dir = types::resolve_radur_types_dir(home / "registry");
  std::size_t added = 0;
  std::size_t updated = 0;
  for (auto& candidate : scan(home)) {
    auto def = types::parse_hand_toml(candidate.toml, agents_dir);
    if (!def) {
      core::log::event(Level::Warn, "Failed to parse hand during reload",
                       {{"hand", candidate.folder}, {"error", "TOML parse error: " + def.error()}});
      continue;
    }
    if (!candidate.skill.empty()) def->skill_content = std::move(candidate.skill);
    if (!candidate.role_skills.empty()) def->radur_skill_content = std::move(candidate.role_skills);
    std::lock_guard lock(mutex_);
    const bool existed = definitions_.contains(def->id);
    definitions_[def->id] = std::move(*def);
    ++(existed ? updated : added);
  }
  return {added, updated};
}

std::optional<types::HandDefinition> HandRegistry::get_definition(const std::string& hand_id) const {
  std::lock_guard lock(mutex_);
  const auto it = definitions_.find(hand_id);
  if (it == definitions_.end()) return std::nullopt;
  return it->second;
}

std::vector<types::HandDefinition> HandRegistry::list_definitions() const {
  std::vector<types::HandDefinition> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, def] : definitions_) out.push_back(def);
  }
  std::ranges::stable_sort(out, {}, &types::HandDefinition::name);
  return out;
}

std::expected<HandInstance, std::string> HandRegistry::activate_with_id(
    const std::string& hand_id, Json config, std::map<std::string, types::HandRadurRuntimeOverride> overrides,
    std::optional<core::Uuid> instance_id, std::optional<std::pair<core::Timestamp, core::Timestamp>> times) {
  std::lock_guard lock(mutex_);
  if (!definitions_.contains(hand_id)) return std::unexpected("Hand not found: " + hand_id);
  if (instance_id) {
    if (instances_.contains(instance_id->to_string())) {
      return std::unexpected("Activation failed: Instance " + instance_id->to_string() + " already exists");
    }
  } else if (active_index_.contains(hand_id)) {
    return std::unexpected("Hand already active: " + hand_id);
  }
  HandInstance instance;
  instance.instance_id = instance_id.value_or(core::Uuid::new_v4());
  instance.hand_id = hand_id;
  instance.config = config.is_object() ? std::move(config) : Json::object();
  instance.radur_runtime_overrides = std::move(overrides);
  const auto now = core::now_utc();
  instance.activated_at = times ? times->first : now;
  instance.updated_at = times ? times->second : now;
  const std::string key = instance.instance_id.to_string();
  instances_[key] = instance;
  active_index_[hand_id] = key;
  core::log::event(Level::Info, "Hand activated", {{"hand", hand_id}, {"instance", key}});
  return instance;
}

std::expected<void, std::string> HandRegistry::set_agents(const core::Uuid& instance,
                                                          std::map<std::string, types::RadurId> ids,
                                                          const std::optional<std::string>& coordinator) {
  std::lock_guard lock(mutex_);
  const auto it = instances_.find(instance.to_string());
  if (it == instances_.end()) return std::unexpected(not_found_instance(instance));
  it->second.coordinator_role = HandInstance::normalize_coordinator_role(ids, coordinator);
  it->second.radur_ids = std::move(ids);
  it->second.updated_at = core::now_utc();
  return {};
}

void HandRegistry::repoint_active(const std::string& hand_id, const std::string& instance) {
  const auto entry = active_index_.find(hand_id);
  if (entry == active_index_.end() || entry->second != instance) return;
  active_index_.erase(entry);
  for (const auto& [key, other] : instances_) {
    if (other.hand_id == hand_id && other.status.kind == types::HandStatus::Kind::Active) {
      active_index_[hand_id] = key;
      return;
    }
  }
}

std::expected<void, std::string> HandRegistry::set_status(const core::Uuid& instance, types::HandStatus status) {
  std::lock_guard lock(mutex_);
  const std::string key = instance.to_string();
  const auto it = instances_.find(key);
  if (it == instances_.end()) return std::unexpected(not_found_instance(instance));
  it->second.status = std::move(status);
  it->second.updated_at = core::now_utc();
  if (it->second.status.kind == types::HandStatus::Kind::Active) {
    active_index_[it->second.hand_id] = key;
  } else {
    repoint_active(it->second.hand_id, key);
  }
  return {};
}

std::expected<HandInstance, std::string> HandRegistry::deactivate(const core::Uuid& instance) {
  std::lock_guard lock(mutex_);
  const std::string key = instance.to_string();
  auto node = instances_.extract(key);
  if (node.empty()) return std::unexpected(not_found_instance(instance));
  repoint_active(node.mapped().hand_id, key);
  core::log::event(Level::Info, "Hand deactivated", {{"hand", node.mapped().hand_id}, {"instance", key}});
  return std::move(node.mapped());
}

std::optional<HandInstance> HandRegistry::get_instance(const core::Uuid& instance) const {
  std::lock_guard lock(mutex_);
  const auto it = instances_.find(instance.to_string());
  if (it == instances_.end()) return std::nullopt;
  return it->second;
}

std::optional<HandInstance> HandRegistry::find_by_radur(const types::RadurId& radur) const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, instance] : instances_) {
    if (instance.role_of(radur)) return instance;
  }
  return std::nullopt;
}

std::vector<HandInstance> HandRegistry::list_instances() const {
  std::lock_guard lock(mutex_);
  std::vector<HandInstance> out;
  for (const auto& [key, instance] : instances_) out.push_back(instance);
  return out;
}

std::expected<std::optional<types::HandRadurRuntimeOverride>, std::string> HandRegistry::merge_override(
    const core::Uuid& instance, const std::string& role, const types::HandRadurRuntimeOverride& change) {
  std::lock_guard lock(mutex_);
  const auto it = instances_.find(instance.to_string());
  if (it == instances_.end()) return std::unexpected(not_found_instance(instance));
  auto& overrides = it->second.radur_runtime_overrides;
  std::optional<types::HandRadurRuntimeOverride> previous;
  if (const auto found = overrides.find(role); found != overrides.end()) previous = found->second;
  overrides[role].merge(change);
  it->second.updated_at = core::now_utc();
  return previous;
}

std::expected<std::optional<types::HandRadurRuntimeOverride>, std::string> HandRegistry::remove_override(
    const core::Uuid& instance, const std::string& role) {
  std::lock_guard lock(mutex_);
  const auto it = instances_.find(instance.to_string());
  if (it == instances_.end()) return std::unexpected(not_found_instance(instance));
  auto node = it->second.radur_runtime_overrides.extract(role);
  if (node.empty()) return std::optional<types::HandRadurRuntimeOverride>{};
  it->second.updated_at = core::now_utc();
  return std::optional<types::HandRadurRuntimeOverride>{std::move(node.mapped())};
}

void HandRegistry::restore_override(const core::Uuid& instance, const std::string& role,
                                    const std::optional<types::HandRadurRuntimeOverride>& previous) {
  std::lock_guard lock(mutex_);
  const auto it = instances_.find(instance.to_string());
  if (it == instances_.end()) return;
  if (previous) {
    it->second.radur_runtime_overrides[role] = *previous;
  } else {
    it->second.radur_runtime_overrides.erase(role);
  }
  it->second.updated_at = core::now_utc();
}

std::expected<void, std::string> HandRegistry::persist_state(const fs::path& path) const {
  std::lock_guard persist(persist_mutex_);
  const std::string text = types::hand_state_text(list_instances());
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (auto written = core::atomic_write(path, text); !written) {
    return std::unexpected("Config error: write hand state: " + written.error().display());
  }
  return {};
}

types::HandStateRead HandRegistry::load_state(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  auto text = core::read_file(path);
  if (!text) {
    core::log::event(Level::Warn, "failed to read hand state", {{"path", path.string()}, {"error", text.error().display()}});
    return {{}, types::HandStateLoad::Failed};
  }
  return types::read_hand_state_text(*text);
}

}  // namespace corvexa::kernel
