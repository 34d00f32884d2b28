#pragma once

// A kernel booted on a temporary home through the server's own boot, one
// agent ("helper", authored by "alice") talking to a fake OpenAI-compatible
// provider, and the application state the route handlers take.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/routes/session/upload_routes.h"
#include "api/server/app_state.h"
#include "api/server/kernel_boot.h"
#include "core/fs.h"
#include "core/json.h"
#include "kernel/api/corvexa_kernel_api.h"  // every port's header
#include "kernel/api/kernel_ports.h"
#include "memory/session/session_store.h"
#include "support/fake_agent_manifest.h"
#include "support/fake_openai_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::session;

using testing::FakeOpenAiServer;

class RouteTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kKeyEnv = "MESSAGE_ROUTES_TEST_KEY";

  // The home's config.toml, written before the boot when not empty.
  virtual std::string config_toml() const { return {}; }

  void SetUp() override {
    if (const std::string config = config_toml(); !config.empty()) {
      ASSERT_TRUE(core::atomic_write(home_.path() / "config.toml", config));
    }
    auto booted = boot_kernel(home_.path());
    ASSERT_TRUE(booted) << booted.error();
    state_.kernel = *booted;
    types::RadurManifest manifest = fake_manifest("helper");
    manifest.author = "alice";
    auto id = state_.kernel->ports().lifecycle->spawn_radur(std::move(manifest), std::nullopt);
    ASSERT_TRUE(id) << id.error().display();
    radur_ = id->to_string();
  }
  // A manifest named `name` that talks to the fake provider.
  types::RadurManifest fake_manifest(std::string name) const {
    return testing::fake_agent_manifest(std::move(name), server_);
  }

  // The booted kernel's ports, as the routes reach them.
  const kernel::KernelPorts& ports() const { return state_.kernel->ports(); }
  // The kernel's session table, for fixtures that store sessions directly.
  memory::SessionStore session_store() const { return memory::SessionStore(state_.kernel->connection_pool()); }

  void TearDown() override {
    if (state_.kernel) shutdown_kernel(*state_.kernel);
  }

  HttpRequest request(std::string body, std::string id = {}) {
    HttpRequest out;
    out.method = "POST";
    out.headers.set("content-type", "application/json");
    out.body = std::move(body);
    out.params = {{"id", id.empty() ? radur_ : id}};
    return out;
  }

  std::string upload(std::string_view name, std::string_view type, std::string bytes) {
    HttpRequest up;
    up.method = "POST";
    up.headers.set("content-type", type);
    up.headers.set("x-filename", name);
    up.body = std::move(bytes);
    up.params = {{"id", radur_}};
    const HttpResponse answer = upload_file(state_, up);
    EXPECT_EQ(answer.status, 201u) << answer.body;
    return Json::parse(answer.body)["file_id"].get<std::string>();
  }

  // Every SSE event of a streamed answer as (name, data).
  static std::vector<std::pair<std::string, Json>> events_of(HttpResponse& response) {
    std::vector<std::pair<std::string, Json>> out;
    while (auto piece = response.stream->next({})) {
      if (piece->starts_with(":")) continue;
      const auto newline = piece->find('\n');
      out.emplace_back(piece->substr(7, newline - 7), Json::parse(piece->substr(newline + 7)));
    }
    return out;
  }

  testing::TempDir home_;
  testing::ScopedEnv env_{{kKeyEnv, "sk-test"}, {"CORVEXA_CONFIG_PATH", std::nullopt}};
  FakeOpenAiServer server_;
  AppState state_;
  std::string radur_;
};

// RouteTest with a second agent ("other") beside "helper", for the routes
// that must keep one agent's sessions from another's.
class SessionRouteTest : public RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    id_ = *types::RadurId::parse(radur_);
    auto other = ports().lifecycle->spawn_radur(fake_manifest("other"), std::nullopt);
    ASSERT_TRUE(other) << other.error().display();
    other_ = *other;
  }

  // A stored session of `owner` holding `count` alternating messages.
  memory::Session stored(const types::RadurId& owner, std::size_t count,
                         std::optional<types::SessionId> parent = std::nullopt) {
    memory::Session session = memory::Session::create(owner);
    for (std::size_t i = 0; i < count; ++i) {
      session.push_message(i % 2 == 0 ? types::Message::user("question " + std::to_string(i))
                                      : types::Message::assistant("answer " + std::to_string(i)));
    }
    session.parent_session_id = parent;
    EXPECT_TRUE(session_store().save_session(session));
    return session;
  }

  // A request on `session` of `agent` (the helper when empty).
  HttpRequest at(std::string body, const std::string& session, std::string agent = {}) {
    HttpRequest out = request(std::move(body), std::move(agent));
    out.params.emplace_back("session_id", session);
    return out;
  }

  types::RadurId id_;
  types::RadurId other_;
};

}  // namespace corvexa::api::routes
