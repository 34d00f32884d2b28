#pragma once

// The fixture the daemon's end-to-end tests with an agent share: the agent
// is spawned on a temporary home by a kernel of the test's own process, then
// the built daemon starts on that home and restores it at boot. The agent
// talks to a scripted fake provider. And the text of a POST request, and one
// turn over the chat socket.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "kernel/boot/boot.h"
#include "kernel/corvexa_kernel.h"
#include "support/daemon_process.h"
#include "support/fake_openai_server.h"
#include "support/fake_agent_manifest.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/ws_client.h"

namespace corvexa::testing {

class AgentDaemonTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kKeyEnv = "E2E_AGENT_DAEMON_KEY";

  // An agent `name` on the fake provider.
  types::RadurManifest agent_manifest(std::string name) const {
    return fake_agent_manifest(std::move(name), provider_);
  }

  // Spawns `manifest` on the home, then starts the daemon (with `extra_env`
  // over this process's environment) and waits until it serves; sets
  // radur_, workspace_ and port_. Fails the test when either goes wrong.
  void start_with(types::RadurManifest manifest,
                  const std::vector<std::pair<std::string, std::string>>& extra_env = {}) {
    std::vector<types::RadurManifest> one;
    one.push_back(std::move(manifest));
    start_with_agents(std::move(one), extra_env);
  }

  // As start_with for several agents; ids_ holds their ids in order, radur_
  // and workspace_ are the first one's.
  void start_with_agents(std::vector<types::RadurManifest> manifests,
                         const std::vector<std::pair<std::string, std::string>>& extra_env = {}) {
    {
      auto kernel = kernel::boot(home_.path());
      ASSERT_TRUE(kernel) << kernel.error().display();
      for (auto& manifest : manifests) {
        auto id = (*kernel)->spawn_radur(std::move(manifest));
        if (!id) (*kernel)->shutdown();
        ASSERT_TRUE(id) << id.error().display();
        ids_.push_back(id->to_string());
        if (ids_.size() == 1) {
          const auto entry = (*kernel)->radur_registry().get(*id);
          if (entry && entry->manifest.workspace) workspace_ = *entry->manifest.workspace;
        }
      }
      (*kernel)->shutdown();
      ASSERT_FALSE(ids_.empty());
      radur_ = ids_.front();
    }
    daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path(), extra_env);
    const auto port = daemon_->wait_until_serving();
    ASSERT_TRUE(port) << daemon_->error_output();
    port_ = *port;
  }

  TempDir home_;
  ScopedEnv env_{{kKeyEnv, "sk-e2e"}, {"CORVEXA_CONFIG_PATH", std::nullopt}};
  FakeOpenAiServer provider_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::uint16_t port_ = 0;
  std::string radur_;
  std::vector<std::string> ids_;
  std::filesystem::path workspace_;  // the first spawned agent's workspace
};

// A `method` request with `body` to `path` that closes the connection after
// the answer; `extra_headers` are whole lines ("Name: value\r\n" each).
inline std::string body_request(std::string_view method, std::string_view path, std::string_view content_type,
                                std::string_view body, std::string_view extra_headers = {}) {
  return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
         std::string(content_type) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra_headers) + "Connection: close\r\n\r\n" + std::string(body);
}

// A POST of `body` to `path`, as body_request.
inline std::string post_request(std::string_view path, std::string_view content_type, std::string_view body,
                                std::string_view extra_headers = {}) {
  return body_request("POST", path, content_type, body, extra_headers);
}

// Sends `text` as one "message" frame on the chat socket and answers the
// turn's closing frame ("response" or "error"); null when the socket ended
// or went quiet first.
inline Json chat_turn(WsClient& client, const std::string& text) {
  if (!client.send_text(Json{{"type", "message"}, {"content", text}}.dump())) return {};
  for (int i = 0; i < 200; ++i) {
    const auto frame = client.read_text(std::chrono::seconds(90));
    if (!frame) return {};
    Json parsed = Json::parse(*frame);
    if (parsed["type"] == "response" || parsed["type"] == "error") return parsed;
  }
  return {};
}

}  // namespace corvexa::testing
