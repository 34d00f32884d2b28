/*
 * Works out which tools an agent is offered and keeps the answer per agent for a limited time.
 * assemble_tool_offer() starts from the built-in definitions and narrows them by configuration,
 * manifest, grants, mode and services, then appends the MCP tools, which take a shorter path of
 * their own. The order of steps carries meaning: some tools are copied aside before the primary
 * filter and put back after it, and the later steps can still remove them. ToolOfferCache::get()
 * rebuilds only when the inputs' key differs or the entry is too old; a shared mutex lets lookups
 * run side by side.
 */
#include "kernel/tools/tool_offer.h"

#include <algorithm>
#include <array>

#include "runtime/mcp/mcp_names.h"
#include "runtime/tools/builtin/builtin_catalog.h"
#include "runtime/tools/builtin/builtin_dispatch.h"

namespace corvexa::kernel {
namespace {

using types::ToolDefinition;
using Tools = std::vector<ToolDefinition>;

constexpr std::array<std::string_view, 8> kEvolveTools = {
    "skill_read_file",       "skill_evolve_patch",  "skill_evolve_create",     "skill_evolve_update",
    "skill_evolve_delete",   "skill_evolve_rollback", "skill_evolve_write_file", "skill_evolve_remove_file"};

// These two lists decide whether read or write scopes apply to a tool. A semantic tool in neither
// list passes apply_memory_scopes() untouched, so a new one must be entered here.
constexpr std::array<std::string_view, 3> kSemanticReadTools = {"memory_semantic_search", "memory_semantic_stats",
                                                                "memory_semantic_duplicates"};
constexpr std::array<std::string_view, 3> kSemanticWriteTools = {"memory_semantic_add", "memory_semantic_forget",
                                                                 "memory_semantic_consolidate"};

constexpr std::string_view kReasonTool = "memory_reason";
constexpr std::string_view kArtifactTool = "read_artifact";
constexpr std::string_view kConsolidateTool = "memory_semantic_consolidate";
constexpr std::string_view kShellTool = "shell_exec";

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool any_pattern_matches(const std::vector<std::string>& patterns, std::string_view name) {
  // An empty list matches nothing, so callers that mean "no restriction" by an empty list must
  // test for that first.
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return types::glob_matches(pattern, name); });
}

bool has_tool(const Tools& tools, std::string_view name) {
  return std::any_of(tools.begin(), tools.end(), [&](const ToolDefinition& t) { return t.name == name; });
}

void remove_if_name(Tools& tools, auto&& predicate) {
  // The predicate answers true for a tool to drop. Its view points into the definition being
  // tested and must not be kept.
  std::erase_if(tools, [&](const ToolDefinition& t) { return predicate(std::string_view(t.name)); });
}

// The configuration's section switches.
void apply_config_switches(Tools& tools, const types::KernelConfig& config) {
  if (!config.browser.enabled) {
    remove_if_name(tools, [](std::string_view n) { return n.starts_with("browser_"); });
  }
  // The semantic memory tools work on the proactive store, which runs only
  // while it recalls or memorizes.
  const types::ProactiveMemoryConfig& proactive = config.proactive_memory;
  // Enabled alone is not enough: with both auto_memorize and auto_retrieve off the tools go, with
  // either one on they stay.
  if (!proactive.enabled || (!proactive.auto_memorize && !proactive.auto_retrieve)) {
    remove_if_name(tools, [](std::string_view n) { return n.starts_with("memory_semantic_"); });
  }
  if (!config.memory_wiki.enabled) {
    remove_if_name(tools, [](std::string_view n) { return n.starts_with("wiki_"); });
  }
  if (!config.canvas.enabled) {
    remove_if_name(tools, [](std::string_view n) { return n == "canvas_present"; });
  }
  // Speech is the operator's to switch on: without it the tool would only
  // answer that speech is unavailable.
  if (!config.tts.enabled) {
    remove_if_name(tools, [](std::string_view n) { return n == "text_to_speech"; });
  }
  if (!config.web.enabled) {
    remove_if_name(tools, [](std::string_view n) { return n == "web_search" || n == "web_fetch" ||
                                                         n == "web_fetch_to_file"; });
  }
}

// The primary filter. A capability list of "*" (alone or beside other
// patterns) keeps everything, or the tools of a named narrow profile. An
// empty list keeps the profile's tools, and nothing without one: an agent
// is given only what its manifest grants, the same grants that decide who
// may spawn it.
void apply_primary_filter(Tools& tools, const types::RadurManifest* manifest) {
  const std::vector<std::string> none;
  const auto& patterns = manifest != nullptr ? manifest->capabilities.tools : none;
  const bool star = std::find(patterns.begin(), patterns.end(), types::kAllTools) != patterns.end();
  // Patterns without a bare "*" decide alone and the profile is not consulted: {"wiki_*"} keeps
  // the wiki tools even when the profile names others.
  if (!patterns.empty() && !star) {
    remove_if_name(tools, [&](std::string_view n) { return !any_pattern_matches(patterns, n); });
    return;
  }
  const std::optional<types::ToolProfile> profile = manifest != nullptr ? manifest->profile : std::nullopt;
  if (!profile) {
    if (patterns.empty()) tools.clear();
    return;
  }
  const std::vector<std::string> names = types::tool_profile_tools(*profile);
  if (std::find(names.begin(), names.end(), types::kAllTools) != names.end()) return;
  remove_if_name(tools, [&](std::string_view n) { return std::find(names.begin(), names.end(), n) == names.end(); });
}

// The scopes of the grants of `kind`.
std::vector<std::string> scopes_of(const std::vector<types::Capability>& grants, types::Capability::Kind kind) {
  std::vector<std::string> out;
  for (const auto& grant : grants) {
    if (grant.kind() == kind) out.emplace_back(grant.text());
  }
  return out;
}

// A semantic memory tool stays when the agent names it, holds every tool,
// has no scope of its kind, or one scope covers its own memory.
void apply_memory_scopes(Tools& tools, const std::vector<std::string>& patterns,
                         const std::vector<types::Capability>& grants) {
  const bool tool_all = std::any_of(grants.begin(), grants.end(), [](const types::Capability& c) {
    return c.kind() == types::Capability::Kind::ToolAll;
  });
  const auto reads = scopes_of(grants, types::Capability::Kind::MemoryRead);
  const auto writes = scopes_of(grants, types::Capability::Kind::MemoryWrite);
  // Example: an agent whose only memory grant is a read scope that does not cover its own memory
  // loses memory_semantic_search but keeps memory_semantic_add, since it has no write scope to be
  // judged by.
  remove_if_name(tools, [&](std::string_view n) {
    const std::optional<bool> writes_memory = semantic_memory_tool_access(n);
    // This tests whether there is an answer at all, not its value: a read tool yields an engaged
    // false and goes on to the scope check.
    if (!writes_memory) return false;
    // Naming means the exact tool name here; a pattern such as "memory_*" does not exempt the tool
    // from its scopes.
    if (tool_all || std::find(patterns.begin(), patterns.end(), n) != patterns.end()) return false;
    const auto& scopes = *writes_memory ? writes : reads;
    if (scopes.empty()) return false;
    return std::none_of(scopes.begin(), scopes.end(),
                        [](const std::string& s) { return types::scope_covers_own_memory(s); });
  });
}

// The MCP tools the manifest's server list takes, sorted by name: all of
// them for "*", else those whose server (found from the tool's name among
// the configured servers) normalises to one of the listed names.
std::vector<types::ToolDefinition> offered_mcp_tools(const ToolOfferInputs& inputs) {
  const types::RadurManifest* manifest = inputs.manifest;
  if (manifest == nullptr || manifest->mcp_disabled || manifest->mcp_servers.empty()) return {};
  std::vector<types::ToolDefinition> out;
  const bool all = std::ranges::find(manifest->mcp_servers, "*") != manifest->mcp_servers.end();
  std::vector<std::string> wanted;
  // Both sides are normalised before comparing, so a server matches even if the manifest and the
  // configuration spell its name differently but normalise alike.
  for (const auto& name : manifest->mcp_servers) wanted.push_back(runtime::mcp::normalize_name(name));
  for (const auto& tool : inputs.mcp_tools) {
    if (!all) {
      // A tool whose server cannot be resolved is skipped here; only "*" lets it through.
      const auto server = runtime::mcp::resolve_mcp_server_from_known(tool.name, inputs.mcp_server_names);
      if (!server || std::ranges::find(wanted, runtime::mcp::normalize_name(*server)) == wanted.end()) continue;
    }
    out.push_back(tool);
  }
  std::ranges::stable_sort(out, [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

}  // namespace

bool is_evolve_tool(std::string_view name) { return is_one_of(kEvolveTools, name); }

std::optional<bool> semantic_memory_tool_access(std::string_view name) {
  if (is_one_of(kSemanticReadTools, name)) return false;
  if (is_one_of(kSemanticWriteTools, name)) return true;
  return std::nullopt;
}

// The configuration pointer must not be null, while the manifest may be. Without a manifest the
// primary filter empties the list, so only evolve tools can remain, and no MCP tools are added.
std::vector<types::ToolDefinition> assemble_tool_offer(const ToolOfferInputs& inputs) {
  const types::KernelConfig& config = *inputs.config;
  const types::RadurManifest* manifest = inputs.manifest;
  if (manifest != nullptr && manifest->tools_disabled) return {};

  Tools tools = runtime::tools::builtin::builtin_tool_definitions();
  apply_config_switches(tools, config);

  const std::vector<std::string> none;
  const auto& patterns = manifest != nullptr ? manifest->capabilities.tools : none;
  const bool evolve = manifest == nullptr || manifest->skill_workshop.enabled || manifest->auto_evolve;
  Tools evolve_tools;
  std::optional<ToolDefinition> reason;
  std::optional<ToolDefinition> artifact;
  // Copies are taken now because the primary filter may drop the originals, and the steps below
  // need the definitions to put them back.
  for (const auto& tool : tools) {
    if (is_evolve_tool(tool.name)) evolve_tools.push_back(tool);
    if (tool.name == kReasonTool) reason = tool;
    if (tool.name == kArtifactTool) artifact = tool;
  }

  apply_primary_filter(tools, manifest);
  // Measured before the evolve tools return, so that an agent holding nothing but those does not
  // gain read_artifact as well.
  const bool granted_any = !tools.empty();
  if (evolve) {
    for (auto& tool : evolve_tools) {
      // The check avoids offering a tool twice when the primary filter already kept it.
      if (!has_tool(tools, tool.name)) tools.push_back(std::move(tool));
    }
  } else {
    // With evolving off, an evolve tool that came in only through a profile goes; one that a
    // capability pattern matches stays.
    remove_if_name(tools, [&](std::string_view n) { return is_evolve_tool(n) && !any_pattern_matches(patterns, n); });
  }
  // Removed unconditionally, then put back only if reasoning is enabled and a pattern other than
  // the bare "*" matches it. So {"*"} alone does not bring it, while {"memory_*"} does.
  remove_if_name(tools, [](std::string_view n) { return n == kReasonTool; });
  const bool names_reason = std::any_of(patterns.begin(), patterns.end(), [](const std::string& p) {
    return p != types::kAllTools && types::glob_matches(p, kReasonTool);
  });
  if (reason && config.reasoning.enabled && names_reason) tools.push_back(std::move(*reason));
  // Spilled results are read back with "read_artifact", whatever the profile
  // says; an agent granted no tool has no results to read.
  if (artifact && granted_any && !has_tool(tools, kArtifactTool)) tools.push_back(std::move(*artifact));

  apply_memory_scopes(tools, patterns, inputs.grants);
  // Neither a write scope nor naming the tool is enough for consolidation; the manifest must also
  // opt in.
  const bool may_consolidate = manifest != nullptr && manifest->proactive_memory.allow_self_consolidation == true;
  if (!may_consolidate) remove_if_name(tools, [](std::string_view n) { return n == kConsolidateTool; });

  // Skill tools join here once a skill registry serves the tool runtime.

  if (manifest != nullptr && !manifest->tool_allowlist.empty()) {
    // The allow list only narrows, and the block list after it wins. With "web_*" allowed and
    // "web_fetch" blocked, web_search can remain but web_fetch cannot.
    remove_if_name(tools, [&](std::string_view n) { return !any_pattern_matches(manifest->tool_allowlist, n); });
  }
  if (manifest != nullptr && !manifest->tool_blocklist.empty()) {
    remove_if_name(tools, [&](std::string_view n) { return any_pattern_matches(manifest->tool_blocklist, n); });
  }
  if (manifest != nullptr && manifest->exec_policy &&
      manifest->exec_policy->mode == types::ExecSecurityMode::Deny) {
    remove_if_name(tools, [](std::string_view n) { return n == kShellTool; });
  }
  tools = types::filter_tools(inputs.mode, std::move(tools));
  // Drops tools the built-in dispatcher would not run with these services. It must come before the
  // MCP tools join, as it asks only about built-in dispatch.
  remove_if_name(tools, [&](std::string_view n) { return !runtime::tools::builtin::builtin_tool_dispatches(n, inputs.services); });
  auto mcp = offered_mcp_tools(inputs);
  // MCP tools skip the capability patterns and the profile: the server list has already chosen
  // them, so the lists and the mode are applied to them separately.
  if (manifest != nullptr && !manifest->tool_allowlist.empty()) {
    remove_if_name(mcp, [&](std::string_view n) { return !any_pattern_matches(manifest->tool_allowlist, n); });
  }
  if (manifest != nullptr && !manifest->tool_blocklist.empty()) {
    remove_if_name(mcp, [&](std::string_view n) { return any_pattern_matches(manifest->tool_blocklist, n); });
  }
  mcp = types::filter_tools(inputs.mode, std::move(mcp));
  tools.insert(tools.end(), std::make_move_iterator(mcp.begin()), std::make_move_iterator(mcp.end()));
  return tools;
}

// Whatever assemble_tool_offer() reads must be reflected here, or a change to it goes unnoticed
// until the entry expires.
ToolOfferCache::Key ToolOfferCache::key_of(const ToolOfferInputs& inputs) {
  Key key;
  // Only the pointer is taken, so a changed configuration must arrive as a new object to be
  // noticed at once.
  key.config = inputs.config;
  if (const auto* m = inputs.manifest) {
    // Having no manifest must differ from having one with default values, because the two are
    // filtered differently.
    key.has_manifest = true;
    key.tools_disabled = m->tools_disabled;
    key.capability_tools = m->capabilities.tools;
    key.profile = m->profile;
    key.allowlist = m->tool_allowlist;
    key.blocklist = m->tool_blocklist;
    if (m->exec_policy) key.exec_mode = m->exec_policy->mode;
    key.skill_workshop = m->skill_workshop.enabled;
    key.auto_evolve = m->auto_evolve;
    key.self_consolidation = m->proactive_memory.allow_self_consolidation;
  }
  key.mode = inputs.mode;
  key.grants = inputs.grants;
  key.kernel = inputs.services.kernel;
  key.processes = inputs.services.process_manager;
  // Stands for the MCP tools and server names, which are not copied into the key; the number has
  // to change whenever either does.
  key.mcp_generation = inputs.mcp_generation;
  if (const auto* m = inputs.manifest) {
    key.mcp_servers = m->mcp_servers;
    key.mcp_disabled = m->mcp_disabled;
  }
  return key;
}

ToolOffer ToolOfferCache::get(const types::RadurId& radur, const ToolOfferInputs& inputs, Clock::time_point now) {
  // Answered without touching the cache, so an earlier entry for this agent stays until it is
  // replaced or swept.
  if (inputs.manifest != nullptr && inputs.manifest->tools_disabled) {
    return std::make_shared<const std::vector<types::ToolDefinition>>();
  }
  Key key = key_of(inputs);
  {
    std::shared_lock lock(mutex_);
    const auto found = entries_.find(radur);
    // An entry aged exactly the lifetime still counts as fresh, which agrees with sweep().
    if (found != entries_.end() && now - found->second.built <= kToolOfferCacheLifetime && found->second.key == key) {
      return found->second.offer;
    }
  }
  // Built with no lock held, so other agents' lookups are not blocked. Two threads that miss
  // together may both build; each returns its own list and the later insert stays.
  ToolOffer offer = std::make_shared<const std::vector<types::ToolDefinition>>(assemble_tool_offer(inputs));
  std::unique_lock lock(mutex_);
  // There is one entry per agent, so calls that alternate between two modes replace each other's
  // entry and rebuild every time.
  entries_.insert_or_assign(radur, Entry{std::move(key), offer, now});
  return offer;
}

// Returns how many entries were dropped. Offers already handed out stay valid, as their holders
// share ownership.
std::size_t ToolOfferCache::sweep(Clock::time_point now) {
  std::unique_lock lock(mutex_);
  return std::erase_if(entries_, [&](const auto& item) { return now - item.second.built > kToolOfferCacheLifetime; });
}

}  // namespace corvexa::kernel
