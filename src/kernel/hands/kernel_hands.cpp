#include "kernel/hands/kernel_hands.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/fs.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "kernel/api/kernel_api.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/registry/manifest_file.h"
#include "kernel/registry/spawn_checks.h"
#include "kernel/registry/workspaces.h"
#include "runtime/turn/turn_routines.h"

namespace corvexa::kernel {

namespace {

namespace fs = std::filesystem;
using Level = core::log::Level;
using types::CorvexaError;
using types::HandRadurRuntimeOverride;

constexpr std::string_view kSettingsMarker = "\n\n---\n\n## User Configuration";
constexpr std::string_view kKnowledgeMarker = "\n\n---\n\n## Reference Knowledge";
constexpr std::string_view kTeamMarker = "\n\n---\n\n## Your Team";

struct Held {
  std::weak_ptr<runtime::handle::KernelHandle> handle;
  std::shared_ptr<KernelHands> hands;
};

std::mutex& held_mutex() {
  static std::mutex m;
  return m;
}

// One entry per booted kernel of the process; entries of kernels gone are
// dropped on the way.
std::vector<Held>& held() {
  static std::vector<Held> list;
  return list;
}

std::shared_ptr<KernelHands> find_held(const std::shared_ptr<runtime::handle::KernelHandle>& handle) {
  if (!handle) return nullptr;
  std::lock_guard lock(held_mutex());
  std::erase_if(held(), [](const Held& h) { return h.handle.expired(); });
  for (const Held& h : held()) {
    if (h.handle.lock() == handle) return h.hands;
  }
  return nullptr;
}

KernelError hand_error(std::string text) { return KernelError(KernelError::Hand{std::move(text)}); }

fs::path state_path(const CorvexaKernel& kernel) { return kernel.home_dir() / "data" / "hand_state.json"; }

// The role's provider, model, key variable and endpoint with "default"
// resolved against `[default_model]`.
struct ModelDefaults {
  std::string model;
  std::string provider;
  std::optional<std::string> api_key_env;
  std::optional<std::string> base_url;
};

ModelDefaults model_defaults(const types::RadurManifest& role, const types::KernelConfig& config) {
  ModelDefaults d{role.model.model, role.model.provider, role.model.api_key_env, role.model.base_url};
  const auto& fallback = config.default_model;
  if (d.provider == "default") d.provider = fallback.provider;
  if (!d.api_key_env) d.api_key_env = fallback.api_key_env;
  if (!d.base_url) d.base_url = fallback.base_url;
  if (d.model == "default") d.model = runtime::turn::strip_provider_prefix(fallback.model, d.provider);
  return d;
}

// Cuts the tails an earlier activation appended, then appends the
// knowledge and team tails of this one.
void rerender_prompt_tails(types::RadurManifest& manifest, const std::string& role, const types::HandDefinition& def) {
  std::string& prompt = manifest.model.system_prompt;
  std::size_t cut = prompt.size();
  for (std::string_view marker : {kSettingsMarker, kKnowledgeMarker, kTeamMarker}) {
    cut = std::min(cut, prompt.find(marker));
  }
  prompt.resize(cut);
  std::string lowered = role;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto skill = def.radur_skill_content.find(lowered);
  const std::string knowledge =
      skill != def.radur_skill_content.end() ? skill->second : def.skill_content.value_or(std::string());
  if (!knowledge.empty()) prompt += std::string(kKnowledgeMarker) + "\n\n" + knowledge;
  if (def.agents.size() >= 2) {
    std::vector<std::string> lines;
    for (const auto& [other, agent] : def.agents) {
      if (other == role) continue;
      lines.push_back("- **" + other + "**: " + agent.invoke_hint.value_or(agent.manifest.description) +
                      " (use radur_send to message)");
    }
    prompt += std::string(kTeamMarker) + "\n\n" + fmt::format("{}", fmt::join(lines, "\n"));
  }
}

void narrow_list(std::vector<std::string>& own, const std::vector<std::string>& declared) {
  if (declared.empty()) return;
  if (own.empty()) {
    own = declared;
    return;
  }
  std::erase_if(own, [&](const std::string& s) { return std::ranges::find(declared, s) == declared.end(); });
}

void apply_override(types::RadurManifest& m, const HandRadurRuntimeOverride& o) {
  if (o.provider) m.model.provider = *o.provider;
  if (o.model) m.model.model = *o.model;
  if (o.api_key_env.value) m.model.api_key_env = *o.api_key_env.value;
  if (o.base_url.value) m.model.base_url = *o.base_url.value;
  if (o.max_tokens) m.model.sampling.max_tokens = *o.max_tokens;
  if (o.temperature) m.model.sampling.temperature = *o.temperature;
  if (o.web_search_augmentation) m.web_search_augmentation = *o.web_search_augmentation;
}

// The manifest one role's agent is spawned from (everything but the id).
types::RadurManifest role_manifest(const types::HandDefinition& def, const std::string& role,
                                   const types::HandRadurManifest& agent, const types::HandInstance& instance,
                                   const types::KernelConfig& config) {
  types::RadurManifest m = agent.manifest;
  m.name = def.id + ":" + agent.manifest.name;
  const auto& fallback = config.default_model;
  if (m.model.provider == "default") {
    m.model.provider = fallback.provider;
    if (!m.model.api_key_env) m.model.api_key_env = fallback.api_key_env;
    if (!m.model.base_url) m.model.base_url = fallback.base_url;
  }
  if (m.model.model == "default") m.model.model = fallback.model;
  for (const auto& [key, value] : fallback.extra_keys) {
    if (!m.model.extra_params.contains(key)) m.model.extra_params[key] = core::serde::value_to_json(value);
  }
  m.capabilities.tools = def.tools;
  if (def.agents.size() >= 2 && std::ranges::find(m.capabilities.tools, "radur_send") == m.capabilities.tools.end()) {
    m.capabilities.tools.emplace_back("radur_send");
  }
  m.tags.push_back("hand:" + def.id);
  m.tags.push_back("hand_instance:" + instance.instance_id.to_string());
  m.tags.push_back("hand_role:" + role);
  m.is_hand = true;
  narrow_list(m.skills, def.skills);
  narrow_list(m.mcp_servers, def.mcp_servers);
  narrow_list(m.allowed_plugins, def.allowed_plugins);
  const auto& tools = m.capabilities.tools;
  if (std::ranges::find(tools, "*") != tools.end() || std::ranges::find(tools, "shell_exec") != tools.end()) {
    std::string source = "hand manifest";
    if (!m.exec_policy) {
      auto policy = config.exec_policy;
      policy.timeout_secs = std::max<std::uint64_t>(policy.timeout_secs, 300);
      policy.no_output_timeout_secs = std::max<std::uint64_t>(policy.no_output_timeout_secs, 120);
      m.exec_policy = policy;
      source = "global config";
    }
    core::log::event(Level::Info, "Hand agent exec_policy resolved",
                     {{"hand", def.id}, {"role", role}, {"radur", m.name}, {"policy_source", source}});
  }
  if (!def.tools.empty()) m.profile = types::ToolProfile::Custom;
  if (const auto o = instance.radur_runtime_overrides.find(role); o != instance.radur_runtime_overrides.end()) {
    apply_override(m, o->second);
  }
  rerender_prompt_tails(m, role, def);
  const std::string hand_dir = safe_path_component(def.id, "hand");
  m.workspace = "hands/" + hand_dir + "/" + safe_path_component(role, "radur");
  return m;
}

// The hand's definition copied once into its hands workspace; the path is
// the agents' manifest source, which no manifest write ever replaces.
fs::path write_hand_copy(const types::HandDefinition& def, const types::KernelConfig& config) {
  const fs::path dir = config.effective_hands_workspaces_dir() / safe_path_component(def.id, "hand");
  const fs::path file = dir / kHandManifestFileName;
  std::error_code ec;
  if (fs::exists(file, ec)) return file;
  fs::create_directories(dir, ec);
  if (ec) {
    core::log::event(Level::Warn, "Failed to create dir: " + ec.message(), {{"path", dir.string()}});
    return file;
  }
  if (auto written = core::atomic_write(file, def.source_toml); !written) {
    core::log::event(Level::Warn, "Failed to write hand.toml to workspace",
                     {{"path", file.string()}, {"error", written.error().display()}});
  }
  return file;
}

}  // namespace

std::shared_ptr<std::mutex> KernelHands::hand_instance_lock(const core::Uuid& instance) {
  std::lock_guard lock(locks_mutex_);
  auto& slot = instance_locks_[instance.to_string()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::expected<void, KernelError> KernelHands::persist_hand_state() {
  const auto kernel = kernel_.lock();
  if (!kernel) return std::unexpected(hand_error("Config error: write hand state: kernel gone"));
  if (auto done = registry_.persist_state(state_path(*kernel)); !done) {
    core::log::event(Level::Warn, "Failed to persist hand state", {{"error", done.error()}});
    return std::unexpected(hand_error(done.error()));
  }
  return {};
}

std::expected<types::HandInstance, KernelError> KernelHands::activate_hand_with_id(
    const std::string& hand_id, Json settings, std::map<std::string, HandRadurRuntimeOverride> overrides,
    std::optional<core::Uuid> instance_id, std::optional<std::pair<core::Timestamp, core::Timestamp>> times) {
  const auto kernel = kernel_.lock();
  if (!kernel) return std::unexpected(KernelError(CorvexaError::internal("kernel gone")));
  const auto config = kernel->config_snapshot();
  const auto def = registry_.get_definition(hand_id);
  if (!def) return std::unexpected(KernelError(CorvexaError::radur_not_found("Hand not found: " + hand_id)));
  if (!settings.is_object()) settings = Json::object();
  for (const auto& setting : def->settings) {
    if (!settings.contains(setting.key)) settings[setting.key] = setting.default_value;
  }
  for (const auto& [role, agent] : def->agents) {
    auto probe = agent.manifest;
    probe.name = hand_id + ":" + agent.manifest.name;
    if (auto ok = validate_spawnable(probe, *config); !ok) return std::unexpected(std::move(ok.error()));
  }
  auto registered = registry_.activate_with_id(hand_id, std::move(settings), std::move(overrides), instance_id, times);
  if (!registered) return std::unexpected(hand_error(registered.error()));
  const auto lock = hand_instance_lock(registered->instance_id);
  std::lock_guard held_lock(*lock);
  const auto instance = registry_.get_instance(registered->instance_id).value_or(*registered);
  const auto coordinator = def->coordinator();
  std::optional<std::string> coordinator_role;
  if (coordinator) coordinator_role = coordinator->first;

  // Agents of earlier activations of the hand go; their cron jobs follow
  // the id their role gets now.
  for (const auto& entry : kernel->radur_registry().find_by_tag("hand:" + hand_id)) {
    std::string role;
    for (const auto& tag : entry->tags) {
      if (tag.starts_with("hand_role:")) role = tag.substr(10);
    }
    if (auto killed = kernel->kill_radur(entry->id); !killed) {
      core::log::event(Level::Warn, "Failed to kill previous hand agent",
                       {{"hand", hand_id}, {"radur", entry->id.to_string()}, {"error", killed.error().display()}});
      continue;
    }
    if (!role.empty()) {
      const auto next = types::RadurId::from_hand_radur(hand_id, role, instance_id);
      if (next != entry->id && kernel->cron().reassign_radur_jobs(entry->id, next) > 0) (void)kernel->cron().persist();
    }
  }

  std::map<std::string, types::RadurId> agents;
  std::string source;
  for (const auto& [role, agent] : def->agents) {
    auto manifest = role_manifest(*def, role, agent, instance, *config);
    if (const auto existing = kernel->radur_registry().find_by_name(manifest.name)) {
      agents.emplace(role, existing->id);
      continue;
    }
    const fs::path copy = write_hand_copy(*def, *config);
    source = copy.string();
    SpawnOptions options;
    options.source_toml_path = copy;
    options.predetermined_id = types::RadurId::from_hand_radur(hand_id, role, instance_id);
    auto spawned = kernel->spawn_radur(std::move(manifest), std::move(options));
    if (!spawned) {
      for (const auto& [built_role, id] : agents) {
        if (auto killed = kernel->kill_radur(id); !killed) {
          core::log::event(Level::Warn, "Failed to rollback agent during hand activation failure",
                           {{"hand", hand_id}, {"radur", id.to_string()}, {"error", killed.error().display()}});
        }
      }
      if (auto gone = registry_.deactivate(instance.instance_id); !gone) {
        core::log::event(Level::Warn, "Failed to deactivate hand instance during rollback",
                         {{"instance_id", instance.instance_id.to_string()}, {"error", gone.error()}});
      }
      return std::unexpected(std::move(spawned.error()));
    }
    agents.emplace(role, *spawned);
  }
  const std::size_t count = agents.size();
  if (auto bound = registry_.set_agents(instance.instance_id, std::move(agents), coordinator_role); !bound) {
    return std::unexpected(hand_error(bound.error()));
  }
  core::log::event(Level::Info, "Hand activated with agent(s)",
                   {{"hand", hand_id},
                    {"instance", instance.instance_id.to_string()},
                    {"agents", std::to_string(count)},
                    {"source", source}});
  (void)persist_hand_state();
  return registry_.get_instance(instance.instance_id).value_or(instance);
}

std::expected<void, KernelError> KernelHands::pause_hand(const core::Uuid& instance) {
  const auto lock = hand_instance_lock(instance);
  std::lock_guard held_lock(*lock);
  if (auto done = registry_.set_status(instance, {types::HandStatus::Kind::Paused, {}}); !done) {
    return std::unexpected(hand_error(done.error()));
  }
  (void)persist_hand_state();
  return {};
}

void KernelHands::restore_at_start() {
  const auto kernel = kernel_.lock();
  if (!kernel) return;
  const fs::path path = state_path(*kernel);
  auto read = HandRegistry::load_state(path);
  if (!read.entries.empty()) {
    core::log::event(Level::Info, fmt::format("Restoring {} persisted hand(s)", read.entries.size()));
  }
  for (auto& entry : read.entries) {
    std::optional<std::pair<core::Timestamp, core::Timestamp>> times;
    if (entry.activated_at && entry.updated_at) times = std::pair{*entry.activated_at, *entry.updated_at};
    auto instance = activate_hand_with_id(entry.hand_id, entry.config, entry.radur_runtime_overrides,
                                          entry.instance_id, times);
    if (!instance) {
      core::log::event(Level::Warn, "Failed to restore hand", {{"hand", entry.hand_id}, {"error", instance.error().display()}});
      continue;
    }
    const std::string id_text = instance->instance_id.to_string();
    if (entry.status.kind == types::HandStatus::Kind::Paused) {
      if (auto paused = pause_hand(instance->instance_id); !paused) {
        core::log::event(Level::Warn, "Failed to restore paused state",
                         {{"hand", entry.hand_id}, {"error", paused.error().display()}});
      } else {
        core::log::event(Level::Info, "Hand restored (paused)", {{"hand", entry.hand_id}, {"instance", id_text}});
      }
    } else {
      core::log::event(Level::Info, "Hand restored",
                       {{"hand", entry.hand_id}, {"instance", id_text}, {"status", types::hand_status_debug(entry.status)}});
    }
    for (const auto& [role, previous] : entry.radur_ids) {
      const auto now = instance->radur_ids.find(role);
      if (now == instance->radur_ids.end() || now->second == previous) continue;
      const auto reassigned = [&](std::string_view message, std::size_t moved) {
        core::log::event(Level::Info, message,
                         {{"hand", entry.hand_id},
                          {"role", role},
                          {"old_radur", previous.to_string()},
                          {"new_radur", now->second.to_string()},
                          {"migrated", std::to_string(moved)}});
      };
      // Cron jobs and triggers follow the role's new id each on its own:
      // one moving nothing does not keep the other where it was.
      if (const auto moved = kernel->cron().reassign_radur_jobs(previous, now->second); moved > 0) {
        reassigned("Reassigned cron jobs after restart", moved);
        if (auto saved = kernel->cron().persist(); !saved) {
          core::log::event(Level::Warn, "Failed to persist cron jobs after hand restore: " + saved.error().display());
        }
      }
      if (const auto moved = kernel->trigger_engine().reassign_radur_triggers(previous, now->second); moved > 0) {
        reassigned("Reassigned triggers after restart", moved);
        if (auto saved = kernel->trigger_engine().persist(); !saved) {
          core::log::event(Level::Warn,
                           "Failed to persist trigger jobs after hand restore: " + saved.error().display());
        }
      }
    }
  }
  if (read.outcome == types::HandStateLoad::Failed) {
    core::log::event(Level::Warn, "Skipping orphaned hand-agent GC because hand_state.json failed to parse",
                     {{"path", path.string()}});
    return;
  }
  std::set<std::string> live;
  for (const auto& instance : registry_.list_instances()) {
    for (const auto& [role, id] : instance.radur_ids) live.insert(id.to_string());
  }
  auto rows = kernel->radur_store().load_all_agents();
  if (!rows) {
    core::log::event(Level::Warn, "GC: failed to enumerate agents for orphan scan: " + rows.error().display());
    return;
  }
  std::size_t removed = 0;
  for (const auto& row : *rows) {
    if (!row.is_hand || live.contains(row.id.to_string())) continue;
    if (auto gone = kernel->radur_store().remove_radur(row.id); !gone) {
      core::log::event(Level::Warn, "GC: failed to remove orphaned hand-agent row",
                       {{"radur", row.name}, {"id", row.id.to_string()}, {"error", gone.error().display()}});
      continue;
    }
    ++removed;
    core::log::event(Level::Info, "GC: removed orphaned hand-agent row from SQLite",
                     {{"radur", row.name}, {"id", row.id.to_string()}});
  }
  if (removed > 0) core::log::event(Level::Info, fmt::format("GC: removed {} orphaned hand-agent row(s) from SQLite", removed));
}

struct HandRoleOwner {
  types::HandInstance instance;
  std::string role;
};

namespace {

std::expected<HandRoleOwner, KernelError> owned_role(HandRegistry& registry, const types::RadurId& radur) {
  auto instance = registry.find_by_radur(radur);
  if (!instance) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  auto role = instance->role_of(radur);
  if (!role) return std::unexpected(KernelError(CorvexaError::internal("Hand role not found for agent " + radur.to_string())));
  return HandRoleOwner{std::move(*instance), std::move(*role)};
}

// Writes the override's model settings over the role's defaults into the
// live agent (the four model fields together whenever one is set).
std::expected<void, KernelError> apply_to_live(CorvexaKernel& kernel, const types::RadurId& radur,
                                               const types::RadurManifest& role, const HandRadurRuntimeOverride& o) {
  const auto config = kernel.config_snapshot();
  const bool model_fields = o.model || o.provider || o.api_key_env.value || o.base_url.value;
  const ModelDefaults d = model_fields ? model_defaults(role, *config) : ModelDefaults{};
  const bool found = kernel.radur_registry().update(radur, [&](types::RadurEntry& entry) {
    auto& model = entry.manifest.model;
    if (model_fields) {
      model.model = o.model.value_or(d.model);
      model.provider = o.provider.value_or(d.provider);
      model.api_key_env = o.api_key_env.value ? *o.api_key_env.value : d.api_key_env;
      model.base_url = o.base_url.value ? *o.base_url.value : d.base_url;
    }
    if (o.max_tokens) model.sampling.max_tokens = *o.max_tokens;
    if (o.temperature) model.sampling.temperature = *o.temperature;
    if (o.web_search_augmentation) entry.manifest.web_search_augmentation = *o.web_search_augmentation;
  });
  if (!found) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  return {};
}

// The live agent back on the role's definition values.
std::expected<void, KernelError> reset_live(CorvexaKernel& kernel, const types::RadurId& radur,
                                            const types::RadurManifest& role) {
  const ModelDefaults d = model_defaults(role, *kernel.config_snapshot());
  const bool found = kernel.radur_registry().update(radur, [&](types::RadurEntry& entry) {
    auto& model = entry.manifest.model;
    model.model = d.model;
    model.provider = d.provider;
    model.api_key_env = d.api_key_env;
    model.base_url = d.base_url;
    model.sampling.max_tokens = role.model.sampling.max_tokens;
    model.sampling.temperature = role.model.sampling.temperature;
    entry.manifest.web_search_augmentation = role.web_search_augmentation;
  });
  if (!found) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur.to_string())));
  return {};
}

}  // namespace

struct KernelHands::LockedRole {
  std::shared_ptr<CorvexaKernel> kernel;
  std::shared_ptr<std::mutex> mutex;
  std::unique_lock<std::mutex> lock;
  HandRoleOwner owned;
};

std::expected<KernelHands::LockedRole, KernelError> KernelHands::lock_owner(const types::RadurId& radur) {
  auto kernel = kernel_.lock();
  if (!kernel) return std::unexpected(KernelError(CorvexaError::internal("kernel gone")));
  auto first = owned_role(registry_, radur);
  if (!first) return std::unexpected(std::move(first.error()));
  LockedRole out{std::move(kernel), hand_instance_lock(first->instance.instance_id), {}, {}};
  out.lock = std::unique_lock(*out.mutex);
  auto owned = owned_role(registry_, radur);
  if (!owned) return std::unexpected(std::move(owned.error()));
  out.owned = std::move(*owned);
  return out;
}

KernelError KernelHands::roll_back(const LockedRole& owner, const types::RadurId& radur,
                                   const std::optional<HandRadurRuntimeOverride>& previous, KernelError failure,
                                   std::string_view warning) {
  registry_.restore_override(owner.owned.instance.instance_id, owner.owned.role, previous);
  if (!persist_hand_state()) {
    core::log::event(Level::Warn, std::string(warning),
                     {{"hand", owner.owned.instance.hand_id},
                      {"instance", owner.owned.instance.instance_id.to_string()},
                      {"role", owner.owned.role},
                      {"radur", radur.to_string()},
                      {"error", failure.display()}});
  }
  return failure;
}

std::expected<void, KernelError> KernelHands::update_hand_radur_runtime_override(const types::RadurId& radur,
                                                                                 HandRadurRuntimeOverride change) {
  auto owner = lock_owner(radur);
  if (!owner) return std::unexpected(std::move(owner.error()));
  const auto& [instance, role] = owner->owned;
  const auto def = registry_.get_definition(instance.hand_id);
  if (!def) return std::unexpected(KernelError(CorvexaError::internal("Hand definition not loaded for " + instance.hand_id)));
  const auto section = def->agents.find(role);
  if (section == def->agents.end()) {
    return std::unexpected(KernelError(CorvexaError::internal("Hand role not found for agent " + radur.to_string())));
  }
  auto previous = registry_.merge_override(instance.instance_id, role, change);
  if (!previous) return std::unexpected(hand_error(previous.error()));
  if (auto saved = persist_hand_state(); !saved) {
    registry_.restore_override(instance.instance_id, role, *previous);
    return std::unexpected(std::move(saved.error()));
  }
  // The merged override goes to the live agent, not only the new fields.
  HandRadurRuntimeOverride stored;
  if (const auto merged = registry_.get_instance(instance.instance_id)) {
    if (auto it = merged->radur_runtime_overrides.find(role); it != merged->radur_runtime_overrides.end()) stored = it->second;
  }
  if (auto applied = apply_to_live(*owner->kernel, radur, section->second.manifest, stored); !applied) {
    return std::unexpected(roll_back(*owner, radur, *previous, std::move(applied.error()),
                                     "Restored hand runtime override in memory but failed to persist rollback; a "
                                     "restart may replay the unapplied override"));
  }
  return {};
}

std::expected<void, KernelError> KernelHands::clear_hand_radur_runtime_override(const types::RadurId& radur) {
  auto owner = lock_owner(radur);
  if (!owner) return std::unexpected(std::move(owner.error()));
  const auto& [instance, role] = owner->owned;
  auto previous = registry_.remove_override(instance.instance_id, role);
  if (!previous) return std::unexpected(hand_error(previous.error()));
  if (auto saved = persist_hand_state(); !saved) {
    registry_.restore_override(instance.instance_id, role, *previous);
    return std::unexpected(std::move(saved.error()));
  }
  const auto def = registry_.get_definition(instance.hand_id);
  if (!def) {
    core::log::event(Level::Warn, "Hand definition not loaded; skipping manifest reset on clear",
                     {{"radur", radur.to_string()}, {"hand", instance.hand_id}});
    return {};
  }
  const auto section = def->agents.find(role);
  if (section == def->agents.end()) {
    core::log::event(Level::Warn, "Hand definition has no entry for role; skipping manifest reset",
                     {{"radur", radur.to_string()}, {"hand", instance.hand_id}, {"role", role}});
    return {};
  }
  if (auto reset = reset_live(*owner->kernel, radur, section->second.manifest); !reset) {
    return std::unexpected(roll_back(*owner, radur, *previous, std::move(reset.error()),
                                     "Restored cleared hand runtime override in memory but failed to persist "
                                     "rollback; a restart may replay the unapplied clear"));
  }
  return {};
}

std::expected<void, KernelError> boot_hands(CorvexaKernel& kernel) {
  auto hands = std::make_shared<KernelHands>(kernel.weak_from_this());
  const auto [added, updated] = hands->registry().reload_from_disk(kernel.home_dir());
  if (added + updated > 0) core::log::event(Level::Info, fmt::format("Loaded {} hand definition(s)", added + updated));
  const auto handle = kernel.kernel_handle();
  {
    std::lock_guard lock(held_mutex());
    std::erase_if(held(), [&](const Held& h) { return h.handle.expired() || h.handle.lock() == handle; });
    held().push_back({handle, hands});
  }
  return {};
}

std::shared_ptr<KernelHands> hands_of(CorvexaKernel& kernel) { return find_held(kernel.kernel_handle()); }

std::shared_ptr<HandPort> hand_port_of(KernelApi& api) { return find_held(api.kernel_handle()); }

}  // namespace corvexa::kernel
