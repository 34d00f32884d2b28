// corvexa-daemon: the embedded server start and stop without a window. It
// runs until SIGINT or SIGTERM, then stops the server as the window's exit
// request would.

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "api/server/embedded_server.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/owner_only.h"
#include "core/log.h"
#include "core/version.h"
#include "types/identity/home.h"

namespace {

using corvexa::core::log::Level;

// Blocks SIGINT and SIGTERM in this thread and every thread started after,
// so that only the sigwait below receives them.
sigset_t block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Radur Ostrel daemon: the kernel and its HTTP API, without a window"};
  std::optional<std::string> home_arg;
  std::optional<std::string> listen_arg;
  app.add_option("--home", home_arg, "home directory (default: RADUR_OSTREL_HOME, CORVEXA_HOME, ~/.radur-ostrel)");
  app.add_option("--listen", listen_arg, "listen address such as 127.0.0.1:4545 (default: api_listen of config.toml)");
  app.set_version_flag("--version", std::string(corvexa::core::kReleaseVersion));
  CLI11_PARSE(app, argc, argv);

  std::filesystem::path home;
  if (home_arg) {
    home = std::filesystem::absolute(*home_arg);
    // Everything in this process that asks for the home (the provider
    // lockouts, request traces) then finds this one, not the user's default:
    // set once, before any thread starts.
    corvexa::core::env_set(std::string(corvexa::core::kEnvPrefixPrimary) + "HOME", home.string());
  } else {
    auto resolved = corvexa::types::home_dir();
    if (!resolved) {
      std::fprintf(stderr, "corvexa-daemon: %s\n", resolved.error().display().c_str());
      return 1;
    }
    home = *resolved;
  }

  const sigset_t stop_signals = block_stop_signals();
  // The home holds every secret and conversation of the daemon: made 0700.
  (void)corvexa::core::create_private_directories(home);
  if (auto logging = corvexa::core::log::init(home / "logs"); !logging) {
    std::fprintf(stderr, "corvexa-daemon: logging stays on stderr: %s\n", logging.error().display().c_str());
  }

  const std::string listen = listen_arg ? *listen_arg : corvexa::api::configured_api_listen(home);
  auto server = corvexa::api::start_server(home, listen);
  if (!server) {
    corvexa::core::log::event(Level::Error, "daemon start failed", {{"error", server.error()}});
    std::fprintf(stderr, "corvexa-daemon: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("corvexa-daemon %s listening on http://127.0.0.1:%u (home %s)\n",
              std::string(corvexa::core::kReleaseVersion).c_str(), static_cast<unsigned>((*server)->port()),
              home.c_str());
  std::fflush(stdout);

  // Wait for SIGINT or SIGTERM, or for the server to stop by itself (the
  // shutdown endpoint), which raises SIGTERM in this process.
  const std::stop_callback self_stop((*server)->stop_token(), [] { ::kill(::getpid(), SIGTERM); });
  int received = 0;
  sigwait(&stop_signals, &received);
  corvexa::core::log::event(Level::Info, "daemon stopping", {{"signal", received}});
  (*server)->shutdown();
  corvexa::core::log::shutdown();
  return 0;
}
