// The built corvexa-daemon with credentials configured, seen from outside:
// who may use which class of route, the 401 and 403 answers in English and
// Russian, spawning an agent over HTTP (Idempotency-Key replay, the refusals
// of the spawn route, a manifest signed by the one trusted signer), relation
// triples by role and for unknown agents, and prompt versions and
// experiments.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/digest.h"
#include "core/json.h"
#include "support/daemon_process.h"
#include "support/daemon_suite.h"
#include "support/ed25519_signer.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kMaster = "e2e-master-key-0123456789abcdef";

class AuthDaemon : public DaemonSuite {
 protected:
  static void SetUpTestSuite() {
    signer_ = new Ed25519Signer();
    start_shared_daemon(CORVEXA_DAEMON_PATH, [](const std::filesystem::path& home) {
      write_file(home / "config.toml",
                 "api_key = \"" + std::string(kMaster) + "\"\ntrusted_manifest_signers = [\"" + signer_->public_hex() +
                     "\"]\n" + api_user_entry("ada", "admin", "ada-key") + api_user_entry("uma", "user", "uma-key") +
                     api_user_entry("vera", "viewer", "vera-key"));
    });
  }
  static void TearDownTestSuite() {
    stop_shared_daemon();
    delete signer_;
  }

  static WireResponse send(std::string_view method, std::string_view path, std::string_view key,
                           std::string_view body = {}, std::string_view extra = {}) {
    std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!key.empty()) request += "Authorization: Bearer " + std::string(key) + "\r\n";
    if (!body.empty()) request += "Content-Type: application/json\r\n";
    request += std::string(extra);
    request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    request += body;
    const auto answers = http_exchange(port_, request);
    return answers.empty() ? WireResponse{} : answers.front();
  }

  static Json json_of(const WireResponse& response) { return Json::parse(response.body, nullptr, false); }

  // Spawns `name` from a manifest signed by the trusted key; answers its id.
  static std::string spawn_signed(std::string_view name) {
    const std::string manifest =
        "name = \"" + std::string(name) + "\"\n[model]\nprovider = \"ollama\"\nmodel = \"llama3\"\n";
    const Json body{{"manifest_toml", manifest}, {"signed_manifest", signer_->envelope(manifest).dump()}};
    const WireResponse answer = send("POST", "/api/agents", "ada-key", body.dump());
    EXPECT_EQ(answer.status, 201u) << answer.body;
    return json_of(answer).value("radur_id", "");
  }

  static inline Ed25519Signer* signer_ = nullptr;
};

std::string manifest_body(std::string_view name) {
  Json body;
  body["manifest_toml"] = "name = \"" + std::string(name) + "\"\n[model]\nprovider = \"ollama\"\nmodel = \"llama3\"\n";
  return body.dump();
}

TEST_F(AuthDaemon, MissingCredentialIsRefusedInTheCallersLanguage) {
  const WireResponse en = send("POST", "/api/agents", "", manifest_body("x"));
  ASSERT_EQ(en.status, 401u);
  EXPECT_EQ(json_of(en)["error"], "Missing Authorization: Bearer <api_key> header");
  EXPECT_EQ(en.header("www-authenticate"), "Bearer");

  const WireResponse ru = send("POST", "/api/agents", "", manifest_body("x"), "Accept-Language: ru-RU,ru;q=0.9\r\n");
  ASSERT_EQ(ru.status, 401u);
  EXPECT_EQ(json_of(ru)["error"], "Нет заголовка Authorization: Bearer <api_key>");

  const WireResponse invalid = send("POST", "/api/agents", "wrong-key", manifest_body("x"), "Accept-Language: ru\r\n");
  ASSERT_EQ(invalid.status, 401u);
  EXPECT_EQ(json_of(invalid)["error"], "Неверный ключ API");
}

TEST_F(AuthDaemon, EachRoleReachesItsRouteClasses) {
  struct Route {
    const char* method;
    const char* path;
  };
  const Route public_read{"GET", "/api/health"};
  const Route dashboard_read{"GET", "/api/agents"};
  const Route user_write{"POST", "/api/agents/00000000-0000-0000-0000-000000000001/message"};
  const Route admin_write{"POST", "/api/agents/00000000-0000-0000-0000-000000000001/suspend"};
  const Route owner_only{"POST", "/api/config/set"};
  const Route admin_read{"GET", "/api/terminal/ws"};
  struct Row {
    const char* who;
    std::string key;
    std::vector<bool> allowed;  // in the order of `routes`
  };
  const std::vector<Route> routes = {public_read, dashboard_read, user_write, admin_write, owner_only, admin_read};
  const Row rows[] = {
      {"nobody", "", {true, false, false, false, false, false}},  // reads are strict once a key is configured
      {"viewer", "vera-key", {true, true, false, false, false, false}},
      {"user", "uma-key", {true, true, true, false, false, false}},
      {"admin", "ada-key", {true, true, true, true, false, true}},
      {"owner", std::string(kMaster), {true, true, true, true, true, true}},
  };
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < routes.size(); ++i) {
      const WireResponse response = send(routes[i].method, routes[i].path, row.key, "{}");
      const bool allowed = response.status != 401 && response.status != 403;
      EXPECT_EQ(allowed, row.allowed[i]) << row.who << " " << routes[i].method << " " << routes[i].path << " -> "
                                         << response.status << " " << response.body;
    }
  }
  const WireResponse refused = send("POST", "/api/config/set", "ada-key", "{}", "Accept-Language: ru\r\n");
  ASSERT_EQ(refused.status, 403u);
  EXPECT_EQ(json_of(refused)["error"], "Role 'admin' is not allowed to access this endpoint");
  EXPECT_EQ(refused.header("content-language"), "ru");
}

TEST_F(AuthDaemon, SpawnOverHttpWithIdempotencyKey) {
  const std::string body = manifest_body("e2e-spawned");
  const std::string key_header = "Idempotency-Key: spawn-once-1\r\n";
  const WireResponse first = send("POST", "/api/agents", "ada-key", body, key_header);
  ASSERT_EQ(first.status, 201u) << first.body;
  const Json spawned = json_of(first);
  EXPECT_EQ(spawned["name"], "e2e-spawned");
  ASSERT_TRUE(spawned["radur_id"].is_string());
  EXPECT_EQ(spawned["radur_id"].get<std::string>().size(), 36u);

  const WireResponse replay = send("POST", "/api/agents", "ada-key", body, key_header);
  EXPECT_EQ(replay.status, 201u);
  EXPECT_EQ(replay.body, first.body);

  const WireResponse other_body = send("POST", "/api/agents", "ada-key", manifest_body("other"), key_header);
  EXPECT_EQ(other_body.status, 409u);
  EXPECT_EQ(json_of(other_body)["code"], "idempotency_key_conflict");

  // Another caller's identical key is its own key: it spawns (and here meets
  // the name already taken) instead of replaying ada's answer.
  const WireResponse taken = send("POST", "/api/agents", std::string(kMaster), body, key_header);
  EXPECT_EQ(taken.status, 409u) << taken.body;
  EXPECT_EQ(json_of(taken)["code"], "radur_already_exists");
}

TEST_F(AuthDaemon, SpawnRefusals) {
  struct Case {
    std::string key;
    std::string body;
    std::string language;
    unsigned status;
    std::string code;
    std::string error;
  };
  const Case cases[] = {
      {"uma-key", manifest_body("u"), "en", 403, "", "Role 'user' is not allowed to access this endpoint"},
      {"vera-key", manifest_body("v"), "en", 403, "", "Role 'viewer' is not allowed to access this endpoint"},
      {"ada-key", "{}", "en", 400, "template_required", "Either 'manifest_toml' or 'template' is required"},
      {"ada-key", "{}", "ru", 400, "template_required", "Требуется 'manifest_toml' или 'template'"},
      {"ada-key", R"({"template":"missing-one"})", "en", 404, "template_not_found", "Template 'missing-one' not found"},
      {"ada-key", R"({"template":"missing-one"})", "ru", 404, "template_not_found", "Шаблон 'missing-one' не найден"},
      {"ada-key", R"({"template":"../etc"})", "en", 400, "invalid_template_name", "Invalid template name"},
      {"ada-key", R"({"manifest_toml":"name = ["})", "en", 400, "invalid_manifest", "Invalid manifest format"},
      {"ada-key", R"({"manifest_toml":"name = \"s\"","signed_manifest":"{}"})", "en", 403, "signature_invalid",
       "Manifest signature verification failed"},
      {"ada-key", R"({"unknown":1})", "en", 400, "invalid_json", ""},
  };
  for (const auto& c : cases) {
    const WireResponse response =
        send("POST", "/api/agents", c.key, c.body, "Accept-Language: " + c.language + "\r\n");
    EXPECT_EQ(response.status, c.status) << c.body << " " << response.body;
    const Json body = json_of(response);
    if (!c.code.empty()) {
      EXPECT_EQ(body.value("code", ""), c.code) << c.body;
    }
    if (!c.error.empty()) {
      EXPECT_EQ(body.value("error", ""), c.error) << c.body;
    }
  }
}

// Only the owner gives an agent the shell; without an [exec_policy] section
// of the operator's, such an agent takes full mode as before.
TEST_F(AuthDaemon, TheShellIsTheOwnersToGive) {
  Json body;
  body["manifest_toml"] = "name = \"shell-hand\"\n[model]\nprovider = \"ollama\"\nmodel = \"llama3\"\n"
                          "[capabilities]\ntools = [\"shell_exec\"]\n";
  const WireResponse admin = send("POST", "/api/agents", "ada-key", body.dump());
  EXPECT_EQ(admin.status, 403u) << admin.body;
  EXPECT_EQ(json_of(admin)["code"], "capability_denied");
  EXPECT_NE(json_of(admin).value("error", "").find("ToolInvoke(\"shell_exec\")"), std::string::npos) << admin.body;

  const WireResponse owner = send("POST", "/api/agents", std::string(kMaster), body.dump());
  ASSERT_EQ(owner.status, 201u) << owner.body;
  const WireResponse shown =
      send("GET", "/api/agents/" + json_of(owner).value("radur_id", ""), std::string(kMaster));
  ASSERT_EQ(shown.status, 200u) << shown.body;
  EXPECT_EQ(json_of(shown)["exec_policy"]["mode"], "full");
}

const std::string kTriples =
    R"([{"subject":"User","subject_type":"person","relation":"works_at","object":"Acme","object_type":"organization"}])";

TEST_F(AuthDaemon, SignedSpawnThenRelationsForKnownAgentsOnly) {
  const std::string id = spawn_signed("graph-keeper");
  ASSERT_FALSE(id.empty());

  // An envelope signed by a key the daemon does not trust spawns nothing.
  const Ed25519Signer stranger;
  const std::string manifest = "name = \"intruder\"\n";
  const WireResponse refused = send("POST", "/api/agents", "ada-key",
                                    Json{{"manifest_toml", manifest},
                                         {"signed_manifest", stranger.envelope(manifest).dump()}}
                                        .dump());
  EXPECT_EQ(refused.status, 403u) << refused.body;
  EXPECT_EQ(json_of(refused)["code"], "signature_invalid");
  // The refusal is in the audit trail as an authentication attempt of no
  // user and no channel, with the kernel's reason.
  const Json attempts = json_of(send("GET", "/api/audit/query?action=AuthAttempt", std::string(kMaster)));
  ASSERT_TRUE(attempts["items"].is_array()) << attempts.dump();
  const Json& items = attempts["items"];
  const auto forged = std::find_if(items.begin(), items.end(), [](const Json& entry) {
    return entry.value("detail", "") == "manifest signature verification failed" &&
           entry.value("outcome", "").find("is not in trusted_manifest_signers") != std::string::npos;
  });
  ASSERT_NE(forged, items.end()) << attempts.dump();
  EXPECT_EQ((*forged)["radur_id"], "system");
  EXPECT_TRUE((*forged)["outcome"].get<std::string>().starts_with("error: ")) << forged->dump();
  EXPECT_TRUE((*forged)["user_id"].is_null()) << forged->dump();
  EXPECT_TRUE((*forged)["channel"].is_null()) << forged->dump();

  const std::string path = "/api/memory/agents/" + id + "/relations";
  const WireResponse stored = send("POST", path, "ada-key", kTriples);
  ASSERT_EQ(stored.status, 200u) << stored.body;
  EXPECT_EQ(stored.body, R"({"radur_id":")" + id + R"(","triples_processed":1})");

  const WireResponse unknown =
      send("POST", "/api/v1/memory/agents/11111111-2222-4333-8444-555555555555/relations", "ada-key", kTriples);
  EXPECT_EQ(unknown.status, 404u) << unknown.body;
  EXPECT_EQ(json_of(unknown)["error"]["message"], "Radur not found") << unknown.body;

  const WireResponse user = send("POST", path, "uma-key", kTriples);
  EXPECT_EQ(user.status, 403u) << user.body;
}

TEST_F(AuthDaemon, PromptVersionsAndExperimentsOverHttp) {
  const std::string id = spawn_signed("prompted");
  ASSERT_FALSE(id.empty());
  const std::string versions = "/api/agents/" + id + "/prompts/versions";
  const WireResponse first = send("POST", versions, "ada-key", R"({"system_prompt":"Be brief.","version":9})");
  ASSERT_EQ(first.status, 201u) << first.body;
  EXPECT_EQ(json_of(first)["version"], 1);
  EXPECT_EQ(json_of(send("POST", "/api/v1/agents/" + id + "/prompts/versions", "ada-key",
                         R"({"system_prompt":"Be brief."})"))["version"],
            2);

  const Json experiment{{"name", "tone"},
                        {"status", "completed"},
                        {"variants", {{{"name", "a"}, {"prompt_version_id", json_of(first)["id"]}}}}};
  const WireResponse created = send("POST", "/api/agents/" + id + "/prompts/experiments", "ada-key", experiment.dump());
  ASSERT_EQ(created.status, 201u) << created.body;
  EXPECT_EQ(json_of(created)["status"], "draft");

  const WireResponse bad_id = send("POST", "/api/agents/prompted/prompts/versions", "ada-key", R"({"system_prompt":"x"})");
  EXPECT_EQ(bad_id.status, 400u) << bad_id.body;
}

}  // namespace
}  // namespace corvexa::testing
