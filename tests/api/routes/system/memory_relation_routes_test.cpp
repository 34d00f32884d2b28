// The relation triple route over a booted kernel: triples land once in the
// known agent's knowledge graph, and the refusals come in their order
// (body, proactive memory off, namespace rights, unknown agent).

#include "api/routes/system/memory_relation_routes.h"

#include <gtest/gtest.h>

#include "api/routes/route_fixture.h"
#include "memory/knowledge/knowledge_store.h"
#include "support/write_file.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::system;
namespace {

AuthenticatedApiUser caller(std::string name, types::UserRole role) {
  return {name, types::UserId::from_name(name), role};
}

const std::string kTriple =
    R"({"subject":"User","subject_type":"person","relation":"works_at","object":"Acme","object_type":"organization"})";

class RelationRoute : public RouteTest {
 protected:
  HttpResponse post(std::string body, std::string id, std::optional<AuthenticatedApiUser> user) {
    HttpRequest r = request(std::move(body), std::move(id));
    r.user = std::move(user);
    return memory_store_relations(state_, r);
  }
};

TEST_F(RelationRoute, TriplesOfAKnownAgentAreStoredOnceAndCountedAsSent) {
  const auto admin = caller("ada", types::UserRole::Admin);
  // A duplicate in the body is counted but kept once; an extra key is ignored.
  const std::string body = "[" + kTriple + "," + kTriple.substr(0, kTriple.size() - 1) + R"(,"confidence":0.2}])";
  HttpResponse answer = post(body, radur_, admin);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.body, R"({"radur_id":")" + radur_ + R"(","triples_processed":2})");
  EXPECT_EQ(post("[]", radur_, admin).body, R"({"radur_id":")" + radur_ + R"(","triples_processed":0})");

  // The agent's id in upper case is echoed as sent and stored under the
  // agent's own id, where its turns read.
  std::string upper = radur_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  answer = post("[" + kTriple + "]", upper, caller("olga", types::UserRole::Owner));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(Json::parse(answer.body)["radur_id"], upper);

  const memory::KnowledgeStore graph(state_.kernel->connection_pool());
  const auto stored = graph.query_graph_scoped({}, radur_, std::nullopt);
  ASSERT_TRUE(stored) << stored.error().display();
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].source.name, "User");
  EXPECT_EQ((*stored)[0].target.name, "Acme");
}

TEST_F(RelationRoute, RefusalsComeInTheirOrder) {
  const auto admin = caller("ada", types::UserRole::Admin);
  struct Case {
    std::string body;
    std::string id;
    std::optional<AuthenticatedApiUser> user;
    unsigned status;
    std::string error;  // the text under "error" (the message of the uniform body)
  };
  const std::string denied = "memory namespace 'proactive' is not writable for the current user";
  const Case cases[] = {
      {kTriple, radur_, admin, 422, ""},                          // one object, not a list
      {"[" + kTriple + "]", "no-agent", caller("uma", types::UserRole::User), 403, denied},
      {"[" + kTriple + "]", radur_, caller("uma", types::UserRole::User), 403, denied},
      {"[" + kTriple + "]", radur_, caller("vera", types::UserRole::Viewer), 403, denied},
      {"[" + kTriple + "]", radur_, std::nullopt, 403, denied},
      {"[" + kTriple + "]", types::RadurId::random().to_string(), admin, 404, "Radur not found"},
      {"[" + kTriple + "]", "not-a-uuid", admin, 404, "Radur not found"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = post(c.body, c.id, c.user);
    EXPECT_EQ(answer.status, c.status) << c.body << " " << answer.body;
    if (c.error.empty()) continue;
    const Json body = Json::parse(answer.body);
    const Json& error = body["error"];
    EXPECT_EQ(error.is_object() ? error["message"] : error, c.error) << answer.body;
    if (c.status == 404) {
      EXPECT_EQ(body["code"], "radur_not_found");
    }
  }
  const memory::KnowledgeStore graph(state_.kernel->connection_pool());
  EXPECT_TRUE(graph.query_graph_scoped({}, std::nullopt, std::nullopt)->empty());
}

class RelationRouteWithoutProactiveMemory : public RelationRoute {
 protected:
  void SetUp() override {
    testing::write_file(home_.path() / "config.toml", "[proactive_memory]\nenabled = false\n");
    RelationRoute::SetUp();
  }
};

TEST_F(RelationRouteWithoutProactiveMemory, EveryCallerGetsTheSameInternalError) {
  for (const auto& user : {std::optional<AuthenticatedApiUser>(), std::optional(caller("ada", types::UserRole::Admin))}) {
    const HttpResponse answer = post("[" + kTriple + "]", radur_, user);
    EXPECT_EQ(answer.status, 500u);
    EXPECT_EQ(Json::parse(answer.body)["message"], "Proactive memory is not enabled") << answer.body;
  }
}

}  // namespace
}  // namespace corvexa::api::routes
