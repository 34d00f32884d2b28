// The owner's vault routes over a booted kernel and its shared vault: what
// they list, store and remove, where a key is taken from, and the callers
// and keys they refuse (each refusal audited, no secret in any answer).

#include "api/routes/auth/vault_routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "api/auth/api_user.h"
#include "api/routes/handler_table.h"
#include "api/routes/route_fixture.h"
#include "core/base64.h"
#include "memory/audit/audit_log.h"
#include "support/scoped_env.h"
#include "types/identity/user_role.h"

namespace corvexa::api::routes {
namespace {

// Runs the vault routes over a booted kernel, with the caller placed straight in the request so
// that roles are tested without a login. One test takes the writable key through its life: unset,
// stored, overridden by the environment, removed. The other sends callers, keys and values that
// must be refused. Both finish by counting audit entries, so the expected counts depend on the
// calls made earlier in the same test.
AuthenticatedApiUser caller(std::string name, types::UserRole role) {
  return AuthenticatedApiUser{name, types::UserId::from_name(name), role};
}

// The caller is the owner unless a test names another, so the tests spell out a caller only where
// the refusal depends on it.
class VaultRoute : public RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    // Points at the fixture's own state without owning it: the empty owner means that nothing is
    // deleted when the pointer goes.
    shared_ = std::shared_ptr<AppState>(std::shared_ptr<AppState>(), &state_);
    table_ = served_handlers(shared_);
  }
  // An empty key selects the list route, any other the route for one key. No body is sent as empty
  // text, not as an empty object. Passing std::nullopt for the caller means nobody is signed in,
  // which is not the same as leaving the argument out.
  HttpResponse call(Method method, std::string key, std::optional<Json> body = std::nullopt,
                    std::optional<AuthenticatedApiUser> who = caller("owner", types::UserRole::Owner)) {
    HttpRequest r = request(body ? body->dump() : std::string());
    r.method = method == Method::Get ? "GET" : method == Method::Put ? "PUT" : "DELETE";
    r.params = {{"key", key}};
    r.user = std::move(who);
    const RouteHandler handler = table_.find(key.empty() ? "/vault/keys" : "/vault/keys/{key}", method);
    EXPECT_TRUE(handler) << key;
    return handler ? handler(r) : HttpResponse{};
  }
  Json listed() { return Json::parse(call(Method::Get, "").body); }

  // GITHUB_TOKEN is cleared too: a value exported on the machine would win over the vault, and the
  // key would never be reported as unset.
  testing::ScopedEnv vault_env_{{"CORVEXA_VAULT_KEY", core::base64_encode(std::string(32, '\x07'))},
                                {"RADUR_OSTREL_VAULT_KEY", std::nullopt},
                                {"GITHUB_TOKEN", std::nullopt}};
  std::shared_ptr<AppState> shared_;
  HandlerTable table_;
};

TEST_F(VaultRoute, StoreListAndRemoveTheWritableKey) {
  EXPECT_EQ(listed(), Json::parse(R"({"keys":[{"key":"GITHUB_TOKEN","set":false,"source":"unset"}]})"));
  // Removing a key that is not there succeeds, and "removed" tells that nothing was taken away.
  const HttpResponse removed_nothing = call(Method::Delete, "GITHUB_TOKEN");
  ASSERT_EQ(removed_nothing.status, 200u) << removed_nothing.body;
  EXPECT_EQ(Json::parse(removed_nothing.body),
            Json::parse(R"({"key":"GITHUB_TOKEN","set":false,"removed":false,"source":"unset"})"));
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "vault.enc")) << "a removal creates no vault";

  const HttpResponse stored = call(Method::Put, "GITHUB_TOKEN", Json{{"value", "  ghp-secret\n"}});
  ASSERT_EQ(stored.status, 200u) << stored.body;
  // The answer gives the state and the source of the key, not the value just stored.
  EXPECT_EQ(Json::parse(stored.body), Json::parse(R"({"key":"GITHUB_TOKEN","set":true,"source":"vault"})"));
  EXPECT_EQ(state_.kernel->ports().vault->vault_get("GITHUB_TOKEN"), "ghp-secret") << "stored trimmed";
  EXPECT_EQ(listed()["keys"][0]["set"], true);
  {
    // The process environment wins over the vault.
    testing::ScopedEnv from_env{{"GITHUB_TOKEN", "ghp-env"}};
    // The override ends with the block, so the removal below can report "unset" and not
    // "environment".
    EXPECT_EQ(listed()["keys"][0]["source"], "environment");
  }
  const HttpResponse removed = call(Method::Delete, "GITHUB_TOKEN");
  EXPECT_EQ(Json::parse(removed.body),
            Json::parse(R"({"key":"GITHUB_TOKEN","set":false,"removed":true,"source":"unset"})"));
  EXPECT_FALSE(state_.kernel->ports().vault->vault_get("GITHUB_TOKEN"));

  const auto entries = state_.kernel->audit_log()->recent(20);
  // Matched by the full text: one entry for the store and one for the second removal.
  const auto changes = std::count_if(entries.begin(), entries.end(), [](const memory::AuditEntry& entry) {
    return entry.detail == "vault key GITHUB_TOKEN set" || entry.detail == "vault key GITHUB_TOKEN removed";
  });
  EXPECT_EQ(changes, 2) << "a removal of nothing is not audited";
  for (const auto& entry : entries) EXPECT_EQ(entry.detail.find("ghp-secret"), std::string::npos);
}

TEST_F(VaultRoute, RefusedCallersKeysAndValues) {
  // The cases follow the order of refusal: a role below owner gives 403, no caller 401, a key
  // outside the writable list 404, and an unusable value 400. The 404 case differs from the real
  // key only in its letter case, so key names are matched exactly.
  const struct {
    Method method;
    std::string key;
    std::optional<Json> body;
    std::optional<AuthenticatedApiUser> who;
    unsigned status;
    std::string message;
  } cases[] = {
      {Method::Get, "", std::nullopt, caller("ada", types::UserRole::Admin), 403,
       "Owner role required for vault access"},
      {Method::Delete, "GITHUB_TOKEN", std::nullopt, std::nullopt, 401, "Owner credential required for vault access"},
      {Method::Put, "github_token", Json{{"value", "x"}}, caller("owner", types::UserRole::Owner), 404,
       "'github_token' is not a vault key this API may write; writable keys: GITHUB_TOKEN"},
      {Method::Put, "GITHUB_TOKEN", Json{{"value", "   "}}, caller("owner", types::UserRole::Owner), 400,
       "secret value for 'GITHUB_TOKEN' must not be empty; use DELETE to clear it"},
      {Method::Put, "GITHUB_TOKEN", Json{{"value", std::string(8193, 'v')}}, caller("owner", types::UserRole::Owner),
       400, "secret value for 'GITHUB_TOKEN' exceeds 8192 bytes"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = call(c.method, c.key, c.body, c.who);
    EXPECT_EQ(answer.status, c.status) << c.key << " " << answer.body;
    EXPECT_EQ(Json::parse(answer.body)["message"], c.message) << answer.body;
  }
  // The limit applies after trimming: 8194 bytes are sent, 8192 remain and are accepted, while the
  // 8193 bytes in the table above are one too many.
  EXPECT_EQ(call(Method::Put, "GITHUB_TOKEN", Json{{"value", " " + std::string(8192, 'v') + " "}}).status, 200u);
  const auto entries = state_.kernel->audit_log()->recent(20);
  const auto denied = std::count_if(entries.begin(), entries.end(), [](const memory::AuditEntry& entry) {
    return entry.outcome == "denied" && entry.detail.starts_with("vault ");
  });
  // Five cases were refused but three are audited as denied: the two callers and the unknown key.
  // A bad value from the owner is an input error, not a denial.
  EXPECT_EQ(denied, 3);
  const bool named_role = std::any_of(entries.begin(), entries.end(), [](const memory::AuditEntry& entry) {
    // The entry names the role that was turned away, so the trail shows who tried and not just
    // that someone did.
    return entry.detail == "vault endpoint denied for role admin";
  });
  EXPECT_TRUE(named_role);
}

}  // namespace
}  // namespace corvexa::api::routes
