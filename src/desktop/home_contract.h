#pragma once

// The home probe: is a daemon already the owner of the home directory, and
// where does it listen? Used at start and by the command that starts a local
// server. Blocks on file and socket work (at most two health requests, each
// bounded by the probe's time-outs); any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/startup_decision.h"

namespace corvexa::desktop {

// The URL of the daemon that owns `home`, or nothing:
// - nothing when `home` does not exist (no lock file is created then);
// - while another process holds "daemon.lock": the URL of "daemon.json"'s
//   listen address, else `default_url`, with no health request;
// - else (the lock is released at once): "daemon.json"'s URL when it answers
//   /api/health, else `default_url` when that answers, else nothing.
std::optional<std::string> running_daemon_url(const std::filesystem::path& home,
                                              std::string_view default_url = kDefaultDaemonUrl);

}  // namespace corvexa::desktop
