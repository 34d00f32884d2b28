// The built daemon checks the API keys of the configured providers once it
// serves: a provider that lists its models for the key ends "validated_key",
// one that refuses the key "invalid_key", as the agents list shows for the
// agents on them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

using namespace std::chrono_literals;

class DaemonKeyValidation : public AgentDaemonTest {
 protected:
  // The "auth_status" the agents list shows for agent `name`; empty when
  // the list does not hold it.
  std::string auth_status_of(const std::string& name) {
    const auto answer = http_get(port_, "/api/agents");
    if (answer.status != 200) return {};
    const Json list = Json::parse(answer.body);
    for (const auto& item : list["items"]) {
      if (item.value("name", "") == name) return item.value("auth_status", "");
    }
    return {};
  }
};

TEST_F(DaemonKeyValidation, EachConfiguredKeyIsCheckedOnceTheDaemonServes) {
  struct Case {
    std::string provider, agent, key;
    std::function<void(FakeOpenAiServer&)> script;
    std::string status;
  };
  const Case cases[] = {
      {"kc-good", "lister", "sk-good",
       [](auto& s) { s.enqueue_json(Json{{"data", Json::array({Json{{"id", "kc-model"}}})}}); }, "validated_key"},
      {"kc-bad", "refused", "sk-bad", [](auto& s) { s.enqueue_status(401); }, "invalid_key"},
  };
  std::vector<std::unique_ptr<FakeOpenAiServer>> servers;
  std::vector<types::RadurManifest> manifests;
  std::vector<std::pair<std::string, std::string>> env;
  for (const auto& c : cases) {
    auto& server = *servers.emplace_back(std::make_unique<FakeOpenAiServer>());
    c.script(server);
    std::string variable = "E2E_" + c.provider + "_KEY";
    std::ranges::replace(variable, '-', '_');
    write_file(home_ / "providers" / (c.provider + ".toml"),
               "[provider]\nid = \"" + c.provider + "\"\nbase_url = \"" + server.base_url() + "\"\napi_key_env = \"" +
                   variable + "\"\n");
    env.emplace_back(variable, c.key);
    auto manifest = fake_agent_manifest(c.agent, server);
    manifest.model.provider = c.provider;
    manifests.push_back(std::move(manifest));
  }
  start_with_agents(std::move(manifests), env);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.provider);
    ASSERT_TRUE(servers[i]->wait_for_requests(1, 60s)) << daemon_->error_output();
    const auto request = servers[i]->requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/v1/models");
    EXPECT_EQ(request.header("authorization"), "Bearer " + c.key);
    // The answer reaches the catalogue a moment after the request.
    std::string status = auth_status_of(c.agent);
    for (int tries = 0; tries < 600 && status == "configured"; ++tries) {
      std::this_thread::sleep_for(100ms);
      status = auth_status_of(c.agent);
    }
    EXPECT_EQ(status, c.status);
  }
}

}  // namespace
}  // namespace corvexa::testing
