/*
 * Drives the bulk create, start, stop and delete handlers directly against a booted kernel,
 * without a router. A request whose shape or size is wrong is refused as a whole with 400 or 422,
 * while an accepted one answers 200 and reports success or failure per entry, in request order.
 * The tests therefore read both the JSON answer and the kernel's agent registry, since the answer
 * alone would not show a stray spawn or a missed delete. The fixture's agent, radur_, serves as
 * the known-good id throughout.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/routes/radur/bulk_routes.h"
#include "api/routes/route_fixture.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::radur;
namespace {

class BulkRoutesTest : public RouteTest {
 protected:
  // Takes the handler as a pointer so that one helper serves all four routes. The request is a
  // named local because handlers take it by non-const reference.
  HttpResponse post(HttpResponse (*handler)(const AppState&, HttpRequest&), const Json& body) {
    HttpRequest req = request(body.dump());
    return handler(state_, req);
  }

  // The smallest manifest used here holds just a name: spawn_of("solo") sends the TOML line name =
  // "solo".
  static Json spawn_of(std::string_view name) {
    return Json{{"manifest_toml", "name = \"" + std::string(name) + "\"\n"}};
  }

  // Counts in the registry itself, so it also sees agents that an answer fails to mention.
  std::size_t agent_count() { return state_.kernel->ports().agents->radur_entries().size(); }
};

TEST_F(BulkRoutesTest, SizeLimitsRefuseTheWholeRequest) {
  Json fifty_one = Json::array();
  // Names bulk-0 to bulk-50, all different, so a name clash cannot be what keeps the count down.
  for (int i = 0; i < 51; ++i) fifty_one.push_back(spawn_of("bulk-" + std::to_string(i)));
  const std::size_t before = agent_count();
  struct Case {
    HttpResponse (*handler)(const AppState&, HttpRequest&);
    Json body;
    std::string error;
  };
  // The oversized delete lists the real agent 51 times. If entries were handled before the size
  // check, that agent would be gone and the count below would drop.
  const Case cases[] = {
      {bulk_create_agents, {{"agents", Json::array()}}, "bulk array is empty"},
      {bulk_start_agents, {{"radur_ids", Json::array()}}, "bulk array is empty"},
      {bulk_delete_agents, {{"radur_ids", Json::array()}}, "bulk array is empty"},
      {bulk_stop_agents, {{"radur_ids", Json::array()}}, "bulk array is empty"},
      {bulk_delete_agents, {{"radur_ids", Json(std::vector<std::string>(51, radur_))}},
       "bulk array size 51 exceeds maximum 50"},
      {bulk_create_agents, {{"agents", fifty_one}}, "bulk array size 51 exceeds maximum 50"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = post(c.handler, c.body);
    EXPECT_EQ(answer.status, 400u);
    EXPECT_EQ(Json::parse(answer.body), (Json{{"error", c.error}}));
  }
  EXPECT_EQ(agent_count(), before);
  // An empty array alone gives 400; with an unknown field beside it the answer is 422, so the
  // body's shape is checked before its size.
  EXPECT_EQ(post(bulk_start_agents, {{"radur_ids", Json::array()}, {"more", 1}}).status, 422u);

  // Dropping the last of the 51 entries leaves exactly 50, which shows that the maximum itself is
  // allowed.
  fifty_one.erase(50);
  const Json fifty = Json::parse(post(bulk_create_agents, {{"agents", fifty_one}}).body);
  EXPECT_EQ(fifty["succeeded"], 50);
  EXPECT_EQ(agent_count(), before + 50);
}

TEST_F(BulkRoutesTest, CreationReportsEachEntryInOrder) {
  // The first entry takes the name "twin", so the second clashes with it, and the empty object
  // offers nothing to build from. "solo" is still created after both failures: 2 succeeded, 2
  // failed.
  const Json body = {{"agents", Json::array({spawn_of("twin"), spawn_of("twin"), Json::object(), spawn_of("solo")})}};
  const HttpResponse answer = post(bulk_create_agents, body);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json out = Json::parse(answer.body);
  EXPECT_EQ(out["total"], 4);
  EXPECT_EQ(out["succeeded"], 2);
  EXPECT_EQ(out["failed"], 2);
  const Json& results = out["results"];
  EXPECT_EQ(results[0]["index"], 0);
  EXPECT_EQ(results[0]["success"], true);
  EXPECT_EQ(results[0]["name"], "twin");
  // Parsing the id and printing it again must give the same text, so the answer carries the
  // canonical form.
  EXPECT_EQ(results[0]["radur_id"], types::RadurId::parse(results[0]["radur_id"].get<std::string>())->to_string());
  EXPECT_EQ(results[1]["code"], "radur_already_exists");
  EXPECT_EQ(results[1]["success"], false);
  EXPECT_FALSE(results[1].contains("radur_id"));
  EXPECT_EQ(results[2]["code"], "template_required");
  EXPECT_EQ(results[3]["index"], 3);
  EXPECT_EQ(results[3]["success"], true);
  EXPECT_EQ(results[0].begin().key(), "index");
}

TEST_F(BulkRoutesTest, StartPutsEachListedAgentIntoFullMode) {
  const types::RadurId id = *types::RadurId::parse(radur_);
  // Begins in Observe so that finding Full at the end shows that the start call changed the mode.
  ASSERT_TRUE(state_.kernel->ports().lifecycle->set_radur_mode(id, types::RadurMode::Observe));
  std::string upper = radur_;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string missing = types::RadurId::random().to_string();
  const HttpResponse answer = post(bulk_start_agents, {{"radur_ids", {"nope", missing, upper, radur_}}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json out = Json::parse(answer.body);
  EXPECT_EQ(out["total"], 4);
  EXPECT_EQ(out["succeeded"], 2);
  // Each row echoes the id as the caller spelled it, even in upper case. The last two ids name the
  // same agent and both succeed, so starting an agent twice is no error: 2 of 4.
  EXPECT_EQ(out["results"][0], (Json{{"radur_id", "nope"}, {"success", false}, {"error", "Invalid agent ID"}}));
  EXPECT_EQ(out["results"][1], (Json{{"radur_id", missing}, {"success", false}, {"error", "Radur not found"}}));
  EXPECT_EQ(out["results"][2], (Json{{"radur_id", upper}, {"success", true}, {"message", "Radur set to Full mode"}}));
  EXPECT_EQ(state_.kernel->ports().agents->radur_entry(id)->mode, types::RadurMode::Full);
}

TEST_F(BulkRoutesTest, DeleteAndStopReportEachIdInOrder) {
  const types::RadurId id = *types::RadurId::parse(radur_);
  const std::string missing = types::RadurId::random().to_string();
  // An idle agent has nothing to stop, which still counts as done.
  const Json stopped = Json::parse(post(bulk_stop_agents, {{"radur_ids", {"nope", radur_}}}).body);
  EXPECT_EQ(stopped["succeeded"], 1);
  EXPECT_EQ(stopped["results"][0], (Json{{"radur_id", "nope"}, {"success", false}, {"error", "Invalid agent ID"}}));
  EXPECT_EQ(stopped["results"][1], (Json{{"radur_id", radur_}, {"success", true}, {"message", "No active run"}}));

  // The same id twice: the first kill succeeds, the second finds no agent,
  // which reads as an internal failure, never a not-found text.
  const HttpResponse answer = post(bulk_delete_agents, {{"radur_ids", {"nope", missing, radur_, radur_}}});
  // Three of the four entries fail, yet the status stays 200; callers must read the rows.
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json out = Json::parse(answer.body);
  EXPECT_EQ(out["total"], 4);
  EXPECT_EQ(out["succeeded"], 1);
  EXPECT_EQ(out["failed"], 3);
  const Json expected[] = {
      {{"radur_id", "nope"}, {"success", false}, {"error", "Invalid agent ID"}},
      {{"radur_id", missing}, {"success", false}, {"error", "Internal server error"}},
      {{"radur_id", radur_}, {"success", true}, {"message", "Deleted"}},
      {{"radur_id", radur_}, {"success", false}, {"error", "Internal server error"}},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(out["results"][i], expected[i]) << i;
  EXPECT_EQ(state_.kernel->ports().agents->radur_entry(id), nullptr);
}

}  // namespace
}  // namespace corvexa::api::routes
