/*
 * Calls the agent handlers directly with hand-built HttpRequest objects, with no HTTP server in
 * between, and checks the status and the JSON or TOML they answer. The fixture tests share the
 * state_ and the agent radur_ of RouteTest, so what a spawn, a kill or a mode change does stays
 * visible to later calls of the same test. The remaining tests need no kernel: they feed
 * manifests, schedules and a small in-memory catalogue to the helpers that build the version token
 * and the agent view.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/routes/radur/radur_helpers.h"
#include "api/routes/radur/radur_lifecycle_routes.h"
#include "api/routes/radur/radur_routes.h"
#include "api/routes/route_fixture.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::radur;
namespace {

class RadurRoutesTest : public RouteTest {
 protected:
  // A wrong status is only an EXPECT, so the body is still parsed and returned. This means
  // refusals have to be JSON as well, which lets the sort test read the error text through the
  // same helper.
  Json get(std::string query, std::optional<AuthenticatedApiUser> user = std::nullopt, unsigned status = 200) {
    HttpRequest req;
    req.method = "GET";
    req.query = std::move(query);
    req.user = std::move(user);
    const HttpResponse answer = list_agents(state_, req);
    EXPECT_EQ(answer.status, status) << answer.body;
    return Json::parse(answer.body);
  }

  // A request on the fixture's agent.
  HttpRequest on_agent(std::string method) const {
    // No user is set here, so the handler sees a request without an authenticated caller. Tests
    // about visibility fill in req.user themselves.
    HttpRequest req;
    req.method = std::move(method);
    req.params = {{"id", radur_}};
    return req;
  }

  void spawn(std::string name, std::string author) {
    types::RadurManifest manifest;
    manifest.name = std::move(name);
    manifest.author = std::move(author);
    manifest.description = "A Helper for tests";
    // ASSERT_TRUE in a void helper returns from the helper only. The calling test goes on after a
    // failed spawn and then reports wrong totals.
    ASSERT_TRUE(state_.kernel->ports().lifecycle->spawn_radur(std::move(manifest), std::nullopt));
  }
};

TEST_F(RadurRoutesTest, ListFiltersSortsAndPages) {
  // The mixed case is deliberate input for the sort. By bytes "Zed" would come before "assistant",
  // but the expected order is assistant, beta, helper, Zed, so names compare without case.
  spawn("Zed", "bob");
  spawn("beta", "alice");
  const Json all = get("");
  EXPECT_EQ(all["total"], 4);  // with the default assistant
  EXPECT_EQ(all["limit"], 500);
  ASSERT_EQ(all["items"].size(), 4u);
  EXPECT_EQ(all["items"][0]["name"], "assistant");
  EXPECT_EQ(all["items"][1]["name"], "beta");
  EXPECT_EQ(all["items"][3]["name"], "Zed");
  EXPECT_EQ(all["items"][1]["sessions_24h"], 1) << "the spawn opened its first session";
  EXPECT_EQ(all["items"][1]["cost_24h"], 0.0);
  // The parsed list is const, and operator[] on a const object cannot add a missing key, so
  // "provisioned" has to be present with a null value.
  EXPECT_EQ(all["items"][1]["provisioned"], nullptr);
  // The first key is "id" although "cost_24h" would sort before it, so the item keeps the order in
  // which its keys were written.
  EXPECT_EQ(all["items"][1].begin().key(), "id");

  // Descending order is Zed, helper, beta, assistant. Offset 1 skips Zed and limit 1 keeps helper,
  // while total still counts all four, since it is taken before paging. The direction is accepted
  // in upper case.
  const Json page = get("sort=name&order=DESC&limit=1&offset=1");
  EXPECT_EQ(page["total"], 4);
  ASSERT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["items"][0]["name"], "helper");
  // A limit above 500 is lowered to 500 instead of refused, and 0 is a valid limit that gives an
  // empty page.
  EXPECT_EQ(get("limit=1000")["limit"], 500);
  EXPECT_EQ(get("limit=0")["items"].size(), 0u);
  EXPECT_EQ(get("q=zed")["total"], 1);
  EXPECT_EQ(get("owner=ALICE")["total"], 2);
  // A user sees only their own agents, whatever owner they ask for.
  const Json mine = get("owner=bob", AuthenticatedApiUser{"alice", types::UserId::random(), types::UserRole::User});
  EXPECT_EQ(mine["total"], 2);
  // Unlike the direction, the sort field is matched with its case, and the refusal quotes the
  // value as it was sent.
  const Json refused = get("sort=Name", std::nullopt, 400);
  EXPECT_EQ(refused["error"], R"(Invalid sort field 'Name'. Valid fields: ["name", "created_at", "last_active", "state"])");
  get("limit=ten", std::nullopt, 400);
}

TEST_F(RadurRoutesTest, GetAnswersTheDetailedViewOrTheSameNotFound) {
  HttpRequest req = on_agent("GET");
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

  // The agent exists, but this viewer is not its author. The answer has to equal that for an id
  // nobody has, or the difference would reveal that the agent is there.
  req.user = AuthenticatedApiUser{"bob", types::UserId::random(), types::UserRole::Viewer};
  const HttpResponse hidden = get_radur(state_, req);
  // Without a user nothing is hidden, so the second 404 can come only from the unknown id.
  req.user.reset();
  req.params = {{"id", types::RadurId::random().to_string()}};
  const HttpResponse missing = get_radur(state_, req);
  EXPECT_EQ(hidden.status, 404u);
  // The two requests carry different ids, so equal bodies also mean that the id is not echoed in
  // the answer.
  EXPECT_EQ(hidden.body, missing.body);
  req.params = {{"id", "nope"}};
  EXPECT_EQ(get_radur(state_, req).status, 400u);
}

TEST_F(RadurRoutesTest, KillIsConfirmedAndIdempotent) {
  HttpRequest req;
  req.method = "DELETE";
  // The init-capture copies radur_, and mutable lets the lambda change that copy. The cast to
  // unsigned char is needed because std::toupper is undefined for negative values other than EOF.
  const std::string upper = [s = radur_]() mutable {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  const std::string missing = types::RadurId::random().to_string();
  struct Case {
    std::string id, query;
    unsigned status;
    std::string expected;  // "code" of a refusal, "status" of a success
  };
  // The rows run in order against one agent: the refusals come first, "confirm=true&x=1" kills it,
  // and the last row relies on that. A missing id answers 200 even without confirmation, so
  // existence is looked at before the confirm flag. "confirm=1" is refused rather than read as
  // true, and the extra key x is ignored.
  const Case cases[] = {
      {"nope", "confirm=true", 400, "invalid_radur_id"},
      {missing, "", 200, "already-deleted"},
      {upper, "", 409, "delete_confirmation_required"},
      {upper, "confirm=false", 409, "delete_confirmation_required"},
      {upper, "confirm=1", 400, "invalid_query"},
      {upper, "confirm=true&x=1", 200, "killed"},
      {upper, "confirm=true", 200, "already-deleted"},
  };
  for (const auto& c : cases) {
    req.params = {{"id", c.id}};
    req.query = c.query;
    const HttpResponse answer = kill_radur(state_, req);
    EXPECT_EQ(answer.status, c.status) << c.query;
    const Json body = Json::parse(answer.body);
    EXPECT_EQ(body.contains("code") ? body["code"] : body["status"], c.expected) << c.query << " " << answer.body;
    if (c.status == 200) {
      // The id comes back as the caller wrote it, here in upper case, not in the form the kernel
      // stores.
      EXPECT_EQ(body["radur_id"], c.id);
    }
  }
}

TEST_F(RadurRoutesTest, ManifestCarriesItsVersionAndModeAndStopAct) {
  HttpRequest req = on_agent("GET");
  const HttpResponse manifest = get_radur_manifest_toml(state_, req);
  ASSERT_EQ(manifest.status, 200u) << manifest.body;
  EXPECT_EQ(manifest.headers.get("content-type"), "application/toml");
  const std::string tag(manifest.headers.get("etag").value_or(""));
  // 64 hex digits plus the two quotes around an entity tag make 66, which is why the next check
  // takes 64 characters from position 1.
  ASSERT_EQ(tag.size(), 66u);
  EXPECT_EQ(tag.substr(1, 64), manifest_version(state_.kernel->ports().agents->radur_entry(*types::RadurId::parse(radur_))->manifest));
  EXPECT_NE(manifest.body.find("name = \"helper\""), std::string::npos) << manifest.body;
  req.user = AuthenticatedApiUser{"ALICE", types::UserId::random(), types::UserRole::Viewer};
  EXPECT_EQ(get_radur_manifest_toml(state_, req).status, 200u) << "authors compare without ASCII case";

  HttpRequest mode = on_agent("PUT");
  mode.headers.set("content-type", "application/json");
  mode.body = R"({"mode":"observe"})";
  const HttpResponse set = set_radur_mode(state_, mode);
  ASSERT_EQ(set.status, 200u) << set.body;
  // This compares the whole text, so the order of the keys counts too.
  EXPECT_EQ(set.body, R"({"status":"updated","radur_id":")" + radur_ + R"(","mode":"observe"})");
  EXPECT_EQ(state_.kernel->ports().agents->radur_entry(*types::RadurId::parse(radur_))->mode, types::RadurMode::Observe);
  // Mode words are matched with their case: "full" is accepted further down, "Full" is not.
  mode.body = R"({"mode":"Full"})";
  EXPECT_EQ(set_radur_mode(state_, mode).status, 422u);
  mode.body = R"({"mode":"full"})";
  mode.params = {{"id", types::RadurId::random().to_string()}};
  EXPECT_EQ(set_radur_mode(state_, mode).status, 404u);

  HttpRequest stop;
  stop.method = "POST";
  stop.params = {{"id", types::RadurId::random().to_string()}};
  // An id with no agent behind it is answered like an idle agent, with a message instead of a
  // not-found error.
  EXPECT_EQ(Json::parse(stop_radur(state_, stop).body)["message"], "No active run");
}

TEST(ManifestVersion, IgnoresKeyOrderAndTheInheritedFlag) {
  types::RadurManifest a;
  a.name = "x";
  types::RadurManifest b = a;
  // Only this flag differs between a and b, so equal tokens show that it stays out of the hash.
  b.exec_policy_inherited = !a.exec_policy_inherited;
  const std::string token = manifest_version(a);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(manifest_version(b), token);
  b.tags = {"one", "two"};
  types::RadurManifest c = b;
  // The same tags in another order give another token, because the order of a list is part of the
  // content.
  c.tags = {"two", "one"};
  EXPECT_NE(manifest_version(b), manifest_version(c));
}

TEST(RadurView, ScheduleLabelsAndResolvedModel) {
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
  // The word "default" with an empty model takes both values from the fallback. The match is
  // exact: "Default" below is kept as an ordinary provider name.
  manifest.model.provider = "default";
  manifest.model.model = "";
  EXPECT_EQ(resolved_model(manifest, fallback), std::make_pair(std::string("groq"), std::string("llama")));
  manifest.model.provider = "Default";
  EXPECT_EQ(resolved_model(manifest, fallback).first, "Default");
}

TEST(RadurView, TierThinkingAndCredentialsComeFromTheCatalogue) {
  const std::string entry =
      "[provider]\nid = \"acme\"\n[[models]]\nid = \"deep\"\ndisplay_name = \"Deep\"\ntier = \"frontier\"\n"
      "input_cost_per_m = 1\noutput_cost_per_m = 2\ncontext_window = 1000\nmax_output_tokens = 10\n"
      "supports_thinking = true\n";
  auto catalog = std::make_shared<runtime::catalog::ModelCatalog>(runtime::catalog::ModelCatalog::from_sources({{entry, "t"}}, std::nullopt));
  types::RadurEntry agent;
  agent.state = types::RadurState::Running;
  agent.manifest.model.provider = "acme";
  agent.manifest.model.model = "deep";
  const types::DefaultModelConfig fallback;

  // No overrides are passed, so the tier and the thinking flag come straight from the catalogue
  // entry. The agent is Running, yet ready is false because the provider's key is missing.
  const Json known = enrich_radur_json(agent, fallback, nullptr, CatalogView{catalog, nullptr});
  EXPECT_EQ(known["model_tier"], "frontier");
  EXPECT_EQ(known["supports_thinking"], true);
  EXPECT_EQ(known["auth_status"], "missing");  // a fresh provider has no key
  EXPECT_EQ(known["ready"], false);

  // Overrides are keyed "provider:model", and a value set there wins over the catalogue's own
  // true.
  auto overrides = std::make_shared<types::ModelOverridesMap>();
  (*overrides)["acme:deep"].supports_thinking = false;
  // The views share this catalogue object, so the next call sees the new status without a rebuild.
  catalog->set_provider_auth_status("acme", types::AuthStatus::Configured);
  const Json overridden = enrich_radur_json(agent, fallback, nullptr, CatalogView{catalog, overrides});
  EXPECT_EQ(overridden["supports_thinking"], false);
  EXPECT_EQ(overridden["auth_status"], "configured");
  EXPECT_EQ(overridden["ready"], true);

  agent.manifest.model.provider = "elsewhere";
  agent.manifest.model.model = "other";
  const Json unknown = enrich_radur_json(agent, fallback, nullptr, CatalogView{catalog, nullptr});
  EXPECT_EQ(unknown["model_tier"], "unknown");
  EXPECT_EQ(unknown["auth_status"], "unknown");
  EXPECT_EQ(unknown["supports_thinking"], false);
  EXPECT_EQ(unknown["ready"], true);  // an unknown status counts as ready
}

}  // namespace
}  // namespace corvexa::api::routes
