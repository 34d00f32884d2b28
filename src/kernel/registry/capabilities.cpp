/*
 * Turns an agent's manifest into a flat list of capabilities and keeps such lists per agent id.
 * effective_section first settles what the manifest grants, using the tool profile where it
 * applies, and manifest_to_capabilities then emits one capability per entry. The conversion does
 * not touch CapabilityManager, so a caller has to pass the result to grant. The manager's map sits
 * behind a shared mutex: lookups may run side by side, while changes are exclusive.
 */
#include "kernel/registry/capabilities.h"

#include <algorithm>
#include <string_view>

#include "types/tool/tool_profile.h"

namespace corvexa::kernel {

using types::Capability;

namespace {

bool any_name(const std::vector<std::string>& names, auto&& test) { return std::ranges::any_of(names, test); }

// The profile's grants with the manifest's own section laid over them.
types::ManifestCapabilities effective_section(const types::RadurManifest& manifest) {
  const types::ManifestCapabilities& own = manifest.capabilities;
  // Listing any tool of its own switches the profile off entirely: the section is then used as
  // written, without the "self.*" memory defaults below.
  if (!manifest.profile || !own.tools.empty()) return own;

  const std::vector<std::string> tools = types::tool_profile_tools(*manifest.profile);
  // A "*" among the tools satisfies every test. The tools "web_fetch" and "memory_store" would
  // give "*" for network and memory reads, but no shell.
  const auto star_or = [&](auto&& test) {
    return any_name(tools, [&](const std::string& name) { return name == "*" || test(std::string_view(name)); });
  };
  const std::vector<std::string> all{"*"};
  types::ManifestCapabilities section;
  section.tools = tools;
  if (star_or([](std::string_view n) { return n.starts_with("web_"); })) section.network = all;
  if (star_or([](std::string_view n) { return n == "shell_exec"; })) section.shell = all;
  if (star_or([](std::string_view n) { return n.starts_with("radur_"); })) {
    section.radur_message = all;
    section.radur_spawn = true;
  }
  section.memory_read = star_or([](std::string_view n) { return n.starts_with("memory_"); })
                            ? all
                            : std::vector<std::string>{"self.*"};
  // Writes stay at "self.*" even for a "*" profile; only the manifest's own memory_write can widen
  // them.
  section.memory_write = std::vector<std::string>{"self.*"};

  // A list from the manifest replaces the profile's value instead of adding to it, so one named
  // host narrows network from "*" to that host. An empty list changes nothing here.
  if (!own.network.empty()) section.network = own.network;
  if (!own.radur_message.empty()) section.radur_message = own.radur_message;
  if (!own.shell.empty()) section.shell = own.shell;
  if (!own.ktw_connect.empty()) section.ktw_connect = own.ktw_connect;
  // These are optionals, so a list that is present but empty does replace the default and leaves
  // no memory capability of that sort.
  if (own.memory_read) section.memory_read = own.memory_read;
  if (own.memory_write) section.memory_write = own.memory_write;
  // Flags are only ever added: a false in the manifest cannot take away what the profile grants.
  section.radur_spawn = section.radur_spawn || own.radur_spawn;
  section.ktw_discover = section.ktw_discover || own.ktw_discover;
  return section;
}

}  // namespace

std::vector<Capability> manifest_to_capabilities(const types::RadurManifest& manifest) {
  const types::ManifestCapabilities section = effective_section(manifest);
  std::vector<Capability> out;
  for (const auto& host : section.network) out.push_back(Capability::net_connect(host));
  for (const auto& tool : section.tools) out.push_back(Capability::tool_invoke(tool));
  if (section.memory_read) {
    for (const auto& scope : *section.memory_read) out.push_back(Capability::memory_read(scope));
  }
  if (section.memory_write) {
    for (const auto& scope : *section.memory_write) out.push_back(Capability::memory_write(scope));
  }
  if (section.radur_spawn) out.push_back(Capability::radur_spawn());
  for (const auto& agent : section.radur_message) out.push_back(Capability::radur_message(agent));
  for (const auto& command : section.shell) out.push_back(Capability::shell_exec(command));
  if (section.ktw_discover) out.push_back(Capability::ktw_discover());
  for (const auto& peer : section.ktw_connect) out.push_back(Capability::ktw_connect(peer));
  return out;
}

// Replaces the agent's whole list; capabilities from an earlier grant are not merged in.
void CapabilityManager::grant(const types::RadurId& id, std::vector<Capability> capabilities) {
  std::unique_lock lock(mutex_);
  grants_.insert_or_assign(id, std::move(capabilities));
}

// Returns a copy that stays valid after the lock is released but does not follow later changes. An
// unknown id gives an empty list.
std::vector<Capability> CapabilityManager::grants(const types::RadurId& id) const {
  std::shared_lock lock(mutex_);
  const auto it = grants_.find(id);
  return it == grants_.end() ? std::vector<Capability>{} : it->second;
}

void CapabilityManager::revoke_all(const types::RadurId& id) {
  std::unique_lock lock(mutex_);
  grants_.erase(id);
}

}  // namespace corvexa::kernel
