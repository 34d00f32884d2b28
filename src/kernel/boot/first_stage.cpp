// The first stage of boot: the configuration made final, the home directory
// prepared, the database opened.

#include <sys/stat.h>

#include <algorithm>

#include <array>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kernel/auth/role_string_checks.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/log.h"
#include "core/owner_only.h"
#include "core/serde/enum_codec.h"
#include "core/text.h"
#include "core/base64.h"
#include "core/http/proxied_client.h"
#include "kernel/boot/first_stage.h"
#include "kernel/registry/dir_migrations.h"
#include "kernel/vault/credential_vault.h"
#include "kernel/vault/master_key.h"
#include "memory/db/database.h"
#include "memory/db/store_support.h"
#include "memory/knowledge/http_vector_store.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using types::CorvexaError;
using Level = core::log::Level;

namespace {

KernelError refuse(std::string text) { return KernelError(CorvexaError::boot_failed(std::move(text))); }


}  // namespace

void apply_environment_to(types::KernelConfig& config) {
  if (auto listen = core::env_var("LISTEN")) config.api_listen = *listen;
  if (auto key = core::env_var("API_KEY")) config.api_key = core::trim_white_space(*key);
  config.clamp_bounds();
}

std::expected<void, KernelError> apply_environment_overrides(KernelPartsBuilder& ctx) {
  auto& config = ctx.parts.config;
  apply_environment_to(config);
  switch (config.mode) {
    case types::KernelMode::Stable:
      core::log::event(Level::Info, "Booting Corvexa kernel in STABLE mode — conservative defaults enforced");
      break;
    case types::KernelMode::Default:
      core::log::event(Level::Info, "Booting Corvexa kernel...");
      break;
    case types::KernelMode::Dev:
      core::log::event(Level::Warn, "Booting Corvexa kernel in DEV mode — experimental features enabled");
      break;
  }
  for (const auto& warning : config.validate()) core::log::event(Level::Warn, "Config: " + warning);
  return {};
}

std::expected<void, KernelError> check_vault_sentinel(KernelPartsBuilder& ctx) {
  // The key-store switch is set once per process; a later boot keeps it.
  master_key::set_config_use_os_keyring(ctx.parts.config.vault.use_os_keyring.value_or(true));

  const fs::path path = ctx.parts.config.home_dir / kVaultFileName;
  std::error_code code;
  if (!fs::exists(path, code)) return {};
  CredentialVault vault(path);
  if (auto unlocked = vault.unlock(); !unlocked) {
    if (unlocked.error().kind() == ExtensionError::Kind::VaultLocked) {
      core::log::event(Level::Warn,
                       fmt::format("Vault file exists at {} but no master key is resolvable (CORVEXA_VAULT_KEY unset "
                                   "and OS keyring empty). Encrypted credentials will be unreadable until the key is "
                                   "restored.",
                                   dump_json(Json(path.string()))));
      return {};
    }
    return std::unexpected(refuse(fmt::format(
        "Vault unlock failed at boot ({}). This usually means CORVEXA_VAULT_KEY does not match the key the vault was "
        "encrypted with. Recovery: restore the original env var, restore the vault file from backup, or run `corvexa "
        "vault rotate-key` if you intended to rotate.",
        unlocked.error().display())));
  }
  if (auto checked = vault.verify_or_install_sentinel(); !checked) {
    if (checked.error().kind() == ExtensionError::Kind::VaultKeyMismatch) {
      return std::unexpected(refuse(fmt::format(
          "Vault key mismatch — refusing to boot. {} Recovery: restore the original CORVEXA_VAULT_KEY env var, "
          "restore the vault file from backup, or run `corvexa vault rotate-key` if you intended to rotate.",
          checked.error().text())));
    }
    return std::unexpected(refuse("Vault sentinel write failed: " + checked.error().display()));
  }
  return {};
}

std::optional<std::string> judge_state_secret(std::optional<std::string> value) {
  if (!value) return "unset";
  auto bytes = core::base64_decode(core::trim_white_space(*value));
  if (!bytes) return "not base64: " + bytes.error();
  if (bytes->size() != 32) return fmt::format("the wrong length (got {} bytes, expected 32)", bytes->size());
  return std::nullopt;
}

std::expected<void, KernelError> check_external_auth_secret(KernelPartsBuilder& ctx) {
  // The role strings and group targets the sections name only warn.
  warn_unusable_auth_entries(ctx.parts.config);
  if (!ctx.parts.config.external_auth.enabled) return {};
  auto value = core::env_get("CORVEXA_STATE_SECRET");
  if (value && !core::is_valid_utf8(*value)) value.reset();
  if (auto judgement = judge_state_secret(std::move(value))) {
    return std::unexpected(refuse(fmt::format(
        "[external_auth] is enabled but CORVEXA_STATE_SECRET is {}. Set it to a base64-encoded 32-byte key shared "
        "across all replicas — `openssl rand -base64 32` produces a value of the right shape. Without this, OAuth "
        "`state` HMAC verification fails across restarts and between replicas, locking out legitimate users "
        "mid-login.",
        *judgement)));
  }
  return {};
}

static std::string_view second_factor_name(types::SecondFactor mode) {
  switch (mode) {
    case types::SecondFactor::None:
      return "none";
    case types::SecondFactor::Totp:
      return "totp";
    case types::SecondFactor::Login:
      return "login";
    case types::SecondFactor::Both:
      return "both";
  }
  return "none";
}

std::expected<void, KernelError> check_second_factor(KernelPartsBuilder& ctx) {
  using types::SecondFactor;
  const SecondFactor mode = ctx.parts.config.approval.second_factor;
  if (mode == SecondFactor::None) return {};
  bool confirmed = false;
  if (std::error_code code; fs::exists(ctx.parts.config.home_dir / kVaultFileName, code)) {
    CredentialVault vault(ctx.parts.config.home_dir / kVaultFileName);
    confirmed = vault.unlock() && vault.get("totp_confirmed") == "true";
  }
  if (confirmed) return {};
  std::vector<std::string> consequences;
  if (mode == SecondFactor::Login || mode == SecondFactor::Both) {
    consequences.emplace_back(
        "Dashboard login skips the TOTP check, so the login half of the second factor is not enforced there.");
  }
  if (mode == SecondFactor::Totp || mode == SecondFactor::Both) {
    consequences.emplace_back(
        "Tool approvals fail closed: a supplied code answers 400 \"TOTP not configured\" and a code-less approval "
        "is rejected with \"TOTP code required for approval\", so those tools cannot be approved until enrollment.");
  }
  core::log::event(Level::Warn,
                   fmt::format("Config: second_factor = \"{}\" but TOTP is not enrolled/confirmed in vault. {} Run "
                               "POST /api/approvals/totp/setup to enroll.",
                               second_factor_name(mode), fmt::join(consequences, " ")));
  return {};
}

void apply_outbound_proxy(const types::ProxyConfig& proxy) {
  core::http::init_proxy(core::http::ProxyConfig{proxy.http_proxy, proxy.https_proxy, proxy.no_proxy});
}

std::expected<void, KernelError> configure_outbound_proxy(KernelPartsBuilder& ctx) {
  apply_outbound_proxy(ctx.parts.config.proxy);
  return {};
}

std::expected<void, KernelError> relocate_legacy_files(KernelPartsBuilder& ctx) {
  const fs::path& home = ctx.parts.config.home_dir;
  migrate_legacy_radur_dirs(home, ctx.parts.config.effective_radur_workspaces_dir());

  // Configuration backups go to "<home>/backups".
  std::vector<fs::path> backups;
  std::error_code code;
  for (fs::directory_iterator it(home, code), end; !code && it != end; it.increment(code)) {
    if (auto selected = select_backup_file(*it)) backups.push_back(std::move(*selected));
  }
  if (!backups.empty() && fs::create_directories(home / "backups", code), !code) {
    for (const auto& src : backups) {
      const fs::path dest = home / "backups" / src.filename();
      std::error_code ec;
      if (fs::exists(fs::symlink_status(dest, ec))) {
        fs::remove(src, ec);
        continue;
      }
      fs::rename(src, dest, ec);
      if (ec) {
        core::log::event(Level::Warn, "Failed to relocate backup: " + ec.message(),
                         {{"src", src.string()}, {"dest", dest.string()}});
      }
    }
  }

  // State files of earlier layouts go to "<home>/data".
  bool data_ready = false;
  for (const char* name : {"cron_jobs.json", "hand_state.json", "sessions.json", "workflow_runs.json",
                           "custom_models.json", "model_overrides.json", "suppressed_providers.json", "webhooks.json"}) {
    const fs::path src = home / name;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(src, ec))) continue;
    if (!data_ready) {
      fs::create_directories(home / "data", ec);
      if (ec) break;
      data_ready = true;
    }
    const fs::path dest = home / "data" / name;
    if (fs::exists(fs::symlink_status(dest, ec))) {
      fs::remove(src, ec);
      continue;
    }
    fs::rename(src, dest, ec);
    if (ec) {
      core::log::event(Level::Warn, "Failed to relocate state file: " + ec.message(),
                       {{"src", src.string()}, {"dest", dest.string()}});
    }
  }
  return {};
}

std::expected<void, KernelError> seed_channel_instance_defaults(KernelPartsBuilder& ctx) {
  std::size_t written = 0;
  for (const auto& channel : ctx.parts.config.sidecar_channels) {
    const auto* name = channel.find("name");
    const auto* radur = channel.find("radur");
    if (radur == nullptr || radur->kind() != core::serde::Kind::String || radur->as_string().empty()) continue;
    const std::string instance =
        name != nullptr && name->kind() == core::serde::Kind::String ? name->as_string() : std::string();
    auto seeded = [&]() -> std::expected<void, std::string> {
      auto c = memory::borrow(*ctx.parts.memory->pool());
      if (!c) return std::unexpected(c.error().display());
      auto done = (*c)->execute(
          "INSERT INTO channel_instance_defaults (instance_name, radur_name, bound_by) VALUES (?1, ?2, 'config') "
          "ON CONFLICT(instance_name) DO UPDATE SET radur_name = excluded.radur_name, bound_at = datetime('now'), "
          "bound_by = 'config'",
          instance, radur->as_string());
      if (!done) return std::unexpected("channel instance default seed failed: " + done.error().display());
      return {};
    }();
    if (!seeded) {
      core::log::event(Level::Warn, "Failed to seed channel instance default",
                       {{"instance", instance}, {"radur", radur->as_string()}, {"error", seeded.error()}});
      continue;
    }
    ++written;
  }
  if (written > 0) {
    core::log::event(Level::Info, fmt::format("Channel dispatch: seeded {} instance default(s) from config", written));
  }
  return {};
}

namespace {

// Whether the file holds a credential in its own text rather than naming
// where one lives: the master key or its hash, the dashboard password or its
// hash, a user's key hash, the peer network's shared secret.
bool holds_secret(const types::KernelConfig& config) {
  const auto user_has_key = [](const types::UserConfig& user) {
    return user.api_key_hash && !user.api_key_hash->empty();
  };
  return !config.api_key.empty() || !config.api_key_hash.empty() || !config.dashboard_pass.empty() ||
         !config.dashboard_pass_hash.empty() || !config.network.shared_secret.empty() ||
         std::any_of(config.users.begin(), config.users.end(), user_has_key);
}

}  // namespace

std::expected<void, KernelError> narrow_secret_config_file(KernelPartsBuilder& ctx) {
  if (!holds_secret(ctx.parts.config)) return {};
  core::narrow_to_owner_only(ctx.parts.config_path, "config.toml holds a secret and is group/world-readable; tightening to 0600",
                             "failed to tighten config.toml permissions; its secrets stay readable by other users");
  return {};
}

std::expected<void, KernelError> check_provider_key_variables(KernelPartsBuilder& ctx) {
  for (const auto& [provider, variable] : ctx.parts.config.provider_api_keys) {
    if (variable.empty()) continue;
    auto value = core::env_get(variable);
    if (!value || value->empty()) {
      core::log::event(Level::Warn,
                       "configured provider env var is unset or empty; provider will fall back to other auth sources "
                       "(auth_profiles / default key). Check for typos in the env-var name.",
                       {{"provider", provider}, {"env_var", variable}, {"source", "provider_api_keys"}});
    }
  }
  return {};
}

std::expected<void, KernelError> check_execution_settings(KernelPartsBuilder& ctx) {
  // A container mode that nothing routes by yet would read as a sandbox that
  // is not there; the warning says commands still run on the host.
  types::warn_if_docker_mode_unwired(ctx.parts.config.docker);
  const types::ToolExecConfig& tool_exec = ctx.parts.config.tool_exec;
  if (auto valid = tool_exec.validate(); !valid) {
    return std::unexpected(refuse(std::string(types::kInvalidToolExecPrefix) + valid.error()));
  }
  if (tool_exec.kind != types::BackendKind::Local) {
    core::log::event(Level::Warn, types::kNonLocalToolExecWarning,
                     {{"configured_backend", core::serde::name_of(tool_exec.kind)}});
  }
  return {};
}

std::expected<void, KernelError> prepare_data_dir(KernelPartsBuilder& ctx) {
  std::error_code ec;
  fs::create_directories(ctx.parts.config.data_dir, ec);
  if (ec) return std::unexpected(refuse("Failed to create data dir: " + ec.message()));
  if (::chmod(ctx.parts.config.data_dir.c_str(), 0700) != 0) {
    core::log::event(Level::Warn, "failed to tighten data dir permissions to 0o700 — directory may be world-readable",
                     {{"path", ctx.parts.config.data_dir.string()}});
  }
  return {};
}

std::expected<void, KernelError> prepare_workspace_dirs(KernelPartsBuilder& ctx) {
  const auto root = ctx.parts.config.home_dir / "workspaces";
  // Private: an agent's files are nobody else's to read.
  for (const auto& dir : {root, root / types::kAgentWorkspacesDir, root / types::kHandWorkspacesDir}) {
    if (auto made = core::create_private_directories(dir); !made) {
      return std::unexpected(KernelError(CorvexaError::internal(fmt::format("Failed to create {}: {}", dir.string(),
                                                                            made.error().code().message()))));
    }
  }
  return {};
}

std::expected<void, KernelError> remove_stale_files(KernelPartsBuilder& ctx) {
  const auto& home = ctx.parts.config.home_dir;
  for (const auto* name : {"daemon.log", "tui.log"}) {
    std::error_code ec;
    if (fs::is_regular_file(home / name, ec)) fs::remove(home / name, ec);
  }
  // Nothing can be running yet: whatever a mission left in "transient" is
  // left over from an interrupted run.
  const auto transient = home / "transient";
  std::error_code ec;
  fs::directory_iterator it(transient, ec);
  if (ec) return {};
  std::size_t count = 0;
  for (const auto& entry : it) {
    std::error_code rm;
    if (entry.is_symlink(rm) || entry.is_regular_file(rm)) {
      fs::remove(entry.path(), rm);
    } else {
      fs::remove_all(entry.path(), rm);
    }
    if (rm) {
      core::log::event(Level::Warn, "failed to sweep orphaned mission workspace",
                       {{"path", entry.path().string()}, {"error", rm.message()}});
    } else {
      ++count;
    }
  }
  if (count > 0) {
    core::log::event(Level::Info, "swept orphaned mission workspaces left by an interrupted run",
                     {{"count", count}, {"root", transient.string()}});
  }
  return {};
}

std::expected<void, KernelError> open_memory(KernelPartsBuilder& ctx) {
  const auto& section = ctx.parts.config.memory;
  memory::DatabaseSettings settings{section.sqlite_path, std::max<std::uint32_t>(section.pool_size, 1)};
  auto pool = memory::open_database(memory::resolve_db_path(settings, ctx.parts.config.data_dir), settings.pool_size);
  if (!pool) return std::unexpected(KernelError(memory::memory_init_failed(pool.error())));
  memory::SubstrateSettings substrate;
  substrate.decay_rate = static_cast<float>(section.decay_rate);
  substrate.max_episodic_chars = section.max_episodic_chars;
  substrate.chunking = section.chunking.enabled;
  substrate.max_chunk_size = section.chunking.max_chunk_size;
  substrate.chunk_overlap = section.chunking.overlap;
  ctx.parts.memory = std::make_shared<memory::MemorySubstrate>(*pool, substrate);

  // The session full-text index, once, on the freshly migrated database.
  auto c = memory::borrow(*ctx.parts.memory->pool());
  if (!c) {
    core::log::event(Level::Warn, "session FTS reconcile: failed to acquire pool connection");
  } else {
    auto removed = (*c)->execute("DELETE FROM sessions_fts WHERE session_id NOT IN (SELECT id FROM sessions)");
    if (!removed) {
      core::log::event(Level::Warn, "FTS reconcile: orphan cleanup failed", {{"error", removed.error().display()}});
    } else if (*removed > 0) {
      core::log::event(Level::Warn, "reconciled orphan FTS rows from sessions_fts", {{"removed", *removed}});
    }
    if (auto mapped = (*c)->execute("DELETE FROM sessions_fts_map WHERE session_id NOT IN (SELECT id FROM sessions)");
        !mapped) {
      core::log::event(Level::Warn, "FTS reconcile: rowid map cleanup failed", {{"error", mapped.error().display()}});
    }
    // Each stored message with text names its full-text row.
    auto missing = (*c)->query_row<std::int64_t>(
        "SELECT COUNT(*) FROM session_messages m WHERE m.fts_rowid IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
        "sessions_fts f WHERE f.rowid = m.fts_rowid)");
    if (missing && *missing > 0) {
      core::log::event(Level::Warn, "sessions_fts is missing rows for live sessions; they will be reindexed on next "
                                    "save_session",
                       {{"missing", *missing}});
    }
  }

  const auto& backend = section.vector_backend;
  if (backend && !backend->empty() && *backend != "sqlite") {
    if (*backend == "http") {
      if (!section.vector_store_url) {
        return std::unexpected(refuse("vector_backend = \"http\" requires vector_store_url"));
      }
      ctx.parts.memory->set_vector_store(std::make_shared<memory::HttpVectorStore>(*section.vector_store_url));
      core::log::event(Level::Info, "Vector store: HTTP", {{"url", core::log::redact_url(*section.vector_store_url)}});
    } else {
      return std::unexpected(refuse(fmt::format("Unknown vector_backend: \"{}\"", *backend)));
    }
  }
  if (ctx.parts.config.default_model.provider == "none") {
    ctx.provider_none = true;
    core::log::event(Level::Info, "default_model.provider = \"none\" — LLM driver resolution and host provider "
                                  "detection are disabled");
  }
  return {};
}

}  // namespace corvexa::kernel
