#pragma once

// The home probe: is a daemon already the owner of the home directory, and
// where does it listen? Used at start and by the command that starts a local
// server. Blocks on file and socket work (at most one health request,
// bounded by the probe's time-outs); any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/startup_decision.h"

namespace corvexa::api {
enum class TakenPort : std::uint8_t;
}  // namespace corvexa::api

namespace corvexa::desktop {

// The URL of the daemon that owns `home`, or nothing. A daemon owns a home
// while it holds the home's "daemon.lock"; it is attached to only when its
// "daemon.json" names an API that answers /api/health. So:
// - nothing when `home` does not exist (no lock file is created then);
// - nothing when the lock is free (no process owns the home, whatever
//   answers on the address a stale "daemon.json" or `default_url` names:
//   that is another home's daemon, or none);
// - while another process holds the lock: "daemon.json"'s URL when it
//   answers, else nothing (the owner is starting, stopping or stuck).
std::optional<std::string> running_daemon_url(const std::filesystem::path& home);

// What this home's embedded server does when `listen` is taken: the usual
// address may belong to another home's daemon, so the server then binds a
// free port; an address the user chose is kept or refused.
api::TakenPort usual_port_policy(std::string_view listen);

}  // namespace corvexa::desktop
