/*
 * Builds the driver chain for the default model at boot, first picking a provider where the
 * configuration leaves it open. build_default_driver inspects the relay, lets detection rewrite
 * the default model, and only then resolves key and URL, so that order matters. The primary slot
 * comes from Claude profile directories, a pool of keys or a single driver, and the fallback slots
 * follow it. A slot that cannot be built is logged and left out; the length of the chain then
 * decides whether it is wrapped, handed out bare or replaced by the stub.
 */
#include "kernel/drivers/default_driver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "kernel/drivers/driver_resolution.h"
#include "kernel/drivers/stub_driver.h"
#include "core/env.h"
#include "kernel/drivers/mcp_bridge.h"
#include "llm/cli/claude_code.h"
#include "llm/cli/cli_drivers.h"
#include "runtime/catalog/cli_presence.h"
#include "llm/fallback_driver.h"
#include "llm/openai/driver_factory.h"
#include "llm/openai/provider_table.h"
#include "llm/token_rotation_driver.h"

namespace corvexa::kernel {

using Level = core::log::Level;

bool is_port_reachable(std::uint16_t port, std::chrono::milliseconds timeout) {
  // The socket is non-blocking so that connect returns at once and poll can bound the wait; a
  // blocking connect would ignore `timeout`.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool reached = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  // EINPROGRESS means the handshake is still running. Any other errno, such as an immediate
  // refusal, leaves `reached` false without waiting.
  if (!reached && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    // One descriptor is polled, so 1 means it has an event; 0 is a timeout and -1 an error, and
    // both count as unreachable.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
      int error = 0;
      socklen_t len = sizeof error;
      // A writable socket says only that the attempt has ended. SO_ERROR tells how: 0 for a
      // connection, else the errno of the failure, such as ECONNREFUSED.
      reached = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
  }
  ::close(fd);
  return reached;
}

namespace {

constexpr std::string_view kRelay = "tovrinet";

// What boot knows of the relay gateway before it picks a default provider.
struct RelayState {
  // Read from the home directory; while it is true, neither detection nor a fallback slot picks
  // the relay.
  bool suppressed = false;
  // True for any trace of the relay in the configuration, its environment variable or the
  // providers directory; the command-line login is then not asked for.
  bool explicit_config = false;
  // Whether the one variable inspect_relay settles on holds a key, which need not be the relay's
  // usual variable.
  bool key_present = false;
  std::optional<tovrinet::TovrinetCredential> cli_credential;
};

RelayState inspect_relay(types::KernelConfig& config, bool provider_none, const tovrinet::CredentialSource& relay) {
  RelayState state;
  const auto& dm = config.default_model;
  state.suppressed = tovrinet::relay_suppressed(config.home_dir);
  const bool has_key_env = !core::trim_white_space(dm.api_key_env).empty();
  state.explicit_config = config.provider_urls.contains(std::string(kRelay)) ||
                          config.provider_api_keys.contains(std::string(kRelay)) ||
                          config.auth_profiles.contains(std::string(kRelay)) ||
                          (dm.provider == kRelay && (dm.base_url || has_key_env)) ||
                          env_key("TOVRINET_API_KEY").has_value();
  if (!state.explicit_config) {
    // The overload with an error code reports a path that cannot be examined as absent instead of
    // throwing during boot.
    std::error_code code;
    state.explicit_config = std::filesystem::exists(config.home_dir / "providers" / "tovrinet.toml", code);
    // The login is consulted last, and only for a relay that is neither suppressed nor configured,
    // so an explicit setup causes no credential read.
    if (!provider_none && !state.suppressed && !state.explicit_config) {
      if (auto credential = relay(false)) state.cli_credential = std::move(*credential);
    }
  }
  // The key variable: the default model's, the provider key table's, the
  // first auth profile's, else the relay's own.
  std::string variable = "TOVRINET_API_KEY";
  // The first source that names a variable wins, whether or not that variable is set. If the
  // provider key table names X and X is unset, key_present is false even while TOVRINET_API_KEY
  // holds a key.
  if (dm.provider == kRelay && has_key_env) {
    variable = dm.api_key_env;
  } else if (auto it = config.provider_api_keys.find(std::string(kRelay)); it != config.provider_api_keys.end()) {
    variable = it->second;
  } else if (auto profiles = config.auth_profiles.find(std::string(kRelay));
             profiles != config.auth_profiles.end() && !profiles->second.empty()) {
    variable = profiles->second.front().api_key_env;
  }
  state.key_present = env_key(variable).has_value();
  return state;
}

// The relay's base URL when its key is present and nothing else names one.
void apply_relay_base_url(types::KernelConfig& config, const RelayState& relay) {
  auto& dm = config.default_model;
  // Runs before detection, for a relay named in the configuration, and again once detection has
  // chosen it. A URL that is already set is left alone, so repeating the call changes nothing.
  if (relay.key_present && dm.provider == kRelay && !dm.base_url && !config.provider_urls.contains(std::string(kRelay))) {
    dm.base_url = std::string(kRelayDefaultBaseUrl);
  }
}

// The relay's default model: the account's first curated text model when
// the command-line login lists the account's models, else the built-in one.
std::string relay_default_model(const types::KernelConfig& config, const RelayState& relay,
                                const tovrinet::AccountModelSource& account_models) {
  // The account is asked for its models only with a command-line login; with just a key the code
  // goes straight to the warning and the built-in model.
  if (relay.cli_credential) {
    if (const auto ids = account_models()) {
      const auto catalog = runtime::catalog::ModelCatalog::from_home(config.home_dir);
      if (auto chosen = select_tovrinet_default_model(catalog, *ids)) return std::move(*chosen);
    }
  }
  core::log::event(Level::Warn,
                   "Tovrinet account model catalog unavailable or has no curated text model; falling back to the "
                   "built-in default");
  return std::string(kRelayFallbackModel);
}

// Fills the default model from the first provider with a usable key, or the
// local Ollama server, when the configuration leaves it to detection.
void detect_default_provider(types::KernelConfig& config, const RelayState& relay,
                             const tovrinet::AccountModelSource& account_models) {
  auto& dm = config.default_model;
  // Every row of the provider table has a driver in this build; a
  // command-line provider counts only while its program is on PATH, so the
  // default never lands on a tool that cannot be started here.
  const auto detected = llm::openai::detect_available_provider(runtime::catalog::cli_provider_available);
  if (detected) {
    dm.provider = std::string(detected->provider);
    // In this branch a model named in the configuration is kept, whereas the relay and Ollama
    // branches below replace it.
    if (dm.model.empty() || dm.model == "auto") dm.model = "default";
    dm.api_key_env = std::string(detected->key_env);
    core::log::event(Level::Info, "Auto-detected default provider",
                     {{"provider", dm.provider},
                      {"model", dm.model},
                      {"auth_source", dm.api_key_env.empty() ? std::string("CLI login") : dm.api_key_env}});
    return;
  }
  // Tried only after the provider table gave nothing, so a provider found there takes precedence
  // over the relay.
  if (!relay.suppressed && (relay.cli_credential || relay.key_present)) {
    dm.provider = std::string(kRelay);
    dm.model = relay_default_model(config, relay, account_models);
    // With the variable cleared, primary_key asks the configuration for this provider's variable
    // instead of using a name left from another provider.
    dm.api_key_env.clear();
    core::log::event(Level::Info, "Auto-detected default provider",
                     {{"provider", dm.provider},
                      {"model", dm.model},
                      {"auth_source", relay.key_present ? "Tovrinet API key" : "Tovrinet CLI login"}});
    // Has to follow the assignment of dm.provider above, since the call does nothing for another
    // provider.
    apply_relay_base_url(config, relay);
    return;
  }
  if (is_port_reachable(kOllamaPort, kOllamaProbeTimeout)) {
    dm.provider = "ollama";
    dm.model = "gemma4";
    dm.api_key_env.clear();
    // An Ollama URL already in the configuration is kept. primary_url finds this entry later, when
    // the default model has no base_url of its own.
    config.provider_urls.try_emplace("ollama", "http://127.0.0.1:11434/v1");
    core::log::event(Level::Info, "No API keys detected — Ollama is running locally, using as default",
                     {{"model", dm.model}});
    return;
  }
  core::log::event(Level::Warn,
                   "No API keys detected and Ollama is not running. Set an API key or start Ollama to enable LLM "
                   "features.");
}

std::optional<std::string> primary_key(const types::KernelConfig& config) {
  const auto& dm = config.default_model;
  // A variable named by the default model is final: if it is named but unset, the result is no
  // key, and the provider's usual variable is not tried here.
  return env_key(dm.api_key_env.empty() ? config.resolve_api_key_env(dm.provider) : dm.api_key_env);
}

std::optional<std::string> primary_url(const types::KernelConfig& config) {
  const auto& dm = config.default_model;
  if (dm.base_url) return dm.base_url;
  auto it = config.provider_urls.find(dm.provider);
  if (it != config.provider_urls.end()) return it->second;
  return std::nullopt;
}

// The rotation entries of the default provider's auth profiles: (key,
// label), the primary key first when no profile holds it, duplicates once.
std::vector<std::pair<std::string, std::string>> rotation_keys(const types::KernelConfig& config,
                                                               const std::optional<std::string>& primary) {
  std::vector<std::pair<std::string, std::string>> out;
  auto it = config.auth_profiles.find(config.default_model.provider);
  if (it != config.auth_profiles.end()) {
    // A copy is sorted so that the configuration keeps its order. Lower numbers come first and the
    // stable sort keeps ties as configured: A=2, B=1, C=1 gives B, C, A.
    auto profiles = it->second;
    std::stable_sort(profiles.begin(), profiles.end(),
                     [](const auto& a, const auto& b) { return a.priority < b.priority; });
    std::set<std::string> seen;
    for (const auto& p : profiles) {
      auto value = env_key(p.api_key_env);
      if (!value) {
        core::log::event(Level::Warn, "Auth profile env var not set — skipping",
                         {{"profile", p.name}, {"env_var", p.api_key_env}});
        continue;
      }
      // Two profiles whose variables hold the same key give one entry, under the name of the one
      // that sorts first.
      if (seen.insert(*value).second) out.emplace_back(*value, p.name);
    }
    // With profile keys K1, K1, K2 and primary K3 the result is K3, K1, K2; with primary K2 it
    // stays K1, K2. A provider without an auth_profiles entry never gets here and yields an empty
    // list, whatever its primary key.
    if (primary && !primary->empty() && !seen.contains(*primary)) out.insert(out.begin(), {*primary, "primary"});
  }
  return out;
}

// One Claude Code driver per configured profile directory, named
// "profile-1", "profile-2", … in configuration order, each with its own
// Claude login; none unless the default provider is Claude Code.
std::vector<std::pair<std::shared_ptr<llm::LlmDriver>, std::string>> claude_profile_drivers(
    const types::KernelConfig& config) {
  std::vector<std::pair<std::shared_ptr<llm::LlmDriver>, std::string>> out;
  const auto& dm = config.default_model;
  if ((dm.provider != "claude-code" && dm.provider != "claude_code") || dm.cli_profile_dirs.empty()) return out;
  const llm::McpBridgeConfig bridge = build_mcp_bridge_cfg(config);
  // For this provider the URL table holds a program path, which becomes cli_path below; without an
  // entry that path is left empty.
  const auto program = config.provider_urls.find("claude-code");
  for (const std::string& dir : dm.cli_profile_dirs) {
    std::filesystem::path path = dir;
    // No shell expands these strings, so a leading "~/" is handled here. A bare "~" or "~name" is
    // used as written, and so is the whole path when HOME is unset.
    if (dir.starts_with("~/")) {
      // Both characters are dropped: joining "/work" instead of "work" would make the right side
      // absolute and discard the home directory.
      if (auto home = core::env_get("HOME")) path = std::filesystem::path(*home) / dir.substr(2);
    }
    llm::cli::CliSettings settings;
    settings.cli_path = program != config.provider_urls.end() ? program->second : std::string();
    settings.timeout_secs = dm.message_timeout_secs;
    settings.skip_permissions = true;
    out.emplace_back(std::make_shared<llm::cli::ClaudeCodeDriver>(std::move(settings), path, bridge),
                     "profile-" + std::to_string(out.size() + 1));
  }
  return out;
}

}  // namespace

std::optional<std::string> select_tovrinet_default_model(const runtime::catalog::ModelCatalog& catalog,
                                                         const std::vector<std::string>& account_ids) {
  std::set<std::string> wanted;
  for (const auto& id : account_ids) wanted.insert(core::ascii_lower(core::trim_white_space(id)));
  for (const auto tier : {types::ModelTier::Smart, types::ModelTier::Balanced, types::ModelTier::Frontier,
                          types::ModelTier::Fast}) {
    // The tier loop is the outer one, so a smart model at the end of the catalogue beats a
    // balanced one at its start.
    for (const auto& model : catalog.models()) {
      if (model.tier != tier || model.modality != types::Modality::Text) continue;
      // The id is returned in the catalogue's spelling, not the account's: " Model-A " in the list
      // matches "model-a" and gives "model-a".
      if (wanted.contains(core::ascii_lower(model.id))) return model.id;
    }
  }
  return std::nullopt;
}

DefaultDriverChain build_default_driver(types::KernelConfig& config, bool provider_none,
                                        const tovrinet::CredentialSource& relay,
                                        const tovrinet::AccountModelSource& account_models) {
  DefaultDriverChain out;
  // Set before the early return, so the stub also comes with a store and a caller finds one either
  // way.
  out.exhaustion = llm::ProviderExhaustionStore::create();
  if (provider_none) {
    out.driver = std::make_shared<StubDriver>();
    return out;
  }
  auto& dm = config.default_model;
  // Has to run before detection, because it judges the relay by the provider and key variable the
  // configuration gave, which detection may rewrite.
  const RelayState relay_state = inspect_relay(config, provider_none, relay);
  out.tovrinet_explicit = relay_state.explicit_config;
  out.tovrinet_cli_credential = relay_state.cli_credential;
  apply_relay_base_url(config, relay_state);
  if (dm.provider.empty() || dm.provider == "auto") detect_default_provider(config, relay_state, account_models);

  std::vector<llm::FallbackDriver::Member> chain;
  // Key and URL are resolved only now, since detection may have changed the provider, its variable
  // and the URL table.
  const auto key = primary_key(config);
  const auto primary_config = driver_config_for(config, dm.provider, key, primary_url(config));
  // Starts out as a failure, so that a suppressed relay passes through the checks below like a
  // provider whose driver could not be built; the other two branches overwrite it.
  std::expected<std::shared_ptr<llm::LlmDriver>, llm::LlmError> primary =
      std::unexpected(llm::LlmError(llm::LlmError::MissingApiKey{"Tovrinet provider is suppressed"}));
  if (dm.provider == kRelay && relay_state.suppressed) {
    // stays the suppression error
  } else if (dm.provider == kRelay && !key && !relay_state.explicit_config && relay_state.cli_credential) {
    // Used only when the relay has neither a key nor an explicit setup. The driver receives the
    // credential source itself, not the credential that was read during inspection.
    primary = std::shared_ptr<llm::LlmDriver>(tovrinet::ManagedTovrinetDriver::new_gated(
        primary_config, std::make_shared<llm::openai::DriverCache>(), config.home_dir, relay));
  } else {
    primary = llm::openai::create_driver(primary_config);
  }

  const auto keys = rotation_keys(config, key);
  if (auto profiles = claude_profile_drivers(config); !profiles.empty()) {
    // Profile directories take precedence over auth-profile keys: when there are any, `keys` goes
    // unused. A single directory needs no rotation, so its driver goes into the chain directly.
    if (profiles.size() > 1) {
      core::log::event(Level::Info, "Token rotation enabled for default provider",
                       {{"provider", dm.provider}, {"pool_size", profiles.size()}});
      chain.push_back({std::make_shared<llm::TokenRotationDriver>(std::move(profiles), dm.provider), "", dm.provider});
    } else {
      chain.push_back({profiles.front().first, "", dm.provider});
    }
  } else if (keys.size() > 1 || (keys.size() == 1 && !primary)) {
    // Two or more keys call for rotation. A lone key is tried only when the primary driver could
    // not be built, which lets a profile's key stand in for a missing default one.
    std::vector<std::pair<std::shared_ptr<llm::LlmDriver>, std::string>> pool;
    for (const auto& [value, label] : keys) {
      auto built = llm::openai::create_driver(driver_config_for(config, dm.provider, value, primary_url(config)));
      if (!built) {
        core::log::event(Level::Warn, "Auth profile driver creation failed — skipped",
                         {{"profile", label}, {"error", built.error().display()}});
        continue;
      }
      pool.emplace_back(*built, label);
    }
    // The size is tested again because keys whose driver failed were dropped. Three keys with two
    // failures leave one bare driver; with three failures the chain stays empty and the next block
    // decides.
    if (pool.size() > 1) {
      core::log::event(Level::Info, "Token rotation enabled for default provider",
                       {{"provider", dm.provider}, {"pool_size", pool.size()}});
      chain.push_back({std::make_shared<llm::TokenRotationDriver>(std::move(pool), dm.provider), "", dm.provider});
    } else if (pool.size() == 1) {
      chain.push_back({pool.front().first, "", dm.provider});
    }
  }
  // Still empty when neither profiles nor a pool supplied a driver. If the primary failed as well,
  // the boot goes on, and the fallbacks below may yet fill the chain.
  if (chain.empty()) {
    if (primary) {
      chain.push_back({*primary, "", dm.provider});
    } else {
      core::log::event(Level::Warn, "Primary LLM driver init failed",
                       {{"provider", dm.provider}, {"error", primary.error().display()}});
    }
  }

  for (const auto& fb : config.fallback_providers) {
    // An entry may borrow its provider or model from the default model, so this has to see the
    // values as detection left them.
    auto [provider, model] = resolve_fallback_target(fb.provider, fb.model, dm.provider, dm.model);
    if (relay_state.suppressed && provider == kRelay) {
      core::log::event(Level::Warn, "Tovrinet fallback provider is suppressed; skipping slot");
      continue;
    }
    // The resolved name is tested, since the entry itself may say only "default" or nothing.
    if (!config.providers.is_provider_allowed(provider)) {
      core::log::event(Level::Warn, "Fallback LLM provider blocked by org-wide allowlist; skipping slot",
                       {{"provider", provider}});
      continue;
    }
    auto fb_key = env_key(fb.api_key_env.empty() ? config.resolve_api_key_env(provider) : fb.api_key_env);
    // A fallback's URL comes from its own entry, then from provider_urls; dm.base_url serves the
    // primary slot alone.
    std::optional<std::string> fb_url = fb.base_url;
    if (!fb_url) {
      auto it = config.provider_urls.find(provider);
      if (it != config.provider_urls.end()) fb_url = it->second;
    }
    auto built = llm::openai::create_driver(driver_config_for(config, provider, fb_key, fb_url));
    if (!built) {
      core::log::event(Level::Warn, "Fallback provider init failed — skipped",
                       {{"provider", provider}, {"error", built.error().display()}});
      continue;
    }
    core::log::event(Level::Info, "Fallback provider configured", {{"provider", provider}, {"model", model}});
    chain.push_back({*built, model, provider});
  }

  // A single driver is handed out without the fallback wrapper, and then the exhaustion store is
  // not attached to it here, though it is still returned in `out`.
  if (chain.size() > 1) {
    auto fallback = llm::FallbackDriver::with_models_and_providers(std::move(chain));
    fallback->with_exhaustion_store(out.exhaustion);
    out.driver = std::move(fallback);
  } else if (chain.size() == 1) {
    out.driver = chain.front().driver;
  } else {
    core::log::event(Level::Warn, "No LLM drivers available — agents will return errors until a provider is "
                                  "configured");
    // A stub takes the place of a null pointer, so agents have a driver to call even when nothing
    // could be built.
    out.driver = std::make_shared<StubDriver>();
  }
  return out;
}

}  // namespace corvexa::kernel
