#include "kernel/boot/boot.h"

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "core/env.h"
#include "core/fs.h"
#include "core/http/http_client.h"
#include "core/log.h"
#include "core/text.h"
#include "kernel/boot/boot_stages.h"
#include "kernel/boot/default_assistant.h"
#include "kernel/boot/first_stage.h"
#include "kernel/boot/restore.h"
#include "kernel/boot/session_pointers.h"
#include "kernel/registry/dir_migrations.h"
#include "kernel/registry/home_git.h"
#include "kernel/config/config_loader.h"
#include "kernel/drivers/default_driver.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using types::CorvexaError;

namespace {

std::expected<void, KernelError> build_default_driver_stage(BootContext& ctx) {
  auto chain = build_default_driver(ctx.config, ctx.provider_none);
  ctx.default_driver = std::move(chain.driver);
  ctx.exhaustion = std::move(chain.exhaustion);
  return {};
}

// The engine over the usage ledger, marking providers whose budget is spent
// in the exhaustion store the fallback drivers read.
std::expected<void, KernelError> create_metering(BootContext& ctx) {
  ctx.metering = std::make_shared<MeteringEngine>(std::make_shared<memory::UsageStore>(ctx.memory->pool()));
  ctx.metering->with_exhaustion_store(ctx.exhaustion);
  return {};
}

// The catalogue of the home's provider files, with the operator's
// suppressions and each provider's credential state as the environment
// shows it. No command-line provider tool is usable yet.
std::expected<void, KernelError> build_model_catalog(BootContext& ctx) {
  auto catalog = runtime::ModelCatalog::from_home(ctx.config.home_dir);
  catalog.load_suppressed(ctx.config.home_dir / "data" / "suppressed_providers.json");
  catalog.detect_auth([](std::string_view name) { return core::env_get(name); },
                      [](std::string_view) { return false; });
  core::log::event(core::log::Level::Info, fmt::format("Model catalog: {} models", catalog.models().size()));
  ctx.catalog = std::make_shared<const runtime::ModelCatalog>(std::move(catalog));
  return {};
}

// The home's git history; the synchronisation of registry content comes with
// the registry client.
std::expected<void, KernelError> sync_home(BootContext& ctx) {
  init_git_if_missing(ctx.config.home_dir);
  return {};
}

std::expected<void, KernelError> assemble(BootContext& ctx) {
  KernelParts parts;
  parts.config_path = ctx.config_path;
  parts.config = std::move(ctx.config);
  parts.memory = std::move(ctx.memory);
  parts.default_driver = std::move(ctx.default_driver);
  parts.exhaustion = std::move(ctx.exhaustion);
  parts.metering = std::move(ctx.metering);
  parts.catalog = std::move(ctx.catalog);
  ctx.kernel = std::make_shared<CorvexaKernel>(std::move(parts));
  return {};
}

std::expected<void, KernelError> repair_pointers(BootContext& ctx) {
  repair_session_pointers(*ctx.kernel);
  return {};
}

std::expected<void, KernelError> spawn_default_assistant(BootContext& ctx) {
  return ensure_default_assistant(*ctx.kernel);
}

std::expected<void, KernelError> restore_agents(BootContext& ctx) {
  // A lone manifest left beside its workspace by an earlier layout moves in
  // before the stored agents are read.
  migrate_split_manifest_dirs(ctx.config.effective_radur_workspaces_dir());
  restore_radurs(*ctx.kernel);
  return {};
}

// In boot order. The no-op stages belong to subsystems that have no kernel
// wiring yet; each gets its step when its subsystem arrives.
constexpr std::array<BootStage, 39> kStages = {{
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
    {"supervisor", nullptr},
    {"access_control", nullptr},
    {"registry_sync", sync_home},
    {"model_catalog", build_model_catalog},
    {"skills", nullptr},
    {"hands", nullptr},
    {"mcp_servers", nullptr},
    {"web_search", nullptr},
    {"embeddings", nullptr},
    {"media", nullptr},
    {"pairing", nullptr},
    {"schedules", nullptr},
    {"approvals", nullptr},
    {"assembly", assemble},
    {"proactive_memory", nullptr},
    {"agent_restoration", restore_agents},
    {"triggers", nullptr},
    {"channels", nullptr},
    {"session_pointers", repair_pointers},
    {"provisioning", nullptr},
    {"default_assistant", spawn_default_assistant},
    {"workflows", nullptr},
    {"goal_runs", nullptr},
}};


}  // namespace

std::span<const BootStage> boot_stages() { return kStages; }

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
  BootContext ctx;
  ctx.config_path = config_path ? *config_path : config_path_in(config.home_dir);
  ctx.config = std::move(config);
  for (const auto& stage : kStages) {
    if (!stage.step) continue;
    if (auto done = stage.step(ctx); !done) {
      core::log::event(core::log::Level::Error, "Boot stage failed",
                       {{"stage", std::string(stage.name)}, {"error", done.error().display()}});
      return std::unexpected(std::move(done.error()));
    }
  }
  // After the stages, so a value the configuration or the vault put in the
  // environment overlay is seen too.
  core::http::warn_if_tls_key_log_set();
  core::log::event(core::log::Level::Info, "Corvexa kernel booted",
                   {{"agents", ctx.kernel->radur_registry().count()}});
  return std::move(ctx.kernel);
}

}  // namespace corvexa::kernel
