// Route logic over stand-in kernel ports, with no kernel booted: what the
// vault, session-view and session-deletion routes answer from what their
// ports hold, the failures a real store rarely gives (a refused write, a
// failed query), and a server whose kernel serves no such port.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/routes/handler_table.h"
#include "api/routes/session/session_ops_routes.h"
#include "api/routes/session/session_view_routes.h"
#include "api/server/app_state.h"
#include "core/json.h"
#include "../fake_server_kernel.h"
#include "support/fake_ports.h"
#include "support/temp_dir.h"

namespace corvexa::api::routes {
namespace {

using types::UserRole;

// A signed-in user for a request; the name serves for both the name and the id, so it is copied
// and not moved.
AuthenticatedApiUser caller(std::string name, UserRole role) {
  return AuthenticatedApiUser{name, types::UserId::from_name(name), role};
}

// The fakes hold plain maps and flags that a test fills in or changes between calls. The kernel
// hands them out as its ports, and the handler table is built over a state that points at that
// kernel, so a change to a fake shows in the next answer.
class FakePortRoutes : public ::testing::Test {
 protected:
  FakePortRoutes() {
    auto kernel = std::make_shared<testing::FakeServerKernel>(home_.path());
    kernel->kernel_ports = fakes_.bundle();
    // The same object as state_->kernel, kept under its concrete type so that a test can swap its
    // ports later.
    kernel_ = kernel;
    state_ = std::make_shared<AppState>();
    state_->kernel = kernel;
    table_ = served_handlers(state_);
  }

  // `route` is the pattern as registered, such as "/sessions/{id}", not a real path. No router
  // runs, so the caller supplies the path parameters and the user itself.
  HttpResponse call(std::string_view route, Method method, std::vector<std::pair<std::string, std::string>> params,
                    std::optional<AuthenticatedApiUser> who, std::string body = {}) {
    HttpRequest request;
    // Anything but Get and Put is sent as DELETE, so another method would need its own case here.
    request.method = method == Method::Get ? "GET" : method == Method::Put ? "PUT" : "DELETE";
    request.headers.set("content-type", "application/json");
    request.params = std::move(params);
    request.user = std::move(who);
    request.body = std::move(body);
    const RouteHandler handler = table_.find(route, method);
    EXPECT_TRUE(handler) << route;
    // A missing handler has already failed the test above; the empty answer avoids calling an
    // empty function.
    return handler ? handler(request) : HttpResponse{};
  }

  // A stored session of `owner` with two messages and the given spend.
  types::SessionId store_session(const types::RadurId& owner, memory::SessionSpend spend) {
    memory::Session session = memory::Session::create(owner);
    session.push_message(types::Message::user("Plan the tangerine harvest"));
    session.push_message(types::Message::assistant("Start with the north orchard."));
    // The view port's record carries what the session itself lacks: creation time, spend and
    // workspace. The time is fixed so that the answer can be compared exactly.
    fakes_.session_views->sessions[session.id] = {session, "2026-01-02T03:04:05Z", spend, workspace_};
    // The session port keeps its own copy under the same id, so a later change to one copy does
    // not reach the other.
    fakes_.sessions->sessions[session.id] = session;
    return session.id;
  }

  // Declared first and so destroyed last: the directory outlives the kernel that was given its
  // path.
  testing::TempDir home_;
  testing::FakeKernelPorts fakes_;
  std::shared_ptr<testing::FakeServerKernel> kernel_;
  std::shared_ptr<AppState> state_;
  HandlerTable table_;
  const core::Uuid workspace_ = core::Uuid::new_v4();
};

TEST_F(FakePortRoutes, VaultRoutesWriteThroughTheVaultPortAndAuditWithoutTheSecret) {
  const auto owner = caller("owner", UserRole::Owner);
  const HttpResponse stored = call("/vault/keys/{key}", Method::Put, {{"key", "GITHUB_TOKEN"}}, owner,
                                   R"({"value": " ghp-secret "})");
  ASSERT_EQ(stored.status, 200u) << stored.body;
  // The spaces around the submitted value are trimmed before it is stored.
  EXPECT_EQ(fakes_.vault->secrets.at("GITHUB_TOKEN"), "ghp-secret");
  // The audit line names the key and leaves the value out.
  EXPECT_EQ(fakes_.audit->details(), std::vector<std::string>{"vault key GITHUB_TOKEN set"});

  // A vault that refuses the write answers 503 and audits nothing more.
  fakes_.vault->refuse_writes = true;
  const HttpResponse refused = call("/vault/keys/{key}", Method::Put, {{"key", "GITHUB_TOKEN"}}, owner,
                                    R"({"value": "ghp-other"})");
  EXPECT_EQ(refused.status, 503u);
  // The refused value must not be echoed in the error body either.
  EXPECT_EQ(refused.body.find("ghp-other"), std::string::npos) << refused.body;
  EXPECT_EQ(fakes_.audit->details().size(), 1u);

  // Refused callers are audited as denials, and reach no vault operation.
  const HttpResponse admin = call("/vault/keys", Method::Get, {}, caller("ada", UserRole::Admin));
  // Even listing the keys is denied to an Admin; the calls that succeed here are made by an Owner.
  EXPECT_EQ(admin.status, 403u);
  EXPECT_EQ(fakes_.audit->entries.back().action, memory::AuditAction::PermissionDenied);

  // refuse_writes is still set, yet the removal succeeds: in this fake the flag does not stop a
  // removal. The key is still there because the refused write left the first value in place.
  const HttpResponse removed = call("/vault/keys/{key}", Method::Delete, {{"key", "GITHUB_TOKEN"}}, owner);
  ASSERT_EQ(removed.status, 200u) << removed.body;
  EXPECT_EQ(Json::parse(removed.body)["removed"], true);
  EXPECT_FALSE(fakes_.vault->secrets.contains("GITHUB_TOKEN"));
}

TEST_F(FakePortRoutes, SessionDetailIsBuiltFromTheSessionPortsAlone) {
  const auto agent = fakes_.agents->add("helper", "alice");
  // The spend is 0.25 in cost and 1200 tokens, checked below as cost_usd and total_tokens.
  const auto session = store_session(agent->id, {0.25, 1200});
  // The session port's running set is what makes the detail answer active.
  fakes_.sessions->running = {session};

  const HttpResponse answer = call("/sessions/{id}", Method::Get, {{"id", session.to_string()}}, std::nullopt);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json body = Json::parse(answer.body);
  EXPECT_EQ(body["radur_id"], agent->id.to_string());
  EXPECT_EQ(body["created_at"], "2026-01-02T03:04:05Z");
  EXPECT_EQ(body["workspace_id"], workspace_.to_string());
  EXPECT_EQ(body["active"], true) << "a turn runs in it";
  EXPECT_EQ(body["cost_usd"], 0.25);
  EXPECT_EQ(body["total_tokens"], 1200);

  // Visibility follows the agent's author; a failed store query is scrubbed.
  const struct {
    std::optional<AuthenticatedApiUser> who;
    unsigned status;
  } cases[] = {{caller("alice", UserRole::Viewer), 200}, {caller("bob", UserRole::User), 404},
               {caller("bob", UserRole::Admin), 200}};
  // alice passes as the author although she is only a Viewer. bob is no author, so as a User he
  // gets 404, not 403, while the Admin role lets him in.
  for (const auto& c : cases) {
    EXPECT_EQ(call("/sessions/{id}", Method::Get, {{"id", session.to_string()}}, c.who).status, c.status)
        << c.who->name;
  }
  // Set last, because session lookups through this port fail from here on.
  fakes_.session_views->failure = "disk on fire";
  const HttpResponse failed = call("/sessions/{id}", Method::Get, {{"id", session.to_string()}}, std::nullopt);
  EXPECT_EQ(failed.status, 500u);
  // The store's own error text must stay out of the answer.
  EXPECT_EQ(failed.body.find("disk on fire"), std::string::npos) << failed.body;
}

TEST_F(FakePortRoutes, LabelAndStatisticsViewsAskTheViewPortForTheNamedAgent) {
  const auto agent = fakes_.agents->add("helper", "alice");
  const auto session = store_session(agent->id, {});
  // Only the view port's copy gets the label, so a match by label shows that this port was asked.
  fakes_.session_views->sessions[session].session.label = "Draft plan";
  memory::RadurStats24h figures;
  // One session is stored but the figure is 7, so the answer can only come from the port's
  // statistics and not from counting.
  figures.sessions_24h = 7;
  fakes_.session_views->stats[agent->id] = figures;

  // The agent is given by name instead of id, and the handler itself decodes "Draft%20plan" to
  // "Draft plan". The lower-case label in the next call finds nothing, as labels match by exact
  // case.
  const HttpResponse by_name = call("/agents/{id}/sessions/by-label/{label}", Method::Get,
                                    {{"id", "helper"}, {"label", "Draft%20plan"}}, std::nullopt);
  ASSERT_EQ(by_name.status, 200u) << by_name.body;
  EXPECT_EQ(Json::parse(by_name.body)["session_id"], session.to_string());
  EXPECT_EQ(call("/agents/{id}/sessions/by-label/{label}", Method::Get, {{"id", "helper"}, {"label", "draft plan"}},
                 std::nullopt)
                .status,
            404u);

  const HttpResponse stats = call("/agents/{id}/stats", Method::Get, {{"id", agent->id.to_string()}}, std::nullopt);
  ASSERT_EQ(stats.status, 200u) << stats.body;
  EXPECT_EQ(Json::parse(stats.body)["sessions_24h"], 7);
  // Statistics follow the same visibility: a User who is not the author gets 404.
  EXPECT_EQ(call("/agents/{id}/stats", Method::Get, {{"id", agent->id.to_string()}}, caller("bob", UserRole::User))
                .status,
            404u);
}

TEST_F(FakePortRoutes, DeletionAnswersTheIdsTheSessionPortRemoved) {
  // This id is stored in no fake, so the ids in the answer are those the port reports as removed.
  const auto session = types::SessionId::random();
  const HttpResponse deleted =
      call("/sessions/{id}", Method::Delete, {{"id", session.to_string()}}, caller("owner", UserRole::Owner));
  ASSERT_EQ(deleted.status, 200u) << deleted.body;
  EXPECT_EQ(Json::parse(deleted.body)["deleted_session_ids"], Json::array({session.to_string()}));
  // Comparing the whole list also proves that the port was called exactly once.
  EXPECT_EQ(fakes_.session_ops->calls, std::vector<std::string>{"delete " + session.to_string()});
}

TEST_F(FakePortRoutes, AServerWhoseKernelServesNoPortsAnswers503) {
  // The handler table was built while the ports were there, so this passes only if handlers look
  // the ports up on each request.
  kernel_->kernel_ports = {};
  const auto agent = types::RadurId::random().to_string();
  const struct {
    std::string_view route;
    Method method;
    std::vector<std::pair<std::string, std::string>> params;
  } cases[] = {
      {"/vault/keys", Method::Get, {}},
      {"/sessions/{id}", Method::Get, {{"id", types::SessionId::random().to_string()}}},
      {"/sessions/{id}", Method::Delete, {{"id", types::SessionId::random().to_string()}}},
      {"/agents/{id}/stats", Method::Get, {{"id", agent}}},
  };
  for (const auto& c : cases) {
    // The Owner role keeps a permission refusal from answering first, and 503 must also come
    // before any not-found answer for these random ids.
    EXPECT_EQ(call(c.route, c.method, c.params, caller("owner", UserRole::Owner)).status, 503u) << c.route;
  }
}

}  // namespace
}  // namespace corvexa::api::routes
