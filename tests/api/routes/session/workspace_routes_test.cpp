// Listing, renaming, creating and deleting an agent's named workspaces over a
// booted kernel:
// names are checked and trimmed, the default cannot go, another agent's
// workspace is not found, and deleting moves the sessions that named the
// workspace to the default one.

#include "api/routes/session/workspace_routes.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "api/routes/route_fixture.h"
#include "memory/db/store_support.h"
#include "memory/workspace_store.h"

namespace corvexa::api::routes {
namespace {

class WorkspaceRoutes : public SessionRouteTest {
 protected:
  HttpResponse create(std::string body, std::string agent = {}) {
    return session::create_workspace(state_, request(std::move(body), std::move(agent)));
  }
  HttpResponse list(std::string agent = {}) { return session::list_workspaces(state_, request("", std::move(agent))); }
  HttpResponse rename(const std::string& wid, std::string body, std::string agent = {}) {
    HttpRequest r = request(std::move(body), std::move(agent));
    r.method = "PATCH";
    r.params.emplace_back("wid", wid);
    return session::rename_workspace(state_, r);
  }
  HttpResponse remove(const std::string& wid, std::string agent = {}) {
    HttpRequest r = request("", std::move(agent));
    r.method = "DELETE";
    r.params.emplace_back("wid", wid);
    return session::delete_workspace(state_, r);
  }
  std::string message_of(const HttpResponse& answer) {
    return Json::parse(answer.body)["error"]["message"].get<std::string>();
  }
  // The workspace a stored session names, or "" for none (the default).
  std::string workspace_of(const memory::Session& s) {
    auto c = memory::borrow(*state_.kernel->connection_pool());
    auto w = (*c)->query_row<std::optional<std::string>>("SELECT workspace_id FROM sessions WHERE id = ?1",
                                                         s.id.to_string());
    return w && *w ? **w : std::string();
  }
  HttpResponse move(const memory::Session& s, std::string body, std::string id = {}) {
    HttpRequest r = request(std::move(body));
    r.method = "PUT";
    r.params = {{"id", id.empty() ? s.id.to_string() : std::move(id)}};
    return session::set_session_workspace(state_, r);
  }
  void name_workspace(const memory::Session& s, const std::string& wid) {
    auto c = memory::borrow(*state_.kernel->connection_pool());
    ASSERT_TRUE((*c)->execute("UPDATE sessions SET workspace_id = ?1 WHERE id = ?2", wid, s.id.to_string()));
  }
};

TEST_F(WorkspaceRoutes, NamesAreCheckedAndTrimmed) {
  const std::string too_long(129, 'a');
  const struct {
    std::string body;
    unsigned status;
    std::string answer;  // the stored name, or the refusal's message
  } cases[] = {
      {R"({"name":"  Research notes "})", 200, "Research notes"},
      {R"({"name":"Research notes"})", 200, "Research notes"},  // names need not be unique
      {R"({"name":"Журнал_2-й"})", 200, "Журнал_2-й"},
      {R"({})", 400, "Workspace name must be 1-128 chars"},
      {R"({"name":7})", 400, "Workspace name must be 1-128 chars"},
      {R"({"name":"   "})", 400, "Workspace name must be 1-128 chars"},
      {R"({"name":")" + too_long + R"("})", 400, "Workspace name must be 1-128 chars"},
      {R"({"name":"a/b"})", 400, "Workspace name contains invalid chars"},
      {R"({"name":"v1.2"})", 400, "Workspace name contains invalid chars"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const HttpResponse answer = create(c.body);
    ASSERT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 200) {
      const Json w = Json::parse(answer.body);
      EXPECT_EQ(w["name"], c.answer);
      EXPECT_EQ(w["radur_id"], radur_);
      EXPECT_EQ(w["is_default"], false);
    } else {
      EXPECT_EQ(message_of(answer), c.answer);
    }
  }
  EXPECT_EQ(message_of(create(R"({"name":"x"})", "not-a-uuid")), "Invalid agent id");
}

TEST_F(WorkspaceRoutes, DeletingMovesTheSessionsToTheDefault) {
  const auto general = memory::WorkspaceStore(state_.kernel->connection_pool()).ensure_default(id_);
  ASSERT_TRUE(general) << general.error().display();
  const std::string wid = Json::parse(create(R"({"name":"Drafts"})").body)["id"].get<std::string>();
  const std::string foreign =
      Json::parse(create(R"({"name":"Theirs"})", other_.to_string()).body)["id"].get<std::string>();
  std::vector<memory::Session> sessions;
  for (int i = 0; i < 3; ++i) {
    sessions.push_back(stored(id_, 1));
    name_workspace(sessions.back(), wid);
  }
  const memory::Session untouched = stored(id_, 1);

  EXPECT_EQ(message_of(remove("nope")), "Invalid workspace id");
  EXPECT_EQ(message_of(remove(core::Uuid::new_v4().to_string())), "Workspace not found");
  EXPECT_EQ(message_of(remove(foreign)), "Workspace not found");  // another agent's
  EXPECT_EQ(message_of(remove(general->id.to_string())), "cannot delete the default workspace");

  std::string upper = wid;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const HttpResponse deleted = remove(upper);
  ASSERT_EQ(deleted.status, 200u) << deleted.body;
  EXPECT_EQ(deleted.body, R"({"status":"deleted","workspace_id":")" + upper + R"(","reassigned_session_count":3})");
  for (const auto& s : sessions) EXPECT_EQ(workspace_of(s), general->id.to_string());
  EXPECT_EQ(workspace_of(untouched), "");
  EXPECT_EQ(message_of(remove(wid)), "Workspace not found");

  const std::string empty = Json::parse(create(R"({"name":"Empty"})").body)["id"].get<std::string>();
  EXPECT_EQ(Json::parse(remove(empty).body)["reassigned_session_count"], 0);
}

TEST_F(WorkspaceRoutes, ListedDefaultFirstAndRenamedOnlyForTheirAgent) {
  EXPECT_EQ(Json::parse(list(core::Uuid::new_v4().to_string()).body), Json({{"workspaces", Json::array()}}));
  EXPECT_EQ(message_of(list("not-a-uuid")), "Invalid agent id");
  const auto general = memory::WorkspaceStore(state_.kernel->connection_pool()).ensure_default(id_);
  ASSERT_TRUE(general) << general.error().display();
  const std::string wid = Json::parse(create(R"({"name":"Archive"})").body)["id"].get<std::string>();
  ASSERT_EQ(create(R"({"name":"Zeta"})").status, 200u);
  const std::string foreign =
      Json::parse(create(R"({"name":"Theirs"})", other_.to_string()).body)["id"].get<std::string>();

  // "Archive" sorts before "General", yet the default comes first.
  const Json listed = Json::parse(list().body)["workspaces"];
  ASSERT_EQ(listed.size(), 3u) << listed.dump();
  EXPECT_EQ(listed[0]["name"], "General");
  EXPECT_EQ(listed[0]["is_default"], true);
  EXPECT_EQ(listed[1]["name"], "Archive");
  EXPECT_EQ(listed[2]["name"], "Zeta");
  const std::vector<std::string> keys = {"id", "radur_id", "name", "is_default", "created_at", "updated_at"};
  std::vector<std::string> seen;
  for (const auto& [key, value] : listed[0].items()) seen.push_back(key);
  EXPECT_EQ(seen, keys);

  const std::string cyrillic = [] { std::string s; for (int i = 0; i < 100; ++i) s += "ж"; return s; }();
  const struct {
    std::string wid;
    std::string body;
    std::string agent;
    unsigned status;
    std::string answer;  // the new name, or the refusal's message
  } cases[] = {
      {wid, R"({"name":"  Research  "})", "", 200, "Research"},
      {wid, R"({"name":")" + cyrillic + R"("})", "", 200, cyrillic},
      {general->id.to_string(), R"({"name":"Main"})", "", 200, "Main"},  // the default can be renamed
      {wid, R"({})", "", 400, "Workspace name must be 1-128 chars"},
      {wid, R"({"name":7})", "", 400, "Workspace name must be 1-128 chars"},
      {wid, R"({"name":""})", "", 400, "Workspace name must be 1-128 chars"},
      {wid, R"({"name":"a/b"})", "", 400, "Workspace name contains invalid chars"},
      {wid, R"({"name":"a.b"})", "", 400, "Workspace name contains invalid chars"},
      {foreign, R"({"name":"Mine"})", "", 404, "Workspace not found"},
      {core::Uuid::new_v4().to_string(), R"({"name":"Mine"})", "", 404, "Workspace not found"},
      {"nope", R"({"name":"Mine"})", "", 400, "Invalid workspace id"},
      {"nope", R"({"name":"Mine"})", "not-a-uuid", 400, "Invalid agent id"},  // the agent first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wid + " " + c.body);
    const HttpResponse answer = rename(c.wid, c.body, c.agent);
    ASSERT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 200) {
      EXPECT_EQ(Json::parse(answer.body)["name"], c.answer);
    } else {
      EXPECT_EQ(message_of(answer), c.answer);
    }
  }
  // Another agent's workspace kept its name.
  const Json theirs = Json::parse(list(other_.to_string()).body)["workspaces"];
  const auto kept = std::find_if(theirs.begin(), theirs.end(), [&](const Json& w) { return w["id"] == foreign; });
  ASSERT_NE(kept, theirs.end()) << theirs.dump();
  EXPECT_EQ((*kept)["name"], "Theirs");
}

TEST_F(WorkspaceRoutes, ASessionMovesOnlyAmongItsAgentsWorkspaces) {
  const std::string wid = Json::parse(create(R"({"name":"Drafts"})").body)["id"].get<std::string>();
  const std::string foreign =
      Json::parse(create(R"({"name":"Theirs"})", other_.to_string()).body)["id"].get<std::string>();
  const memory::Session s = stored(id_, 1);
  const std::string sid = s.id.to_string();
  const std::string missing = types::SessionId::random().to_string();
  const struct {
    std::string body;
    std::string id;  // empty: the session `s`
    unsigned status;
    std::string answer;  // the whole body of a success
    std::string stored;  // the session's workspace afterwards ("" for the default)
  } cases[] = {
      {R"({"workspace_id":")" + wid + R"("})", "", 200,
       R"({"status":"updated","session_id":")" + sid + R"(","workspace_id":")" + wid + R"("})", wid},
      // Another agent's workspace is refused and changes nothing.
      {R"({"workspace_id":")" + foreign + R"("})", "", 500, "", wid},
      {R"({"workspace_id":"nope"})", "", 400, "", wid},
      {R"({"workspace_id":")" + wid + R"("})", "not-a-uuid", 400, "", wid},
      {R"({"workspace_id":")" + wid + R"("})", missing, 404, "", wid},
      // null, or no string at all: back to the default.
      {R"({"workspace_id":null})", "", 200,
       R"({"status":"updated","session_id":")" + sid + R"(","workspace_id":null})", ""},
      {R"({"workspace_id":")" + wid + R"("})", "", 200, "", wid},
      {R"([])", "", 200, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " " + c.id);
    const HttpResponse answer = move(s, c.body, c.id);
    ASSERT_EQ(answer.status, c.status) << answer.body;
    if (!c.answer.empty()) EXPECT_EQ(answer.body, c.answer);
    EXPECT_EQ(workspace_of(s), c.stored);
  }
}

}  // namespace
}  // namespace corvexa::api::routes
