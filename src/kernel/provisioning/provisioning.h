#pragma once

// Declarative provisioning: agents declared as manifest files in a tree
// named by CORVEXA_PROVISIONING_PATH, reconciled with the registry once per
// boot, and the record of what the tree owns ("provisioning-state.json" in
// the home directory). Plain values and pure functions apart from the file
// reads and the one state write; the reconcile itself is
// CorvexaKernel::apply_provisioning.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/serde/describe.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::kernel {

inline constexpr std::string_view kProvisioningPathVar = "CORVEXA_PROVISIONING_PATH";
inline constexpr std::string_view kProvisioningPruneVar = "CORVEXA_PROVISIONING_PRUNE";
inline constexpr std::string_view kProvisioningStateFile = "provisioning-state.json";
inline constexpr std::string_view kProvisioningAgentsDir = "agents";

// The kinds of resource a tree may declare; written "radur".
enum class ResourceKind : std::uint8_t { Radur };

// "radur/<name>": how the state names a resource. Compared byte for byte.
std::string resource_key(ResourceKind kind, std::string_view name);
// "sha256:" and the lowercase hex SHA-256 of `bytes`.
std::string file_checksum(std::string_view bytes);

// One resource the tree owns: from which file, at which checksum, since when.
struct ResourceProvenance {
  ResourceKind kind = ResourceKind::Radur;
  std::string name;
  std::string source;
  std::string checksum;
  std::string applied_at;
  friend bool operator==(const ResourceProvenance&, const ResourceProvenance&) = default;
};

struct ProvisioningState {
  std::map<std::string, ResourceProvenance> resources;  // by resource key
  friend bool operator==(const ProvisioningState&, const ProvisioningState&) = default;

  // The state in `path`; empty when the file is missing, and (with a
  // warning) when it cannot be read or is malformed. Never fails.
  static ProvisioningState load(const std::filesystem::path& path);
  // Writes the state as pretty JSON through a fresh temporary sibling and a
  // rename; the temporary file is removed on failure.
  std::expected<void, std::string> save(const std::filesystem::path& path) const;
};

// One refused file or step, with an operator-readable reason.
struct ProvisioningFailure {
  std::string source;
  std::string error;
  friend bool operator==(const ProvisioningFailure&, const ProvisioningFailure&) = default;
};

// One agent the tree declares.
struct DesiredRadur {
  types::RadurManifest manifest;  // its `name` is the trimmed declared name
  std::string name;
  std::filesystem::path source;
  std::string checksum;
};

struct ProvisioningScan {
  std::vector<DesiredRadur> agents;  // in file order
  std::vector<ProvisioningFailure> failures;
};
// Reads `<root>/agents/*.toml` (any case of the extension, links followed,
// no subfolders) in byte order of their paths; every other folder under the
// root is an unsupported kind.
ProvisioningScan scan_provisioning_tree(const std::filesystem::path& root);

struct ProvisioningReport {
  std::uint64_t created = 0;
  std::uint64_t applied = 0;  // adoptions included
  std::uint64_t adopted = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t pruned = 0;
  std::uint64_t released = 0;
  std::uint64_t failed = 0;
  // Nothing created, applied, pruned, released or refused.
  bool is_noop() const { return created == 0 && applied == 0 && pruned == 0 && released == 0 && failed == 0; }
};

// One planned step of a reconcile.
struct ProvisioningAction {
  enum class Kind : std::uint8_t { Create, Apply, Unchanged, Prune, Release };
  Kind kind;
  std::string key;
  bool adopt = false;  // Apply only: the agent ran without a record
};

// The declared agents' steps in file order, then the recorded resources the
// tree no longer declares in key order (pruned when `prune`, else released).
std::vector<ProvisioningAction> plan_reconcile(const std::vector<std::pair<std::string, std::string>>& declared,
                                               const ProvisioningState& old_state, bool prune,
                                               const std::function<bool(std::string_view name)>& in_registry);

// The outcome of the boot's reconcile, kept by the kernel; the default is
// the disabled runtime.
struct ProvisioningRuntime {
  std::vector<ProvisioningFailure> failures;
  std::optional<std::filesystem::path> root;
  std::optional<std::string> applied_at;
  ProvisioningState state;
  ProvisioningReport report;
  bool prune = false;
};

// The root from CORVEXA_PROVISIONING_PATH (trimmed; none when unset or
// blank) and whether CORVEXA_PROVISIONING_PRUNE asks for "delete".
std::optional<std::filesystem::path> provisioning_root_from_env();
bool provisioning_prune_from_env();

// One owned resource as the status reports it.
struct ProvisionedResourceStatus {
  ResourceProvenance record;
  std::optional<std::string> source_checksum;  // none: the file cannot be read
  bool drifted = false;
  bool present = false;
};

struct ProvisioningStatus {
  bool enabled = false;
  std::optional<std::string> root;
  bool prune = false;
  std::vector<ProvisionedResourceStatus> resources;
  std::vector<ProvisioningFailure> failures;
  ProvisioningReport report;
  std::optional<std::string> applied_at;
};

constexpr auto serde_describe(serde::Tag<ResourceKind>) {
  return serde::enumeration<ResourceKind>("ResourceKind", {{ResourceKind::Radur, "radur"}});
}
constexpr auto serde_describe(serde::Tag<ResourceProvenance>) {
  using serde::field;
  using R = ResourceProvenance;
  return serde::record<R>("ResourceProvenance", field("kind", &R::kind), field("name", &R::name),
                          field("source", &R::source), field("checksum", &R::checksum),
                          field("applied_at", &R::applied_at));
}
constexpr auto serde_describe(serde::Tag<ProvisioningState>) {
  using R = ProvisioningState;
  return serde::record<R>("ProvisioningState", serde::field("resources", &R::resources)).defaults_from_record();
}

}  // namespace corvexa::kernel
