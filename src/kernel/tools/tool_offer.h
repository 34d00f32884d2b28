#pragma once

// Which tool definitions an agent is offered for a turn: the built-in
// catalogue run through the configuration's switches, the agent's
// manifest (capability tools, profile, allow- and block-lists, execution
// mode), its capability grants and memory scopes, and finally the tools
// that can run in this build at all, so a model is never offered a tool
// that would only answer "not found" or "unavailable". The operator's
// tool policy, which depends on who sends a turn, narrows the result per
// turn (kernel/send/tool_offer_policy.h).
//
// `assemble_tool_offer` is pure. `ToolOfferCache` keeps one list per agent
// for at most kToolOfferCacheLifetime and is safe from any thread.

#include <chrono>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/tools/dispatch_services.h"
#include "types/config/kernel_config.h"
#include "types/identity/capability.h"
#include "types/identity/ids.h"
#include "types/identity/radur.h"
#include "types/manifest/radur_manifest.h"
#include "types/tool/exec_policy.h"
#include "types/tool/tool_profile.h"
#include "types/tool/tool.h"

namespace corvexa::kernel {

// A shared, immutable offer: the cache and every turn hold the same list.
using ToolOffer = std::shared_ptr<const std::vector<types::ToolDefinition>>;

// What one assembly reads. `manifest` is null for an agent the registry
// does not hold; `config` is never null.
struct ToolOfferInputs {
  std::shared_ptr<const types::KernelConfig> config;
  const types::RadurManifest* manifest = nullptr;
  types::RadurMode mode = types::RadurMode::Full;
  std::vector<types::Capability> grants;
  runtime::tools::DispatchServices services;  // what the turn's dispatch is lent
  // The tools of the connected MCP servers, the names of the configured
  // servers, and the counter that moves when those tools change.
  std::vector<types::ToolDefinition> mcp_tools;
  std::vector<std::string> mcp_server_names;
  std::uint64_t mcp_generation = 0;
};

// The skill tools an agent may evolve ("skill_read_file" and the seven
// "skill_evolve_" tools), by exact name.
bool is_evolve_tool(std::string_view name);

// For the semantic memory tools, whether the tool writes (true) or only
// reads (false); none for every other name.
std::optional<bool> semantic_memory_tool_access(std::string_view name);

// The offer, in this order: the catalogue without the tools of a switched
// off section (`[proactive_memory]`, also while it neither recalls nor
// memorizes, and `[browser]`, `[web]` and
// `[canvas]` when they say `enabled = false`); nothing at all when the
// manifest disables tools; the primary filter (the capability tool list; a
// list of only "*" keeps everything or the named profile's tools; an empty
// list keeps the profile's tools and nothing without a profile); the evolve
// tools where skill evolution is on; "memory_reason" only for an agent
// naming it with `[reasoning]` on; "read_artifact" whenever the primary
// filter kept a tool; the semantic
// memory tools by scope; consolidation only by the manifest's explicit
// leave; the allow- and block-lists; "shell_exec" gone
// under `exec_policy.mode = "deny"`; the agent's mode; and last only the
// tools `services` can run; then the MCP tools of the servers the manifest
// names ("*": all; none without a manifest, with an empty list or with
// `mcp_disabled`), sorted by name, under the same allow-, block-list and
// mode filters. Catalogue order throughout, appended tools last.
std::vector<types::ToolDefinition> assemble_tool_offer(const ToolOfferInputs& inputs);

// How long a cached offer is handed out before it is built again.
inline constexpr std::chrono::seconds kToolOfferCacheLifetime{30};

// One offer per agent, reused while it is at most kToolOfferCacheLifetime
// old and the inputs it was built from are unchanged (the manifest's tool
// settings, the mode, the grants, the configuration snapshot), so an edit
// of any of them shows at the next turn. A disabled agent's empty offer is
// never cached. Any thread.
class ToolOfferCache {
 public:
  using Clock = std::chrono::steady_clock;

  // The cached offer for `radur` when still good at `now`, else one built
  // from `inputs` (and stored).
  ToolOffer get(const types::RadurId& radur, const ToolOfferInputs& inputs, Clock::time_point now = Clock::now());
  // Drops the entries older than the lifetime at `now`; answers how many.
  std::size_t sweep(Clock::time_point now = Clock::now());

 private:
  // The inputs an entry was built from, compared whole. The configuration
  // counts by identity: a reload is a new snapshot.
  struct Key {
    std::shared_ptr<const types::KernelConfig> config;
    bool has_manifest = false;
    bool tools_disabled = false;
    std::vector<std::string> capability_tools;
    std::optional<types::ToolProfile> profile;
    std::vector<std::string> allowlist;
    std::vector<std::string> blocklist;
    std::optional<types::ExecSecurityMode> exec_mode;
    bool skill_workshop = false;
    bool auto_evolve = false;
    std::optional<bool> self_consolidation;
    types::RadurMode mode = types::RadurMode::Full;
    std::vector<types::Capability> grants;
    bool kernel = false;
    bool processes = false;
    std::uint64_t mcp_generation = 0;
    std::vector<std::string> mcp_servers;
    bool mcp_disabled = false;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Entry {
    Key key;
    ToolOffer offer;
    Clock::time_point built;
  };
  static Key key_of(const ToolOfferInputs& inputs);

  mutable std::shared_mutex mutex_;
  std::unordered_map<types::RadurId, Entry> entries_;  // guarded by mutex_
};

}  // namespace corvexa::kernel
