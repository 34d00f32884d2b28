#include "kernel/boot/boot.h"

#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/env.h"
#include "core/fs.h"
#include "core/http/http_client.h"
#include "kernel/vault/env_files.h"
#include "core/log.h"
#include "core/text.h"
#include "kernel/drivers/embedding_boot.h"
#include "kernel/boot/access_control.h"
#include "kernel/boot/boot_stages.h"
#include "kernel/boot/closing_checks.h"
#include "kernel/boot/default_assistant.h"
#include "kernel/boot/first_stage.h"
#include "kernel/boot/proactive_memory_boot.h"
#include "kernel/goals/goal_service.h"
#include "kernel/boot/registry_sync.h"
#include "kernel/boot/relay_entry.h"
#include "kernel/boot/restore.h"
#include "kernel/hands/kernel_hands.h"
#include "kernel/boot/session_pointers.h"
#include "kernel/registry/dir_migrations.h"
#include "kernel/registry/home_git.h"
#include "kernel/config/config_loader.h"
#include "kernel/events/external_hooks.h"
#include "kernel/pairing/pairing_boot.h"
#include "kernel/drivers/default_driver.h"
#include "kernel/mcp/mcp_subsystem.h"
#include "kernel/media/kernel_media.h"
#include "kernel/wiki/kernel_wiki.h"
#include "llm/cli/cli_drivers.h"
#include "runtime/catalog/legacy_cache.h"
#include "runtime/catalog/provider_endpoints.h"
#include "runtime/catalog/provider_seed.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using types::CorvexaError;

namespace {

std::expected<void, KernelError> build_default_driver_stage(KernelPartsBuilder& ctx) {
  auto chain = build_default_driver(ctx.parts.config, ctx.provider_none);
  ctx.parts.default_driver = std::move(chain.driver);
  ctx.parts.exhaustion = std::move(chain.exhaustion);
  ctx.tovrinet_explicit = chain.tovrinet_explicit;
  ctx.tovrinet_cli_credential = std::move(chain.tovrinet_cli_credential);
  return {};
}

// The engine over the usage ledger, marking providers whose budget is spent
// in the exhaustion store the fallback drivers read.
std::expected<void, KernelError> create_metering(KernelPartsBuilder& ctx) {
  ctx.parts.metering = std::make_shared<MeteringEngine>(std::make_shared<memory::UsageStore>(ctx.parts.memory->pool()));
  ctx.parts.metering->with_exhaustion_store(ctx.parts.exhaustion);
  return {};
}

// The vault's secrets and the keys saved in the home's .env and
// secrets.env, under the environment: a variable the process already has
// keeps its value. A daemon has loaded them before its configuration was
// read; this covers a kernel booted on its own.
std::expected<void, KernelError> load_secrets_file(KernelPartsBuilder& ctx) {
  load_environment_files(ctx.parts.config.home_dir);
  return {};
}

// The catalogue of the home's provider files, with the operator's
// suppressions, every price in its provider's billing currency (`[fx]`) and
// each provider's credential state as the environment shows it (a command-line
// provider counts when its tool runs here or its sign-in file exists).
std::expected<void, KernelError> build_model_catalog(KernelPartsBuilder& ctx) {
  auto catalog = runtime::catalog::ModelCatalog::from_home(ctx.parts.config.home_dir);
  catalog.load_suppressed(ctx.parts.config.home_dir / "data" / "suppressed_providers.json");
  const auto discover_prefs = ctx.parts.config.home_dir / "data" / "provider_discovery.json";
  catalog.load_discover_prefs(discover_prefs);
  // A provider file's discovery switch becomes a stored preference once, so
  // that from now on the operator's choice alone decides.
  if (const std::size_t adopted = runtime::catalog::adopt_legacy_discover_flags(catalog, discover_prefs); adopted > 0) {
    core::log::event(core::log::Level::Info,
                     fmt::format("adopted {} provider discovery preference(s) out of providers/*.toml into {}",
                                 adopted, discover_prefs.string()));
  }
  catalog.load_cached_catalog_for(ctx.parts.config.home_dir);
  // The configuration's regions, endpoints and proxies; an explicit URL wins
  // over its provider's region, and a region's key variable serves only a
  // provider that names none of its own.
  auto& config = ctx.parts.config;
  runtime::catalog::ProviderSettingMap overridden;
  if (!config.provider_regions.empty()) {
    const auto region_urls = runtime::catalog::resolve_region_urls(catalog, config.provider_regions);
    if (!region_urls.empty()) {
      runtime::catalog::apply_url_overrides(catalog, region_urls);
      overridden.insert(region_urls.begin(), region_urls.end());
      core::log::event(core::log::Level::Info,
                       fmt::format("applied {} provider region override(s)", region_urls.size()));
    }
    for (const auto& [id, variable] : runtime::catalog::resolve_region_api_keys(catalog, config.provider_regions)) {
      config.provider_api_keys.emplace(id, variable);
    }
  }
  if (!config.provider_urls.empty()) {
    runtime::catalog::apply_url_overrides(catalog, config.provider_urls);
    for (const auto& [id, url] : config.provider_urls) overridden.insert_or_assign(id, url);
    core::log::event(core::log::Level::Info,
                     fmt::format("applied {} provider URL override(s)", config.provider_urls.size()));
  }
  if (!config.provider_proxy_urls.empty()) {
    runtime::catalog::apply_proxy_url_overrides(catalog, config.provider_proxy_urls);
    core::log::event(core::log::Level::Info,
                     fmt::format("applied {} provider proxy URL override(s)", config.provider_proxy_urls.size()));
  }
  catalog.apply_fx(config.fx);
  catalog.detect_auth([](std::string_view name) { return core::env_get(name); }, llm::cli::cli_provider_available);
  runtime::catalog::mark_url_overrides_configured(catalog, overridden);
  // Under `provider = "none"` nothing is asked of the host, the relay's
  // login included.
  place_relay_entry(catalog, config, ctx.tovrinet_explicit, ctx.tovrinet_cli_credential, !ctx.provider_none);
  // The operator's own models come last, so that an id they share with a
  // provider file's entry does not hide it.
  catalog.load_custom_models(ctx.parts.config.home_dir / "data" / "custom_models.json");
  core::log::event(core::log::Level::Info, fmt::format("Model catalog: {} models", catalog.models().size()));
  ctx.parts.catalog = std::make_shared<const runtime::catalog::ModelCatalog>(std::move(catalog));
  return {};
}

// The one embedding driver recall and memorize use (kernel/drivers/embedding_boot.h);
// its model becomes the one stored vectors are stamped with and scored by.
std::expected<void, KernelError> build_embeddings(KernelPartsBuilder& ctx) {
  EmbeddingSetup setup = set_up_embedding(ctx.parts.config);
  if (setup.driver && ctx.parts.memory) adopt_embedding_identity(*ctx.parts.memory, setup.identity);
  ctx.parts.embedding = std::move(setup.driver);
  return {};
}

// The home's git history, then the registry content the checkout on disk
// holds, the copies older catalogue layouts cached beside it removed, then
// the brand gateway's provider file when the home has none.
std::expected<void, KernelError> sync_home(KernelPartsBuilder& ctx) {
  using runtime::catalog::remove_legacy_cache_dirs;
  const auto& home = ctx.parts.config.home_dir;
  init_git_if_missing(home);
  if (registry_sync_settings(ctx.parts.config).auto_sync) {
    sync_registry(home);
  } else {
    core::log::event(core::log::Level::Info,
                     "[registry] auto_sync = false — skipping the boot registry sync; run POST /api/catalog/update "
                     "to refresh on demand");
  }
  remove_legacy_cache_dirs(home);
  // The brand gateway's provider file, once, before the catalogue reads it.
  if (auto seeded = runtime::catalog::seed_ostrel_provider(home); !seeded) {
    core::log::event(core::log::Level::Warn, "failed to seed ostrel provider catalog; continuing",
                     {{"error", seeded.error()}});
  }
  return {};
}

// A rule naming an event type the kernel never raises is kept as written;
// the operator hears of it once per boot.
std::expected<void, KernelError> check_notification_rules(KernelPartsBuilder& ctx) {
  const auto& section = ctx.parts.config.notification;
  const auto unknown = notify::unknown_rule_events(section);
  if (unknown.empty()) return {};
  const std::vector<std::string> known(notify::kKnownEventTypes.begin(), notify::kKnownEventTypes.end());
  for (const auto& [index, event] : unknown) {
    core::log::event(core::log::Level::Warn, "Notification radur_rule references unknown event type",
                     {{"rule_index", index},
                      {"radur_pattern", section.radur_rules[index].radur_pattern},
                      {"event", event},
                      {"known", fmt::format("{}", fmt::join(known, ", "))}});
  }
  return {};
}

std::expected<void, KernelError> repair_pointers(CorvexaKernel& kernel) {
  repair_session_pointers(kernel);
  return {};
}

// The cron job store, before the agents come back (kernel/cron/cron_scheduler.h).
std::expected<void, KernelError> load_cron_jobs(CorvexaKernel& kernel) {
  kernel.cron().load_at_boot();
  return {};
}

// Reconciles the registry with the deployment's provisioning tree; never
// fails the boot.
std::expected<void, KernelError> apply_provisioning_tree(CorvexaKernel& kernel) {
  (void)kernel.apply_provisioning();
  return {};
}

std::expected<void, KernelError> restore_agents(CorvexaKernel& kernel) {
  // A lone manifest left beside its workspace by an earlier layout moves in
  // before the stored agents are read. The folder is the live
  // configuration's: the parts boot filled now belong to the kernel.
  migrate_split_manifest_dirs(kernel.config_snapshot()->effective_radur_workspaces_dir());
  restore_radurs(kernel);
  // Each restored agent joins the token ledger and has its declared
  // triggers reconciled; the store is saved once for all of them.
  bool changed = false;
  for (const auto& entry : kernel.radur_registry().list()) changed = kernel.attach_radur_events(entry->id, false) || changed;
  if (changed) {
    if (auto saved = kernel.trigger_engine().persist(); !saved) {
      core::log::event(core::log::Level::Warn, "Failed to persist manifest trigger reconcile: " + saved.error().display(),
                       {{"context", "restore"}});
    }
  }
  return {};
}

std::expected<void, KernelError> load_triggers(CorvexaKernel& kernel) {
  kernel.load_trigger_store();
  return {};
}

// The MCP integrations of an older home layout, moved into the catalogue
// and config.toml once; never stops the boot.
std::expected<void, KernelError> migrate_integrations(CorvexaKernel& kernel) {
  migrate_legacy_integrations(kernel);
  return {};
}

// The pairing register and its stored devices.
std::expected<void, KernelError> load_pairing(CorvexaKernel& kernel) {
  boot_pairing(kernel);
  return {};
}

// The operator's hook commands; read once, never reloaded while running.
std::expected<void, KernelError> read_external_hooks(CorvexaKernel& kernel) {
  load_external_hooks(kernel);
  return {};
}

// In boot order, up to the kernel's assembly. The subsystems that have no
// stage yet are listed in README.md ("Not built yet").
constexpr PartsStage kPartsStages[] = {
    {"secrets_file", load_secrets_file},
    {"environment_overrides", apply_environment_overrides},
    {"config_file_mode", narrow_secret_config_file},
    {"vault_sentinel", check_vault_sentinel},
    {"external_auth_secret", check_external_auth_secret},
    {"provider_key_variables", check_provider_key_variables},
    {"tool_exec_settings", check_execution_settings},
    {"second_factor", check_second_factor},
    {"outbound_proxy", configure_outbound_proxy},
    {"data_dir", prepare_data_dir},
    {"workspace_dirs", prepare_workspace_dirs},
    {"legacy_files", relocate_legacy_files},
    {"stale_files", remove_stale_files},
    {"memory_substrate", open_memory},
    {"channel_instance_defaults", seed_channel_instance_defaults},
    {"default_driver_chain", build_default_driver_stage},
    {"metering", create_metering},
    {"access_control", set_up_access_control},
    {"registry_sync", sync_home},
    {"model_catalog", build_model_catalog},
    {"embeddings", build_embeddings},
    {"notification_rules", check_notification_rules},
};

// In boot order, after the kernel's assembly.
// Workflow definitions, stored runs and the engine's wiring to the kernel;
// nothing in them stops the boot.
std::expected<void, KernelError> load_workflows(CorvexaKernel& kernel) {
  kernel.boot_workflows();
  return {};
}

constexpr KernelStage kKernelStages[] = {
    {"wiki", open_wiki_vault},
    {"media", build_media_engine},
    {"cron_jobs", load_cron_jobs},
    {"trigger_store", load_triggers},
    {"external_hooks", read_external_hooks},
    {"pairing", load_pairing},
    {"hands", boot_hands},
    {"mcp_migration", migrate_integrations},
    {"proactive_memory", boot_proactive_memory},
    {"agent_restoration", restore_agents},
    {"provisioning", apply_provisioning_tree},
    {"workflows", load_workflows},
    {"goal_runs", boot_goal_runs},
    {"session_pointers", repair_pointers},
    {"default_assistant", ensure_default_assistant},
    {"routing_tables", check_routing_tables},
};

// Logs a stage's failure and hands it on.
std::expected<void, KernelError> run_stage(std::string_view name, std::expected<void, KernelError> done) {
  if (!done) {
    core::log::event(core::log::Level::Error, "Boot stage failed",
                     {{"stage", std::string(name)}, {"error", done.error().display()}});
  }
  return done;
}

}  // namespace

std::span<const PartsStage> parts_stages() { return kPartsStages; }
std::span<const KernelStage> kernel_stages() { return kKernelStages; }

std::vector<std::string_view> boot_stage_names() {
  std::vector<std::string_view> names;
  names.reserve(std::size(kPartsStages) + 1 + std::size(kKernelStages));
  for (const auto& stage : kPartsStages) names.push_back(stage.name);
  names.push_back(kAssemblyStage);
  for (const auto& stage : kKernelStages) names.push_back(stage.name);
  return names;
}

BootResult boot(const fs::path& home_dir) {
  const fs::path path = config_path_in(home_dir);
  auto config = load_config(path);
  if (!config) return std::unexpected(KernelError(CorvexaError::config(std::move(config.error()))));
  // The home is the caller's; a data directory the file does not place
  // elsewhere lies inside it.
  const bool default_data = config->data_dir.empty() || config->data_dir == types::default_data_dir(config->home_dir);
  config->home_dir = home_dir;
  if (default_data) config->data_dir = types::default_data_dir(home_dir);
  return boot_with_config_at(path, std::move(*config));
}

BootResult boot_with_config_at(std::optional<fs::path> config_path, types::KernelConfig config) {
  std::shared_ptr<CorvexaKernel> kernel;
  {
    // The builder ends with this scope: nothing after assembly can reach it.
    KernelPartsBuilder builder;
    builder.parts.config_path = config_path ? *config_path : config_path_in(config.home_dir);
    builder.parts.config = std::move(config);
    for (const auto& stage : kPartsStages) {
      if (auto done = run_stage(stage.name, stage.step(builder)); !done) return std::unexpected(std::move(done.error()));
    }
    kernel = std::make_shared<CorvexaKernel>(std::move(builder.parts));
  }
  for (const auto& stage : kKernelStages) {
    if (auto done = run_stage(stage.name, stage.step(*kernel)); !done) return std::unexpected(std::move(done.error()));
  }
  // After the stages, so a value the configuration or the vault put in the
  // environment overlay is seen too.
  core::http::warn_if_tls_key_log_set();
  core::log::event(core::log::Level::Info, "Corvexa kernel booted successfully",
                   {{"agents", kernel->radur_registry().count()}});
  return kernel;
}

}  // namespace corvexa::kernel
