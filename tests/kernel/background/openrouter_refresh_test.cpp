// A turn that OpenRouter answers with "model does not exist" has the kernel
// fetch OpenRouter's model list again from the agent's base URL and put it
// in the catalogue; the same answer from another provider fetches nothing.

#include "kernel/background/openrouter_refresh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kernel/kernel_fixture.h"
#include "support/log_capture.h"

namespace corvexa::testing {
namespace {

using namespace std::chrono_literals;

class OpenRouterRefreshTest : public KernelTest {
 protected:
  void SetUp() override {
    // OpenRouter's endpoint is the fake (a key goes only to a configured
    // endpoint); no embedding driver, which the key would have reach out.
    boot_kernel("[memory]\nfts_only = true\n[provider_urls]\nopenrouter = \"" + server_.base_url() + "\"\n");
    // Each provider on a server of its own: a failed call opens the circuit
    // of its endpoint.
    for (FakeOpenAiServer* server : {&server_, &other_}) {
      server->serve_unscripted([](const RecordedRequest& request) {
        if (request.path.ends_with("/models")) {
          return FakeOpenAiServer::json_reply(200, Json{{"data", Json::array({{{"id", "acme/new-model"}}})}});
        }
        return FakeOpenAiServer::json_reply(404, Json{{"error", {{"message", "The model does not exist"}}}});
      });
    }
  }

  types::RadurId spawn_on(std::string name, std::string provider, std::string model,
                          const FakeOpenAiServer& server) {
    auto m = manifest(std::move(name));
    m.model.provider = std::move(provider);
    m.model.model = std::move(model);
    m.model.base_url = server.base_url();
    auto id = kernel_->spawn_radur(m);
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : types::RadurId::random();
  }

  static std::size_t model_list_requests(const FakeOpenAiServer& server) {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path.ends_with("/models") ? 1 : 0;
    return n;
  }

  bool listed(std::string_view model) const {
    return kernel_->model_catalog()->is_model_available("openrouter", model);
  }

  FakeOpenAiServer other_;
  ScopedEnv key_{{"OPENROUTER_API_KEY", "sk-or-test"}};
};

TEST_F(OpenRouterRefreshTest, OnlyAModelNotFoundFromOpenRouterFetchesTheList) {
  // The same answer from another provider fetches nothing.
  EXPECT_FALSE(kernel_->send_message(spawn_on("local", "fake-local", "gone/model", other_), "hi"));
  ASSERT_FALSE(listed("acme/new-model"));

  LogCapture log;
  const auto sent = kernel_->send_message(spawn_on("router", "openrouter", "gone/model", server_), "hi");
  ASSERT_FALSE(sent);
  for (int i = 0; i < 200 && !listed("acme/new-model"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(listed("acme/new-model")) << sent.error().display();
  EXPECT_FALSE(listed("gone/model"));
  EXPECT_EQ(model_list_requests(server_), 1u);
  EXPECT_EQ(model_list_requests(other_), 0u);
  EXPECT_EQ(log.count("refreshed OpenRouter catalog after model-not-found error"), 1u);
}

}  // namespace
}  // namespace corvexa::testing
