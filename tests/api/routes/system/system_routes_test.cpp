// The daemon's own routes: version, readiness, security report, status,
// shutdown and inbox, through the whole router where access or mounting
// matters, and against a booted kernel where the figures come from it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "api/routes/route_fixture.h"
#include "api/routes/auth/security_routes.h"
#include "api/routes/system/system_routes.h"
#include "api/server/build_router.h"
#include "api/fake_server_kernel.h"
#include "memory/audit/audit_log.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::auth;
using namespace corvexa::api::routes::system;
namespace {

class SystemStackTest : public ::testing::Test {
 protected:
  void build(types::KernelConfig config = {}) {
    kernel_ = std::make_shared<testing::FakeServerKernel>(home_.path(), std::move(config));
    router_ = build_router(kernel_, *parse_listen_address("127.0.0.1:4545"));
  }
  HttpResponse get(std::string path) {
    HttpRequest request;
    request.method = "GET";
    request.target = path;
    request.path = std::move(path);
    request.headers.add("host", "127.0.0.1:4545");
    request.peer_address = "127.0.0.1";
    request.peer_credential.uid = ::geteuid();  // the owner's own socket, as the server finds it
    return router_->handle(request);
  }

  testing::TempDir home_;
  std::shared_ptr<testing::FakeServerKernel> kernel_;
  std::shared_ptr<ApiRouter> router_;
};

TEST_F(SystemStackTest, VersionAnswersUnderBothMountsAndVersionsOnlyAtTheTop) {
  build();
  const HttpResponse api = get("/api/version");
  ASSERT_EQ(api.status, 200u) << api.body;
  EXPECT_EQ(get("/api/v1/version").body, api.body);
  const Json body = Json::parse(api.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "build_date", "git_sha", "compiler", "platform", "arch",
                                            "api"}));
  EXPECT_EQ(body["version"], "2026.11.18");
  EXPECT_EQ(body["api"], Json::parse(R"({"current":"v1","supported":["v1"],"deprecated":[]})"));

  const HttpResponse versions = get("/api/versions");
  ASSERT_EQ(versions.status, 200u);
  EXPECT_EQ(Json::parse(versions.body)["details"], Json::parse(R"([{"version":"v1","status":"stable","url_prefix":"/api/v1"}])"));
  EXPECT_EQ(Json::parse(versions.body)["negotiation"]["example"], "application/vnd.corvexa.v1+json");
  EXPECT_EQ(get("/api/v1/versions").status, 404u);
}

TEST_F(SystemStackTest, ReadinessFollowsTheDatabaseAndARequiredEmbeddingDriver) {
  struct Case {
    std::optional<std::string> provider;
    std::optional<bool> fts_only;
    bool database_ok;
    unsigned status;
    std::string embedding;
    bool required;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, 200, "skipped", false},
      {"  AuTo ", std::nullopt, true, 200, "skipped", false},
      {"openai", true, true, 200, "skipped", false},
      {"openai", std::nullopt, true, 503, "error", true},
      {std::nullopt, std::nullopt, false, 503, "skipped", false},
  };
  for (const auto& c : cases) {
    types::KernelConfig config;
    config.memory.embedding_provider = c.provider;
    config.memory.fts_only = c.fts_only;
    build(config);
    kernel_->database_ok = c.database_ok;
    const HttpResponse ready = get("/api/ready");
    EXPECT_EQ(ready.status, c.status) << ready.body;
    const Json body = Json::parse(ready.body);
    EXPECT_EQ(body["status"], c.status == 200 ? "ready" : "not_ready");
    EXPECT_EQ(body["checks"][0], Json::parse(std::string(R"({"name":"database","status":")") +
                                             (c.database_ok ? "ok" : "error") + R"(","required":true})"));
    EXPECT_EQ(body["checks"][1]["status"], c.embedding);
    EXPECT_EQ(body["checks"][1]["required"], c.required);
    // Liveness stays 200 whatever the checks say; keyword-only memory needs no driver.
    const HttpResponse health = get("/api/health");
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(Json::parse(health.body)["status"], c.database_ok ? "ok" : "degraded");
    EXPECT_EQ(Json::parse(health.body)["checks"][1]["status"], c.fts_only.value_or(false) ? "ok" : "warn");
  }
}

TEST(SecurityReport, SignersKeysAndLimits) {
  const std::string key(64, 'a');
  struct Case {
    std::vector<std::string> signers;
    bool available;
  };
  const Case cases[] = {
      {{}, false},
      {{"  " + key + "\t"}, true},
      {{std::string(32, 'A') + std::string(32, 'f')}, true},
      {{key, std::string(62, 'a')}, false},
      {{std::string(66, 'a')}, false},
      {{std::string(63, 'a')}, false},
      {{std::string(63, 'a') + "g", key}, false},
  };
  for (const auto& c : cases) {
    SecurityFacts facts;
    facts.signers = c.signers;
    const Json report = security_status_payload(facts);
    EXPECT_EQ(report["monitoring"]["manifest_signing"]["available"], c.available);
    EXPECT_EQ(report["total_features"], c.available ? 1 : 0);
  }
  SecurityFacts facts;
  facts.rate_limit.ws_idle_timeout_secs = 60;
  facts.api_requests_per_minute = 7;
  facts.master_key_set = true;
  facts.audit_attached = true;
  facts.audit_entry_count = 3;
  const Json report = security_status_payload(facts);
  EXPECT_EQ(report["configurable"]["auth"]["mode"], "bearer_token");
  EXPECT_EQ(report["configurable"]["auth"]["api_key_set"], true);
  EXPECT_EQ(report["configurable"]["rate_limiter"]["tokens_per_minute"], 7);
  EXPECT_EQ(report["configurable"]["rate_limiter"]["enabled"], false);  // no limiter layer in these facts
  EXPECT_EQ(report["configurable"]["websocket_limits"],
            Json::parse(R"({"max_per_ip":5,"idle_timeout_secs":60,"ping_interval_secs":30,"max_message_size":65536,)"
                        R"("max_messages_per_minute":10})"));
  EXPECT_EQ(report["monitoring"]["audit_trail"]["entry_count"], 3);
  EXPECT_EQ(report["total_features"], 1);  // the audit trail
}

// Each protection is on exactly when the running state has it.
TEST(SecurityReport, ProtectionsFollowTheFacts) {
  struct Case {
    const char* what;
    void (*set)(SecurityFacts&);
    const char* section;
    const char* key;
  };
  const Case cases[] = {
      {"auth layer", [](SecurityFacts& f) { f.stack.layers = {"auth"}; }, "core_protections", "authentication"},
      {"headers", [](SecurityFacts& f) { f.stack.layers = {"security_headers"}; }, "core_protections", "security_headers"},
      {"host", [](SecurityFacts& f) { f.stack.layers = {"host_guard"}; }, "core_protections", "host_guard"},
      {"cross site", [](SecurityFacts& f) { f.stack.layers = {"cross_site"}; }, "core_protections", "cross_site_guard"},
      {"not dumpable", [](SecurityFacts& f) { f.non_dumpable = true; }, "core_protections", "non_dumpable_process"},
      {"wire", [](SecurityFacts& f) { f.peer_network_enabled = f.peer_secret_set = true; }, "core_protections",
       "wire_hmac_auth"},
  };
  for (const Case& c : cases) {
    SecurityFacts facts;
    EXPECT_EQ(security_status_payload(facts)[c.section][c.key], false) << c.what;
    c.set(facts);
    const Json report = security_status_payload(facts);
    EXPECT_EQ(report[c.section][c.key], true) << c.what;
    EXPECT_EQ(report["total_features"], 1) << c.what;
  }
  SecurityFacts limits;
  limits.stack.layers = {"login_rate_limit", "gcra_rate_limit"};
  limits.api_requests_per_minute = 100;
  EXPECT_EQ(security_status_payload(limits)["configurable"]["login_rate_limit"]["enabled"], false);  // 0 attempts: off
  limits.login_attempts_per_window = 3;
  const Json report = security_status_payload(limits);
  EXPECT_EQ(report["configurable"]["login_rate_limit"]["enabled"], true);
  EXPECT_EQ(report["configurable"]["login_rate_limit"]["max_attempts_per_account"], 3);
  EXPECT_EQ(report["configurable"]["rate_limiter"]["enabled"], true);
  EXPECT_EQ(report["total_features"], 2);
  SecurityFacts open;
  open.stack.allow_no_auth = true;
  EXPECT_EQ(security_status_payload(open)["configurable"]["auth"]["mode"], "open");
}

TEST_F(SystemStackTest, SecurityReportsTheLimiterAsBuiltAndNoKeyAsLocalOnly) {
  types::KernelConfig config;
  config.rate_limit.api_requests_per_minute = 0;
  config.api_key = "   ";
  build(config);
  const HttpResponse response = get("/api/security");
  ASSERT_EQ(response.status, 200u) << response.body;
  const Json body = Json::parse(response.body);
  EXPECT_EQ(body["configurable"]["rate_limiter"]["tokens_per_minute"], 1);
  EXPECT_EQ(body["configurable"]["auth"]["mode"], "localhost_only");
  EXPECT_EQ(body["configurable"]["auth"]["api_key_set"], false);
}

class SystemRouteTest : public RouteTest {};

TEST_F(SystemRouteTest, StatusReportsTheAgentsAndWhatItCannotMeasureAsNeutral) {
  std::filesystem::remove(state_.kernel->config_path());
  HttpRequest owner;
  owner.user = AuthenticatedApiUser{"root", types::UserId::from_name("root"), types::UserRole::Owner};
  const HttpResponse answer = status(state_, owner);
  ASSERT_EQ(answer.status, 200u);
  const Json body = Json::parse(answer.body);
  EXPECT_EQ(body.begin().key(), "status");
  EXPECT_EQ(body["status"], "running");
  EXPECT_EQ(body["radur_count"], 2);  // with the default assistant
  EXPECT_EQ(body["active_radur_count"], 2);
  EXPECT_GE(body["session_count"].get<std::uint64_t>(), 1u);
  EXPECT_TRUE(body["memory_used_mb"].is_number_unsigned());
  EXPECT_EQ(body["config_exists"], false);
  EXPECT_EQ(body["home_dir"], home_.path().string());
  ASSERT_EQ(body["agents"].size(), 2u);
  const Json& agent = body["agents"][0]["id"] == radur_ ? body["agents"][0] : body["agents"][1];
  EXPECT_EQ(agent["id"], radur_);
  EXPECT_EQ(agent["state"], "Running");
  EXPECT_EQ(agent["model_provider"], "fake-local");
  EXPECT_EQ(agent["profile"], nullptr);

  // A user sees only the agents authored under their name, and no host.
  for (const auto& [name, count] : {std::pair{"alice", 1u}, std::pair{"bob", 0u}}) {
    HttpRequest user;
    user.user = AuthenticatedApiUser{name, types::UserId::from_name(name), types::UserRole::User};
    const Json seen = Json::parse(status(state_, user).body);
    EXPECT_EQ(seen["agents"].size(), count) << name;
    EXPECT_EQ(seen["radur_count"], count) << name;
    EXPECT_FALSE(seen.contains("home_dir")) << name;
    EXPECT_FALSE(seen.contains("hostname")) << name;
  }
}

TEST_F(SystemRouteTest, HealthDetailWithoutUsageOrLimits) {
  const HttpResponse answer = health_detail(state_);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json body = Json::parse(answer.body);
  EXPECT_EQ(body["status"], "ok");
  EXPECT_EQ(body["database"], "connected");
  EXPECT_EQ(body["radur_count"], 2);  // with the default assistant
  EXPECT_TRUE(body["config_warnings"].is_array());
  EXPECT_EQ(body["llm"], Json::parse(R"({"total_calls":0,"avg_latency_ms":0.0,"max_latency_ms":0,"model_count":0})"));
  for (const char* period : {"hourly", "daily", "monthly"}) {
    EXPECT_EQ(body["budget"][std::string(period) + "_spend_usd"], 0.0);
    EXPECT_EQ(body["budget"][std::string(period) + "_spend_percent"], nullptr);
  }
  EXPECT_EQ(body["memory"]["embedding_available"], false);
}

TEST(SystemHostname, BlankEnvironmentFallsBackToTheSystemName) {
  {
    testing::ScopedEnv env{{"HOSTNAME", " box-7 "}};
    EXPECT_EQ(system_hostname(), "box-7");
  }
  testing::ScopedEnv env{{"HOSTNAME", "   "}};
  const auto name = system_hostname();
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());
  EXPECT_NE(*name, "   ");
}

TEST_F(SystemRouteTest, ShutdownIsAuditedStopsTheKernelAndSignalsTheServer) {
  state_.shutdown_notify = std::make_shared<core::ShutdownSignal>();
  HttpRequest request;
  request.method = "POST";
  request.user = AuthenticatedApiUser{"ops", types::UserId::from_name("ops"), types::UserRole::Owner};
  const HttpResponse answer = shutdown(state_, request);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(Json::parse(answer.body), Json::parse(R"({"status":"shutting_down"})"));
  EXPECT_TRUE(state_.shutdown_notify->stop_requested());
  const auto entries = state_.kernel->audit_log()->recent(50);
  const auto found = std::find_if(entries.begin(), entries.end(), [](const memory::AuditEntry& entry) {
    return entry.detail == "shutdown requested via API";
  });
  ASSERT_NE(found, entries.end());
  EXPECT_EQ(found->radur_id, "system");
  EXPECT_EQ(found->user_id, request.user->user_id.uuid());
  EXPECT_EQ(found->channel, "api");
}

TEST_F(SystemRouteTest, InboxCountsVisibleTextFilesWhileDisabled) {
  const auto inbox = home_.path() / "inbox";
  std::filesystem::create_directories(inbox / "processed");
  for (const auto& name : {"a.txt", "NOTES", "b.JSON", ".hidden.txt", "c.png"}) std::ofstream(inbox / name) << "x";
  std::filesystem::create_directories(inbox / "folder.txt");
  std::ofstream(inbox / "processed" / "done.md") << "x";
  const Json body = Json::parse(inbox_status(state_).body);
  EXPECT_EQ(body, Json::parse(R"({"enabled":false,"directory":")" + inbox.string() +
                              R"(","poll_interval_secs":5,"default_radur":null,"pending_count":3,"processed_count":1})"));
}

TEST_F(SystemStackTest, ConfigStatusReportsTheFilesAndWritabilityWithoutTheirValues) {
  build();
  const HttpResponse missing = get("/api/config/status");
  ASSERT_EQ(missing.status, 200u) << missing.body;
  EXPECT_TRUE(Json::parse(missing.body)["checksum"].is_null());

  {
    std::ofstream(home_.path() / "config.toml") << "include = [\"extra.toml\"]\napi_key = \"s3cret-value\"\n";
    std::ofstream(home_.path() / "extra.toml") << "log_level = \"debug\"\n";
  }
  const HttpResponse answer = get("/api/v1/config/status");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.body.find("s3cret"), std::string::npos);
  const Json body = Json::parse(answer.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"mode", "source", "writable", "checksum", "includes", "modified_at"}));
  EXPECT_EQ(body["mode"], "mutable");
  EXPECT_EQ(body["writable"], true);
  EXPECT_EQ(body["includes"], Json::parse(R"(["extra.toml"])"));
  EXPECT_TRUE(body["checksum"].get<std::string>().starts_with("sha256:"));
  EXPECT_EQ(body["checksum"].get<std::string>().size(), 7u + 64u);
  EXPECT_TRUE(body["modified_at"].get<std::string>().ends_with("+00:00"));

  testing::ScopedEnv managed{{"CORVEXA_CONFIG_MODE", " Managed "}};
  const Json under_management = Json::parse(get("/api/config/status").body);
  EXPECT_EQ(under_management["mode"], "managed");
  EXPECT_EQ(under_management["writable"], false);
}

}  // namespace
}  // namespace corvexa::api::routes
