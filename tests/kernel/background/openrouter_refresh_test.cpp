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
    KernelTest::SetUp();
    server_.serve_unscripted([](const RecordedRequest& request) {
      if (request.path.ends_with("/models")) {
        return FakeOpenAiServer::json_reply(200, Json{{"data", Json::array({{{"id", "acme/new-model"}}})}});
      }
      return FakeOpenAiServer::json_reply(404, Json{{"error", {{"message", "The model does not exist"}}}});
    });
  }

  types::RadurId spawn_on(std::string name, std::string provider, std::string model) {
    auto m = manifest(std::move(name));
    m.model.provider = std::move(provider);
    m.model.model = std::move(model);
    auto id = kernel_->spawn_radur(m);
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : types::RadurId::random();
  }

  std::size_t model_list_requests() const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.path.ends_with("/models") ? 1 : 0;
    return n;
  }

  bool listed(std::string_view model) const {
    return kernel_->model_catalog()->live_model_availability("openrouter", model).value_or(false);
  }

  ScopedEnv env_{{"OPENROUTER_API_KEY", "sk-or-test"}};
};

TEST_F(OpenRouterRefreshTest, OnlyAModelNotFoundFromOpenRouterFetchesTheList) {
  // The same answer from another provider fetches nothing.
  EXPECT_FALSE(kernel_->send_message(spawn_on("local", "fake-local", "gone/model"), "hi"));
  ASSERT_FALSE(listed("acme/new-model"));

  LogCapture log;
  EXPECT_FALSE(kernel_->send_message(spawn_on("router", "openrouter", "gone/model"), "hi"));
  for (int i = 0; i < 200 && !listed("acme/new-model"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(listed("acme/new-model"));
  EXPECT_FALSE(listed("gone/model"));
  EXPECT_EQ(model_list_requests(), 1u);
  EXPECT_EQ(log.count("refreshed OpenRouter catalog after model-not-found error"), 1u);
}

}  // namespace
}  // namespace corvexa::testing
