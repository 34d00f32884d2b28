#pragma once

// The built daemon on a scratch home with a number of agents on a fake
// provider, for the whole-process benchmarks. CORVEXA_BENCH_DAEMON names
// another daemon program to time instead (an older build, to compare in the
// same run conditions). Not shared between threads.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kernel/boot/boot.h"
#include "kernel/corvexa_kernel.h"
#include "scratch_dir.h"
#include "support/daemon_process.h"
#include "support/fake_openai_server.h"

namespace corvexa::bench {

// A daemon on a scratch home with `agents` agents on `provider` (each turn
// of one agent waits for the one before it, so turns meant to run at once go
// to agents of their own), and its port.
struct LoadedDaemon {
  ScratchDir home;
  std::unique_ptr<testing::DaemonProcess> daemon;
  std::uint16_t port = 0;
  std::vector<std::string> radurs;

  // False when the agents could not be spawned or the daemon did not serve.
  bool start(const testing::FakeOpenAiServer& provider, const std::string& config, int agents) {
    std::ofstream(home.path() / "config.toml") << config;
    {
      auto kernel = kernel::boot(home.path());
      if (!kernel) return false;
      for (int i = 0; i < agents; ++i) {
        types::RadurManifest manifest;
        manifest.name = "bench-" + std::to_string(i);
        manifest.model.provider = "fake-local";
        manifest.model.model = "gpt-4o";
        manifest.model.base_url = provider.base_url();
        auto id = (*kernel)->spawn_radur(manifest);
        if (!id) return false;
        radurs.push_back(id->to_string());
      }
      (*kernel)->shutdown();
    }
    const char* other = std::getenv("CORVEXA_BENCH_DAEMON");
    daemon = std::make_unique<testing::DaemonProcess>(other != nullptr ? other : CORVEXA_DAEMON_PATH, home.path());
    port = daemon->wait_until_serving().value_or(0);
    return port != 0;
  }
};

}  // namespace corvexa::bench
