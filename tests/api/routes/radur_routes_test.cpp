/*
 * Checks the agent list, the detailed view of one agent and the helpers that format a schedule and
 * resolve a model. The handlers are called directly with the fixture's state, so a request's user
 * is whatever the test puts there and no router or login takes part. The fixture has already
 * spawned "helper" by alice, which is why the totals are one higher than the agents a test adds.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/routes/radur_routes.h"
#include "api/routes/route_fixture.h"

namespace corvexa::api::routes {
namespace {

class RadurRoutesTest : public RouteTest {
 protected:
  // The status is checked without stopping, and the body is parsed for refusals too, so a caller
  // can go on to read the error text. With no user the list is not narrowed to one owner.
  Json get(std::string query, std::optional<AuthenticatedApiUser> user = std::nullopt, unsigned status = 200) {
    HttpRequest req;
    req.method = "GET";
    req.query = std::move(query);
    req.user = std::move(user);
    const HttpResponse answer = list_agents(state_, req);
    EXPECT_EQ(answer.status, status) << answer.body;
    return Json::parse(answer.body);
  }

  // ASSERT_TRUE needs a void function and leaves only this helper, so after a failed spawn the
  // calling test still runs on.
  void spawn(std::string name, std::string author) {
    types::RadurManifest manifest;
    manifest.name = std::move(name);
    manifest.author = std::move(author);
    manifest.description = "A Helper for tests";
    ASSERT_TRUE(state_.kernel->kernel_api()->spawn_radur(std::move(manifest), std::nullopt));
  }
};

TEST_F(RadurRoutesTest, ListFiltersSortsAndPages) {
  spawn("Zed", "bob");
  spawn("beta", "alice");
  const Json all = get("");
  EXPECT_EQ(all["total"], 3);
  EXPECT_EQ(all["limit"], 500);
  ASSERT_EQ(all["items"].size(), 3u);
  // The default order ignores case: beta, helper, Zed. Plain byte order would put "Zed" first.
  EXPECT_EQ(all["items"][0]["name"], "beta");
  EXPECT_EQ(all["items"][2]["name"], "Zed");
  EXPECT_EQ(all["items"][0]["sessions_24h"], 1) << "the spawn opened its first session";
  EXPECT_EQ(all["items"][0]["cost_24h"], 0.0);
  EXPECT_EQ(all["items"][0]["provisioned"], nullptr);
  // Pins the field order of the answer: sorted alphabetically, "cost_24h" would come before "id".
  EXPECT_EQ(all["items"][0].begin().key(), "id");

  // Descending gives Zed, helper, beta, so offset 1 with limit 1 leaves helper. The total still
  // counts all three, not the page.
  const Json page = get("sort=name&order=DESC&limit=1&offset=1");
  EXPECT_EQ(page["total"], 3);
  ASSERT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["items"][0]["name"], "helper");
  // A limit above 500 is cut to 500, while a limit of 0 is honoured as an empty page.
  EXPECT_EQ(get("limit=1000")["limit"], 500);
  EXPECT_EQ(get("limit=0")["items"].size(), 0u);
  EXPECT_EQ(get("q=zed")["total"], 1);
  EXPECT_EQ(get("owner=ALICE")["total"], 2);
  // A user sees only their own agents, whatever owner they ask for.
  const Json mine = get("owner=bob", AuthenticatedApiUser{"alice", types::UserId::random(), types::UserRole::User});
  EXPECT_EQ(mine["total"], 2);
  // Sort fields match by exact case, unlike the order, owner and search values above.
  const Json refused = get("sort=Name", std::nullopt, 400);
  EXPECT_EQ(refused["error"], R"(Invalid sort field 'Name'. Valid fields: ["name", "created_at", "last_active", "state"])");
  get("limit=ten", std::nullopt, 400);
}

TEST_F(RadurRoutesTest, GetAnswersTheDetailedViewOrTheSameNotFound) {
  HttpRequest req;
  req.method = "GET";
  req.params = {{"id", radur_}};
  const HttpResponse answer = get_radur(state_, req);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json body = Json::parse(answer.body);
  EXPECT_EQ(body["id"], radur_);
  EXPECT_EQ(body["model"]["provider"], "fake-local");
  EXPECT_EQ(body["model"]["temperature"], nullptr);
  EXPECT_EQ(body["skills_mode"], "all");
  EXPECT_EQ(body["mcp_servers_mode"], "none");
  EXPECT_EQ(body["schedule"], "manual");
  EXPECT_TRUE(body["created_at"].get<std::string>().ends_with("+00:00"));
  EXPECT_GT(body["injected_footprint_tokens"].get<std::uint64_t>(), 0u);

  // bob did not author the agent, so he must get the very body an unknown id gets; a difference
  // would tell him that it exists.
  req.user = AuthenticatedApiUser{"bob", types::UserId::random(), types::UserRole::Viewer};
  const HttpResponse hidden = get_radur(state_, req);
  req.user.reset();
  req.params = {{"id", types::RadurId::random().to_string()}};
  const HttpResponse missing = get_radur(state_, req);
  EXPECT_EQ(hidden.status, 404u);
  EXPECT_EQ(hidden.body, missing.body);
  // A malformed id is a bad request, apart from a well-formed id that matches nothing.
  req.params = {{"id", "nope"}};
  EXPECT_EQ(get_radur(state_, req).status, 400u);
}

TEST(RadurView, ScheduleLabelsAndResolvedModel) {
  // A default-built schedule is the manual one.
  types::ScheduleMode schedule;
  EXPECT_EQ(format_schedule_mode(schedule), "manual");
  schedule.value = types::ScheduleMode::Continuous{60};
  EXPECT_EQ(format_schedule_mode(schedule), "continuous · 60s");
  schedule.value = types::ScheduleMode::Periodic{"*/5 * * * *"};
  EXPECT_EQ(format_schedule_mode(schedule), "*/5 * * * *");

  types::DefaultModelConfig fallback;
  fallback.provider = "groq";
  fallback.model = "llama";
  types::RadurManifest manifest;
  // The exact word "default" and an empty model both fall back, giving groq and llama. "Default"
  // with a capital is taken as a real provider name and passes through.
  manifest.model.provider = "default";
  manifest.model.model = "";
  EXPECT_EQ(resolved_model(manifest, fallback), std::make_pair(std::string("groq"), std::string("llama")));
  manifest.model.provider = "Default";
  EXPECT_EQ(resolved_model(manifest, fallback).first, "Default");
}

}  // namespace
}  // namespace corvexa::api::routes
