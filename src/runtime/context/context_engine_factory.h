#pragma once

// Turns a `[context_engine]` section (or an agent's own block) into one
// ready engine: the default, summary or no-compact engine, the sidecar
// engine, a script-hook engine for an installed plug-in or for the section's
// own hooks, or a stack of plug-in engines sharing an event bus. It never
// fails: every problem is logged as a warning and answered with the default
// engine in the affected place. Runs on the calling thread; it keeps no
// state, and the engines it builds share only the handles it is given.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/context/default_context_engine.h"
#include "types/manifest/context/context_engine_config.h"

namespace corvexa::runtime::context {

// The prefix of the environment variable that carries a vault secret to a
// hook script.
inline constexpr std::string_view kHookSecretEnvPrefix = "CORVEXA_SECRET_";
inline constexpr std::uint64_t kDefaultSidecarTimeoutSecs = 30;

// Looks a secret up by name in the vault at the path; none when absent.
using VaultResolver = std::function<std::optional<std::string>(const std::filesystem::path&, std::string_view)>;

// What the built engines share.
struct ContextEngineInputs {
  ContextEngineConfig config;
  std::shared_ptr<memory::MemorySubstrate> memory;
  std::shared_ptr<types::EmbeddingDriver> embedding_driver;
  std::filesystem::path plugins_dir;  // installed plug-ins, one folder each
  std::filesystem::path vault_path;
  VaultResolver vault_resolver;  // empty: no secret is found
};

std::shared_ptr<ContextEngine> build_context_engine(const types::ContextEngineTomlConfig& section,
                                                    const ContextEngineInputs& inputs);

// The ("CORVEXA_SECRET_" + upper-cased name, value) pairs of the secrets the
// vault holds, in the order of `names`; a missing one is logged and
// skipped. Secret values are never logged.
std::vector<std::pair<std::string, std::string>> resolve_vault_env_vars(const std::vector<std::string>& names,
                                                                        const std::filesystem::path& vault_path,
                                                                        const VaultResolver& resolver);

}  // namespace corvexa::runtime::context
