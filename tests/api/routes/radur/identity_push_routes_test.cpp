// The list of agent identity bindings and the proactive push, on a
// kernel booted through the server's own boot (no chat adapter runs there).

#include <gtest/gtest.h>

#include "api/routes/radur/push_routes.h"
#include "api/routes/radur/identity_list_routes.h"
#include "api/routes/route_fixture.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::radur;
namespace {

class IdentityPushRoutesTest : public RouteTest {
 protected:
  // Reuses the fixture's request builder with an empty body and then sets the method to GET.
  HttpRequest get(std::string id) {
    HttpRequest out = request("", std::move(id));
    out.method = "GET";
    return out;
  }
};

TEST_F(IdentityPushRoutesTest, IdentitiesListEveryBoundNameInNameOrder) {
  // Spawned in reverse alphabetical order, so a list in creation order would fail the sort check
  // below.
  ASSERT_TRUE(ports().lifecycle->spawn_radur(fake_manifest("beta"), std::nullopt));
  ASSERT_TRUE(ports().lifecycle->spawn_radur(fake_manifest("alpha"), std::nullopt));
  const HttpResponse answer = list_radur_identities(state_, get(""));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json rows = Json::parse(answer.body);
  std::vector<std::string> names;
  for (const auto& row : rows) {
    names.push_back(row["name"].get<std::string>());
    std::vector<std::string> keys;
    for (const auto& [key, value] : row.items()) keys.push_back(key);
    // This is not alphabetical order, so the check also fixes the order in which the fields are
    // written.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "canonical_uuid", "created_at"}));
    // Times must carry the numeric UTC offset; a trailing "Z" would fail here.
    EXPECT_TRUE(row["created_at"].get<std::string>().ends_with("+00:00")) << row.dump();
    const std::string id = row["canonical_uuid"].get<std::string>();
    EXPECT_EQ(types::RadurId::parse(id)->to_string(), id) << "lower-case hyphenated";
    // Ties the fixture agent's name to its known id, so a row that mixes up two agents is caught.
    if (row["name"] == "helper") EXPECT_EQ(id, radur_);
  }
  EXPECT_TRUE(std::ranges::is_sorted(names)) << rows.dump();
  EXPECT_NE(std::ranges::find(names, "alpha"), names.end());
  EXPECT_NE(std::ranges::find(names, "beta"), names.end());
}

TEST_F(IdentityPushRoutesTest, PushChecksTheAgentAndFieldsAndHidesTheAdaptersFailure) {
  std::string upper = radur_;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A blank message and an empty thread_id are deliberate: this body gets past validation and
  // reaches the send, so only a truly empty string counts as missing.
  const Json good = {{"channel", "telegram"}, {"recipient", "42"}, {"message", "  "}, {"thread_id", ""}};
  struct Case {
    std::string id;
    Json body;
    unsigned status;
    Json answer;  // empty: only the status is checked
  };
  // An empty channel is a 400 with a text of its own, while an absent message or an unknown field
  // is a 422 from reading the body. The last row sends the id in upper case and expects the
  // lower-case radur_ back.
  const Case cases[] = {
      {"nope", good, 400, {{"error", "Invalid agent ID"}}},
      {types::RadurId::random().to_string(), good, 404, {{"error", "Radur not found"}}},
      {radur_, {{"channel", ""}, {"recipient", "42"}, {"message", "hi"}}, 400,
       {{"error", "channel, recipient, and message are required"}}},
      {radur_, {{"channel", "telegram"}, {"recipient", "42"}}, 422, {}},
      {radur_, {{"channel", "telegram"}, {"recipient", "42"}, {"message", "hi"}, {"extra", 1}}, 422, {}},
      // No adapter runs here: the send fails, and the caller sees only the
      // fixed detail with the agent's canonical id.
      {upper, good, 502,
       {{"success", false}, {"detail", "Channel adapter rejected the message"}, {"radur_id", radur_}}},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = push_message(state_, request(c.body.dump(), c.id));
    EXPECT_EQ(answer.status, c.status) << c.body.dump() << " " << answer.body;
    // A Json built from {} is null, which is how the two 422 rows skip the body comparison.
    if (!c.answer.is_null()) EXPECT_EQ(Json::parse(answer.body), c.answer);
  }
}

}  // namespace
}  // namespace corvexa::api::routes
