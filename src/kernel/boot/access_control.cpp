/*
 * Writes the channel bindings of the configured users into the channel_identities table and logs
 * how many users access control covers. The boot stage passes the substrate's connection pool to
 * the seeding function, so the memory store must be open before it runs. Failures stay with the
 * single binding they concern, and the stage itself reports success in every case.
 */
#include "kernel/boot/access_control.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/time.h"
#include "kernel/auth/auth_manager.h"
#include "memory/db/store_support.h"
#include "types/config/users/user_lookup.h"

namespace corvexa::kernel {

using Level = core::log::Level;

namespace {

// Bound by the configuration, so approved from the start.
constexpr std::string_view kBoundByConfig = "config";

void warn_seed_failed(const types::UserConfig& user, const std::string& channel, const std::string& platform,
                      const std::string& error) {
  core::log::event(Level::Warn, "channel identity seed failed; continuing",
                   {{"user", user.name}, {"channel", channel}, {"platform", platform}, {"error", error}});
}

}  // namespace

void seed_config_channel_bindings(memory::ConnectionPool& pool, const std::vector<types::UserConfig>& users) {
  for (const auto& user : users) {
    const std::string user_id = types::UserId::from_name(user.name).to_string();
    for (const auto& [channel, platform] : user.channel_bindings) {
      // Borrowed anew for each binding, so a failed borrow costs only this one and the connection
      // goes back between inserts.
      auto c = memory::borrow(pool);
      if (!c) {
        warn_seed_failed(user, channel, platform, c.error().display());
        continue;
      }
      const std::string now = core::format_rfc3339_offset(core::now_utc());
      // A conflict with an existing row is ignored by SQLite without an error, so it logs nothing
      // and leaves status, owner and times untouched. Parameter ?4 fills first_seen, last_seen and
      // bound_at, which therefore start out equal.
      auto inserted = (*c)->execute(
          "INSERT OR IGNORE INTO channel_identities (channel_type, platform_id, status, user_id, first_seen, "
          "last_seen, attempt_count, bound_at, bound_by) VALUES (?1, ?2, 'approved', ?3, ?4, ?4, 0, ?4, ?5)",
          channel, platform, user_id, now, std::string(kBoundByConfig));
      if (!inserted) warn_seed_failed(user, channel, platform, inserted.error().display());
    }
  }
}

std::expected<void, KernelError> set_up_access_control(KernelPartsBuilder& ctx) {
  const auto& config = ctx.parts.config;
  seed_config_channel_bindings(*ctx.parts.memory->pool(), config.users);
  if (!config.users.empty()) {
    // Built only for the count in the log line and dropped at the end of this block.
    const auto snapshot = build_snapshot(config.users, config.tool_policy.groups);
    core::log::event(Level::Info, fmt::format("RBAC enabled with {} users", snapshot.users.size()));
  }
  return {};
}

}  // namespace corvexa::kernel
