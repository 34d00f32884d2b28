// The per-agent key-value routes over a booted kernel: one table of requests
// and answers per caller role, run in order against the agent "helper"
// (authored by "alice"), then the value rules of PUT and the byte order of
// the listing.

#include "api/routes/system/memory_kv_routes.h"

#include <gtest/gtest.h>

#include "api/routes/route_fixture.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::system;
namespace {

AuthenticatedApiUser caller(std::string name, types::UserRole role) {
  return {name, types::UserId::from_name(name), role};
}

enum class Verb { List, Get, Put, Delete };

class KvRoute : public RouteTest {
 protected:
  HttpResponse call(Verb verb, std::string id, std::string key, std::string body,
                    const std::optional<AuthenticatedApiUser>& user, std::string language = "en") {
    HttpRequest r = request(std::move(body), std::move(id));
    r.params.emplace_back("key", std::move(key));
    r.user = user;
    r.language = std::move(language);
    switch (verb) {
      case Verb::List:
        r.method = "GET";
        return get_radur_kv(state_, r);
      case Verb::Get:
        r.method = "GET";
        return get_radur_kv_key(state_, r);
      case Verb::Put:
        r.method = "PUT";
        return set_radur_kv_key(state_, r);
      case Verb::Delete:
        r.method = "DELETE";
        return delete_radur_kv_key(state_, r);
    }
    return {};
  }
};

struct Case {
  Verb verb;
  std::string id;  // empty: the agent "helper"
  std::string key;
  std::string body;
  unsigned status;
  std::string answer;  // the whole body for a success, the "error" text for a refusal
};

TEST_F(KvRoute, EachRoleGetsItsAnswers) {
  const std::string stranger = types::RadurId::random().to_string();
  const std::string not_found = "Radur not found";
  const std::vector<Case> owner_cases = {
      {Verb::Put, "", "colour", R"({"value":"blue"})", 200, R"({"status":"stored","key":"colour"})"},
      {Verb::Get, "", "colour", "", 200, R"({"key":"colour","value":"blue"})"},
      {Verb::List, "", "", "", 200, R"({"kv_pairs":[{"key":"colour","value":"blue"}]})"},
      // An id no agent has: the store is still the admin's to use.
      {Verb::List, stranger, "", "", 200, R"({"kv_pairs":[]})"},
      {Verb::Put, stranger, "k", "7", 200, R"({"status":"stored","key":"k"})"},
      {Verb::Get, stranger, "k", "", 200, R"({"key":"k","value":7})"},
      {Verb::Get, "", "missing", "", 404, "api-error-kv-key-not-found"},
      {Verb::Delete, "", "missing", "", 204, ""},
      {Verb::Get, "not-a-uuid", "colour", "", 400, "Invalid agent ID"},
      {Verb::Put, "", "big", "\"" + std::string(memory::kKvValueMaxBytes, 'x') + "\"", 500,
       "Memory operation failed"},
  };
  const std::vector<Case> author_cases = {
      {Verb::Get, "", "colour", "", 200, R"({"key":"colour","value":"blue"})"},
      {Verb::Put, "", "colour", R"({"value":{"shade":"navy"}})", 200, R"({"status":"stored","key":"colour"})"},
      {Verb::Get, stranger, "k", "", 404, not_found},
      {Verb::List, stranger, "", "", 404, not_found},
  };
  const std::vector<Case> foreign_cases = {
      {Verb::List, "", "", "", 404, not_found},
      {Verb::Get, "", "colour", "", 404, not_found},
      {Verb::Put, "", "colour", "1", 404, not_found},
      {Verb::Delete, "", "colour", "", 404, not_found},
      {Verb::Get, stranger, "k", "", 404, not_found},
  };
  struct Role {
    std::optional<AuthenticatedApiUser> user;
    const std::vector<Case>* cases;
  };
  const Role roles[] = {
      {caller("olga", types::UserRole::Owner), &owner_cases},
      {caller("ada", types::UserRole::Admin), &owner_cases},
      {std::nullopt, &owner_cases},
      // The author's name matches with ASCII letters folded only.
      {caller("ALICE", types::UserRole::User), &author_cases},
      {caller("alice", types::UserRole::Viewer), &author_cases},
      {caller("bob", types::UserRole::User), &foreign_cases},
      {caller("alice ", types::UserRole::User), &foreign_cases},
      {caller("\xc3\xa0lice", types::UserRole::Viewer), &foreign_cases},
  };
  for (const Role& role : roles) {
    // Each role starts from the same stored values.
    ASSERT_EQ(call(Verb::Put, radur_, "colour", R"("blue")", std::nullopt).status, 200u);
    ASSERT_EQ(call(Verb::Delete, stranger, "k", "", std::nullopt).status, 204u);
    for (const Case& c : *role.cases) {
      SCOPED_TRACE((role.user ? role.user->name : std::string("no caller")) + " " + c.key + " " + c.id);
      const HttpResponse answer = call(c.verb, c.id.empty() ? radur_ : c.id, c.key, c.body, role.user);
      EXPECT_EQ(answer.status, c.status) << answer.body;
      if (c.status < 300) {
        EXPECT_EQ(answer.body, c.answer);
      } else {
        EXPECT_EQ(Json::parse(answer.body)["error"]["message"], c.answer) << answer.body;
      }
      // Every answer after the id was read names the agent for the log.
      if (c.status != 400) {
        EXPECT_EQ(answer.radur_id, types::RadurId::parse(c.id.empty() ? radur_ : c.id)->to_string());
      }
    }
  }
}

TEST_F(KvRoute, PutStoresTheValueMemberOrTheWholeBodyAndListsInByteOrder) {
  struct Put {
    std::string key;
    std::string body;
    std::string stored;
  };
  const Put puts[] = {
      {"nothing", R"({"value":null})", "null"},
      {"one", R"({"value":1,"other":2})", "1"},
      {"list", R"([1,"two"])", R"([1,"two"])"},
      {"whole", R"({"v":1,"w":[true]})", R"({"v":1,"w":[true]})"},
      {"Upper", R"("first")", R"("first")"},
      {"a/b", "3", "3"},
  };
  for (const Put& p : puts) {
    ASSERT_EQ(call(Verb::Put, radur_, p.key, p.body, std::nullopt).status, 200u) << p.key;
  }
  for (const Put& p : puts) {
    const HttpResponse answer = call(Verb::Get, radur_, p.key, "", std::nullopt);
    ASSERT_EQ(answer.status, 200u) << p.key << " " << answer.body;
    EXPECT_EQ(dump_json(Json::parse(answer.body)["value"]), p.stored) << p.key;
  }
  // A key with a slash arrives percent-encoded in its segment.
  EXPECT_EQ(call(Verb::Get, radur_, "a%2Fb", "", std::nullopt).body, R"({"key":"a/b","value":3})");
  ASSERT_EQ(call(Verb::Delete, radur_, "a%2Fb", "", std::nullopt).status, 204u);
  EXPECT_EQ(call(Verb::Get, radur_, "a/b", "", std::nullopt).status, 404u);

  std::vector<std::string> keys;
  const Json listed = Json::parse(call(Verb::List, radur_, "", "", std::nullopt).body);
  for (const auto& pair : listed["kv_pairs"]) {
    keys.push_back(pair["key"].get<std::string>());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"Upper", "list", "nothing", "one", "whole"}));
  // The missing-key text is the same in every language.
  const HttpResponse ru = call(Verb::Get, radur_, "absent", "", std::nullopt, "ru");
  EXPECT_EQ(Json::parse(ru.body)["error"]["message"], "api-error-kv-key-not-found");
}

TEST_F(KvRoute, ExportAndImportMoveAnAgentsPairsAsOneDocument) {
  auto other = ports().lifecycle->spawn_radur(fake_manifest("other"), std::nullopt);
  ASSERT_TRUE(other) << other.error().display();
  const std::string other_id = other->to_string();
  const auto transfer = [&](bool import, const std::string& id, std::string body,
                            const std::optional<AuthenticatedApiUser>& user = std::nullopt) {
    HttpRequest r = request(std::move(body), id);
    r.user = user;
    r.method = import ? "POST" : "GET";
    return import ? import_radur_memory(state_, r) : export_radur_memory(state_, r);
  };
  EXPECT_EQ(transfer(false, radur_, "").body, R"({"radur_id":")" + radur_ + R"(","version":1,"kv":{}})");
  ASSERT_EQ(call(Verb::Put, radur_, "b", "2", std::nullopt).status, 200u);
  ASSERT_EQ(call(Verb::Put, radur_, "a", R"({"value":{"x":1}})", std::nullopt).status, 200u);
  std::string upper = radur_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const HttpResponse exported = transfer(false, upper, "");
  ASSERT_EQ(exported.status, 200u) << exported.body;
  EXPECT_EQ(exported.body, R"({"radur_id":")" + radur_ + R"(","version":1,"kv":{"a":{"x":1},"b":2}})");

  const std::string big = "\"" + std::string(memory::kKvValueMaxBytes, 'x') + "\"";
  struct Case {
    std::string id;
    std::string body;
    unsigned status;
    std::string answer;  // the whole body, or the error's message
    std::string listed;  // the other agent's pairs afterwards
  };
  const std::string stranger = types::RadurId::random().to_string();
  const std::vector<Case> cases = {
      // An export document of one agent imports into another; its own id is ignored.
      {other_id, exported.body, 200, R"({"status":"imported","keys_imported":2})",
       R"([{"key":"a","value":{"x":1}},{"key":"b","value":2}])"},
      {other_id, R"({"kv":[1],"clear_existing":true})", 400, "api-error-kv-missing-kv-object",
       R"([{"key":"a","value":{"x":1}},{"key":"b","value":2}])"},
      {other_id, R"({"clear_existing":true})", 400, "api-error-kv-missing-kv-object",
       R"([{"key":"a","value":{"x":1}},{"key":"b","value":2}])"},
      {other_id, R"({"kv":{},"clear_existing":"yes"})", 200, R"({"status":"imported","keys_imported":0})",
       R"([{"key":"a","value":{"x":1}},{"key":"b","value":2}])"},
      {other_id, R"({"kv":{"c":1,"d":)" + big + R"(,"e":3},"clear_existing":true})", 200,
       R"({"status":"partial","keys_imported":2,"failed_keys":["d"]})",
       R"([{"key":"c","value":1},{"key":"e","value":3}])"},
      {stranger, R"({"kv":{}})", 404, "Radur not found", R"([{"key":"c","value":1},{"key":"e","value":3}])"},
      {"nope", R"({"kv":{}})", 400, "Invalid agent ID", R"([{"key":"c","value":1},{"key":"e","value":3}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    const HttpResponse answer = transfer(true, c.id, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 200) {
      EXPECT_EQ(answer.body, c.answer);
    } else {
      EXPECT_EQ(Json::parse(answer.body)["error"]["message"], c.answer) << answer.body;
    }
    EXPECT_EQ(dump_json(Json::parse(call(Verb::List, other_id, "", "", std::nullopt).body)["kv_pairs"]), c.listed);
  }
  // An admin still needs an agent the registry knows; a stranger to the agent sees none.
  EXPECT_EQ(transfer(false, stranger, "", caller("ada", types::UserRole::Admin)).status, 404u);
  EXPECT_EQ(transfer(false, radur_, "", caller("bob", types::UserRole::User)).status, 404u);
  EXPECT_EQ(transfer(true, radur_, R"({"kv":{"z":1}})", caller("bob", types::UserRole::User)).status, 404u);
  EXPECT_EQ(transfer(false, radur_, "", caller("alice", types::UserRole::User)).status, 200u);
}

}  // namespace
}  // namespace corvexa::api::routes
