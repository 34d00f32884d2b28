// The proactive memory routes over a booted kernel: memories of the agent
// "helper" are written straight into its semantic store, then one table of
// requests and answers per caller role is run in order through the handlers
// the daemon binds (so a row of the table sees the changes of the rows
// before it), and the refusals are checked against the audit trail.

#include "api/routes/system/memory_routes.h"
#include "api/routes/system/memory_transfer_routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "api/routes/route_fixture.h"
#include "api/routes/handler_table.h"
#include "memory/db/store_support.h"
#include "memory/knowledge/semantic_store.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::system;
namespace {

// The id is derived from the name, so a test picks a caller by name and role alone. An anonymous
// request uses std::nullopt in place of this value.
AuthenticatedApiUser caller(std::string name, types::UserRole role) {
  return {name, types::UserId::from_name(name), role};
}

// One row of a request table. Rows are written as brace lists, so the field order is part of the
// format: method, path, body, status, expectation.
struct Case {
  std::string method;
  std::string path;  // below "/api"; "{id}" and "{m}" are filled in
  std::string body;
  unsigned status;
  // The answer's fields that must hold these values (a JSON object), or the
  // text of its error; empty: status only.
  std::string expect;
};

// Binds the routes to a handler table and seeds three memories for the agent in radur_. The counts
// in the tests below follow from that seed, so a change to SetUp changes the numbers they expect.
class MemoryRoutes : public RouteTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first: the lines below use state_.kernel and radur_.
    RouteTest::SetUp();
    // The handlers the daemon binds, over this fixture's state (not owned).
    register_memory_routes(table_, std::shared_ptr<AppState>(std::shared_ptr<AppState>(), &state_));
    // A shared_ptr built from an empty owner and a raw pointer has no control block. The handlers
    // can copy it freely and none of them will delete state_. In return, state_ must outlive
    // table_, which holds because table_ belongs to the derived fixture and is destroyed before
    // the base part.
    register_memory_transfer_routes(table_, std::shared_ptr<AppState>(std::shared_ptr<AppState>(), &state_));
    // The store works on the kernel's own connection pool, so what is written here is what the
    // routes read.
    semantic_ = std::make_unique<memory::SemanticStore>(state_.kernel->connection_pool());
    // The first two contents differ only in letter case and spacing, which makes them one
    // duplicate group. Together the three calls give total 3, two user memories, one session
    // memory and two in the category "preference". The id of this first one is kept because the
    // rows address it as "{m}".
    tea_ = remember("Likes tea", "user_memory", "preference");
    remember("likes   TEA", "user_memory", "preference");
    remember("Asked about the build", "session_memory", std::nullopt);
  }

  // Writes through the store and not through a route, so no caller role is involved and the seed
  // works the same for each test.
  std::string remember(std::string content, std::string scope, std::optional<std::string> category) {
    types::MemoryMetadata metadata;
    // Without a category the key is left out of the metadata, and an export then shows the
    // category as null.
    if (category) metadata["category"] = *category;
    // radur_ must hold a well-formed id, since the parse result is dereferenced at once.
    auto id = semantic_->remember(*types::RadurId::parse(radur_), content, types::MemorySource::Conversation, scope,
                                  metadata, std::nullopt, std::nullopt);
    // An EXPECT, because gtest's fatal assertions can't be used in a function that returns a
    // value.
    EXPECT_TRUE(id) << id.error().display();
    return id->to_string();
  }

  // Replaces just the two exact markers, so the other braces of a JSON body stay as they are:
  // {"ids":["{m}"]} becomes a list with the id of the tea memory.
  std::string filled(std::string text) const {
    for (const auto& [hole, value] : {std::pair<std::string, std::string>{"{id}", radur_}, {"{m}", tea_}}) {
      // The search restarts from the beginning after each replacement. It ends because the
      // inserted ids don't contain the marker.
      for (auto at = text.find(hole); at != std::string::npos; at = text.find(hole)) text.replace(at, hole.size(), value);
    }
    return text;
  }

  // Runs one request through the bound handler of its route pattern.
  HttpResponse call(const Case& c, const std::optional<AuthenticatedApiUser>& user) {
    std::string path = filled(c.path);
    HttpRequest r;
    r.method = c.method;
    r.headers.set("content-type", "application/json");
    r.body = filled(c.body);
    r.user = user;
    // The handlers take the query apart from the path: "/memory?limit=500" becomes path "/memory"
    // and query "limit=500", without the question mark. With no question mark the position is
    // npos, and the substr below keeps the whole path.
    const auto question = path.find('?');
    if (question != std::string::npos) r.query = path.substr(question + 1);
    path = path.substr(0, question);
    // Match against the patterns the table holds.
    const std::vector<std::string> patterns = {"/memory/agents/{id}/level/{level}", "/memory/agents/{id}/search",
                                               "/memory/agents/{id}/count", "/memory/agents/{id}/stats",
                                               "/memory/agents/{id}/duplicates", "/memory/agents/{id}/relations",
                                               "/memory/agents/{id}/consolidate", "/memory/agents/{id}/export",
                                               "/memory/agents/{id}/import",
                                               "/memory/agents/{id}", "/memory/items/{memory_id}/history",
                                               "/memory/items/{memory_id}", "/memory/user/{user_id}",
                                               "/memory/search", "/memory/stats", "/memory/bulk-delete",
                                               "/memory/cleanup", "/memory/decay", "/memory"};
    // No two patterns fit the same path, as they differ in length or in a fixed segment, so the
    // order of the list doesn't decide the result. A new route must be added to the list as well,
    // or its rows fail with "no handler".
    for (const std::string& pattern : patterns) {
      // A fresh list for each pattern, because matches() may add entries before it fails. Path
      // "/memory/agents/7/count" tried against "/memory/agents/{id}/search" has already stored
      // id=7 when the last segment differs.
      std::vector<std::pair<std::string, std::string>> params;
      if (matches(pattern, path, params)) {
        r.params = params;
        const auto handler = table_.find(pattern, method_from_string(c.method));
        // The path is known but has no handler for this method. Leaving the loop leads to the
        // failure below.
        if (!handler) break;
        return handler(r);
      }
    }
    ADD_FAILURE() << "no handler for " << c.method << " " << path;
    return {};
  }

  // The tables' DELETE rows reach the last line. Another method, such as PATCH, needs a line of
  // its own here, or it would be looked up as Delete.
  static Method method_from_string(const std::string& m) {
    if (m == "GET") return Method::Get;
    if (m == "POST") return Method::Post;
    if (m == "PUT") return Method::Put;
    return Method::Delete;
  }

  // Compares segment by segment and puts what stands at a "{name}" segment into params, in path
  // order. Values are passed on undecoded, so "%20%20" reaches the handler in that form. When the
  // result is false, params may hold leftovers.
  static bool matches(const std::string& pattern, const std::string& path,
                      std::vector<std::pair<std::string, std::string>>& params) {
    auto split = [](const std::string& s) {
      std::vector<std::string> out;
      std::size_t start = 1;
      // Starting at 1 skips the leading slash. With <= a trailing slash yields an empty last
      // segment: "/memory/" splits into "memory" and "", and so doesn't match "/memory".
      while (start <= s.size()) {
        const auto slash = s.find('/', start);
        out.push_back(s.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
      }
      return out;
    };
    const auto want = split(pattern);
    const auto have = split(path);
    if (want.size() != have.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (want[i].starts_with("{")) {
        // Cuts off both braces: "{level}" has 7 characters, and the 5 from position 1 are "level".
        params.emplace_back(want[i].substr(1, want[i].size() - 2), have[i]);
      } else if (want[i] != have[i]) {
        return false;
      }
    }
    return true;
  }

  // Sends the rows in order. A wrong status ends the table, since later rows build on the changes
  // of earlier ones, while a wrong field is reported and the run goes on. The fatal check leaves
  // only this function: the calling test continues after it.
  void run(const std::vector<Case>& cases, const std::optional<AuthenticatedApiUser>& user) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
      const HttpResponse answer = call(c, user);
      ASSERT_EQ(answer.status, c.status) << answer.body;
      // Status-only rows stop here, before the body is parsed. The 204 rows depend on this.
      if (c.expect.empty()) continue;
      const Json body = Json::parse(answer.body);
      // The first character picks the kind of check. For an object, just the named fields are
      // compared, so other fields of the answer can change without touching the tables.
      if (c.expect.starts_with("{")) {
        const Json expected = Json::parse(c.expect);
        for (const auto& [key, value] : expected.items()) EXPECT_EQ(body[key], value) << key;
      } else {
        // The route's own {"error": text}, or the shared {"error": {"message": text}}.
        const Json text = body["error"].is_object() ? body["error"]["message"] : body["error"];
        EXPECT_EQ(text, c.expect);
      }
    }
  }

  // Counts denied entries whose detail begins with the prefix. Comparing substr with the prefix
  // takes it literally, whereas LIKE would treat "_" and "%" as wildcards. A failed query gives
  // -1, which no expected count equals.
  std::int64_t audit_rows(std::string_view prefix) {
    auto c = memory::borrow(*state_.kernel->connection_pool());
    auto n = (*c)->query_row<std::int64_t>(
        "SELECT COUNT(*) FROM audit_entries WHERE action = 'PermissionDenied' AND substr(detail, 1, length(?1)) = ?1",
        std::string(prefix));
    return n ? *n : -1;
  }

  HandlerTable table_;
  std::unique_ptr<memory::SemanticStore> semantic_;
  std::string tea_;
};

// The level filter of the list accepts the lower-case words alone: "Session" and an empty value
// both get this text.
const std::string kLevel = "Invalid memory level; expected user, session, or agent";
// The refusal for adding, editing and importing.
const std::string kNotWritable = "memory namespace 'proactive' is not writable for the current user";
// The refusal for deleting, and also for cleanup, decay and consolidation, which count as deletes
// for permissions.
const std::string kNoDelete = "memory delete is not permitted for the current user";

TEST_F(MemoryRoutes, AdminBrowsesEditsAndClearsMemories) {
  // A well-formed id that nothing was stored under. It serves both as a memory id, where the
  // answer is 404, and as an agent id, where clearing still answers 204.
  const std::string unknown = types::RadurId::random().to_string();
  // The order carries the meaning. Two edits of "{m}" give its history two versions. Clearing the
  // session level takes the count from 3 to 2, and clearing the agent brings the total to 0. Some
  // edge cases: limit=500 is cut to 100, limit=0 lists nothing yet keeps total 3, and the count
  // route takes the unknown level "Session" as no filter and counts 3, where "session" counts 1.
  // In the bulk delete of "a", 5 and "b" the number is skipped, so total is 2.
  const std::vector<Case> cases = {
      {"GET", "/memory?limit=500", "", 200, R"({"total":3,"limit":100,"offset":0,"proactive_enabled":true})"},
      {"GET", "/memory?limit=0", "", 200, R"({"total":3,"memories":[]})"},
      {"GET", "/memory?offset=9", "", 200, R"({"total":3,"memories":[]})"},
      {"GET", "/memory?category=preference", "", 200, R"({"total":2})"},
      {"GET", "/memory?level=Session", "", 400, kLevel},
      {"GET", "/memory?level=", "", 400, kLevel},
      {"GET", "/memory?limit=-1", "", 400, ""},
      {"GET", "/memory/search", "", 400, ""},
      {"GET", "/memory/search?level=session&q=build", "", 200, ""},
      {"GET", "/memory/user/abc", "", 500, "Internal server error"},
      {"GET", "/memory/stats", "", 200,
       R"({"total":3,"user_count":2,"session_count":1,"radur_count":0,"categories":{"preference":2},"proactive_enabled":true})"},
      {"GET", "/memory/agents/{id}?level=user", "", 200, R"({"total":2,"limit":10})"},
      {"GET", "/memory/agents/not-a-uuid", "", 500, "Internal server error"},
      {"GET", "/memory/agents/{id}/search?q=TEA", "", 200, ""},
      {"GET", "/memory/agents/{id}/count?level=Session", "", 200, R"({"count":3,"level":"Session"})"},
      {"GET", "/memory/agents/{id}/count?level=session", "", 200, R"({"count":1,"level":"session"})"},
      {"GET", "/memory/agents/{id}/stats", "", 200, R"({"total":3,"user_count":2,"session_count":1})"},
      {"GET", "/memory/agents/{id}/duplicates", "", 200, R"({"duplicate_groups":1})"},
      {"GET", "/memory/agents/%20%20/relations", "", 400, "Radur ID must not be empty"},
      {"GET", "/memory/agents/{id}/relations?relation=no_such", "", 200, R"({"count":0,"matches":[]})"},
      {"GET", "/memory/items/nope/history", "", 400, ""},
      {"GET", "/memory/items/" + unknown + "/history", "", 404, "Memory not found"},
      {"GET", "/memory/items/{m}/history", "", 200, R"({"version_count":0,"versions":[]})"},
      {"PUT", "/memory/items/{m}", R"({"content":"   "})", 400, "Content must not be empty"},
      {"PUT", "/memory/items/" + unknown, R"({"content":"x"})", 404, "Memory not found"},
      {"PUT", "/memory/items/{m}", R"({"content":"Likes coffee","extra":1})", 422, ""},
      {"PUT", "/memory/items/{m}", R"({"content":"Likes coffee"})", 200, R"({"updated":true})"},
      {"PUT", "/memory/items/{m}", R"({"content":"Likes cocoa"})", 200, ""},
      {"GET", "/memory/items/{m}/history", "", 200,
       R"({"version_count":2})"},
      {"POST", "/memory/bulk-delete", R"({"ids":["a",5,"b"]})", 200, R"({"deleted":0,"failed":2,"total":2})"},
      {"POST", "/memory/bulk-delete", R"({"ids":"x"})", 400, "missing 'ids' array"},
      {"POST", "/memory/bulk-delete", R"(["x"])", 400, "missing 'ids' array"},
      {"DELETE", "/memory/agents/{id}/level/global", "", 400,
       "Invalid memory level 'global'. Must be one of: user, session, agent"},
      {"DELETE", "/memory/agents/{id}/level/SESSION_MEMORY", "", 204, ""},
      {"DELETE", "/memory/agents/{id}/level/session", "", 204, ""},
      {"GET", "/memory/agents/{id}/count", "", 200, R"({"count":2,"level":null})"},
      {"POST", "/memory/cleanup", "", 200, R"({"cleaned_up":true,"deleted_count":0,"session_ttl_hours":24})"},
      {"POST", "/memory/decay", "", 200, R"({"decayed":true})"},
      {"POST", "/memory", R"({"messages":[],"role":"user"})", 422, ""},
      {"POST", "/memory", R"({"messages":[],"radur_id":"{id}"})", 201, R"({"added":0,"memories":[]})"},
      {"POST", "/memory", R"({"messages":[{"role":"user","content":"hi"}],"user_id":"abc"})", 500,
       "Internal server error"},
      {"DELETE", "/memory/items/{m}", "", 204, ""},
      {"DELETE", "/memory/items/{m}", "", 404, "Memory not found"},
      {"POST", "/memory/bulk-delete", R"({"ids":["{m}"]})", 200, R"({"deleted":0,"failed":1,"total":1})"},
      {"DELETE", "/memory/agents/{id}", "", 204, ""},
      {"DELETE", "/memory/agents/" + unknown, "", 204, ""},
      {"GET", "/memory/agents/{id}", "", 200, R"({"total":0})"},
  };
  run(cases, caller("ada", types::UserRole::Admin));
  // The 4xx answers above come from bad input or unknown ids, not from permissions, so none of
  // them leaves a denial in the audit trail.
  EXPECT_EQ(audit_rows("memory denied"), 0);
}

TEST_F(MemoryRoutes, AnonymousAndViewerReadButNeverChange) {
  // Eight rows are refused, and the last one lists the memories again to show that the total is
  // still 3.
  const std::vector<Case> cases = {
      {"GET", "/memory", "", 200, R"({"total":3})"},
      {"GET", "/memory/search?q=tea", "", 200, ""},
      {"GET", "/memory/agents/{id}/count", "", 200, R"({"count":3})"},
      {"GET", "/memory/items/{m}/history", "", 200, ""},
      {"POST", "/memory", R"({"messages":[]})", 403, kNotWritable},
      {"PUT", "/memory/items/{m}", R"({"content":"x"})", 403, kNotWritable},
      {"DELETE", "/memory/items/{m}", "", 403, kNoDelete},
      {"POST", "/memory/bulk-delete", R"({"ids":["{m}"]})", 403, kNoDelete},
      {"DELETE", "/memory/agents/{id}", "", 403, kNoDelete},
      {"DELETE", "/memory/agents/{id}/level/user", "", 403, kNoDelete},
      {"POST", "/memory/cleanup", "", 403, kNoDelete},
      {"POST", "/memory/decay", "", 403, kNoDelete},
      {"GET", "/memory", "", 200, R"({"total":3})"},
  };
  run(cases, std::nullopt);
  EXPECT_EQ(audit_rows("memory denied for anonymous caller: "), 8);
  // The same table can run a second time because the first run changed nothing.
  run(cases, caller("vera", types::UserRole::Viewer));
  // The prefix holds the caller's name, so the eight anonymous entries are not counted again.
  EXPECT_EQ(audit_rows("memory denied for vera (role="), 8);
}

TEST_F(MemoryRoutes, UserRoleReadsProactiveMemoryButCannotAddToIt) {
  // Reading works for this role, including the duplicates, while adding and deleting are refused.
  run({{"GET", "/memory/agents/{id}", "", 200, R"({"total":3})"},
       {"GET", "/memory/agents/{id}/duplicates", "", 200, R"({"duplicate_groups":1})"},
       {"POST", "/memory", R"({"messages":[]})", 403, kNotWritable},
       {"DELETE", "/memory/items/{m}", "", 403, kNoDelete}},
      caller("uma", types::UserRole::User));
}

TEST_F(MemoryRoutes, AgentMemoriesConsolidateExportAndImport) {
  const std::string other = types::RadurId::random().to_string();
  // Two items, of which the second has empty content and is skipped, so the import reports 1. The
  // confidence of 0.5 and the note are there to be compared after the copy below.
  const std::string chess =
      R"([{"content":"Plays chess","level":"user","category":"hobby","confidence":0.5,"metadata":{"note":"kept"}},)"
      R"({"content":"","level":"user"}])";
  // The agent's count goes 3, then 2 after the merge, then 3 with the chess memory. The three
  // imports answered with 422 add nothing, which the later counts confirm: two user memories and
  // one session memory.
  const std::vector<Case> admin = {
      {"GET", "/memory/agents/{id}/export", "", 200, R"({"count":3})"},
      // The two spellings of the tea preference fold into one.
      {"POST", "/memory/agents/{id}/consolidate", "", 200, R"({"consolidated":true,"merged_count":1})"},
      {"GET", "/memory/agents/{id}/duplicates", "", 200, R"({"duplicate_groups":0})"},
      {"POST", "/memory/agents/{id}/consolidate", "", 200, R"({"merged_count":0})"},
      {"GET", "/memory/agents/not-a-uuid/export", "", 500, "Internal server error"},
      {"POST", "/memory/agents/{id}/import", chess, 200, R"({"imported":1})"},
      {"POST", "/memory/agents/{id}/import", R"({"memories":[]})", 422, ""},
      {"POST", "/memory/agents/{id}/import", R"([{"level":"user"}])", 422, ""},
      {"POST", "/memory/agents/{id}/import", R"([{"content":"x","level":"galaxy"}])", 422, ""},
      {"GET", "/memory/agents/{id}/count?level=user", "", 200, R"({"count":2})"},
      {"GET", "/memory?category=hobby", "", 200, R"({"total":1})"},
      {"GET", "/memory/agents/{id}/export", "", 200, R"({"count":3})"},
  };
  run(admin, caller("ada", types::UserRole::Admin));

  // An export imported into another agent gives that agent the same memories.
  Case exported{"GET", "/memory/agents/{id}/export", "", 200, ""};
  // Uses call() directly, since run() doesn't hand back the body.
  const Json document = Json::parse(call(exported, caller("ada", types::UserRole::Admin)).body);
  EXPECT_EQ(document["radur_id"], radur_);
  const Json memories = document["memories"];
  ASSERT_EQ(memories.size(), 3u);
  // Import takes the bare array. The whole export document is an object, and an object was refused
  // with 422 in the table above.
  Case into{"POST", "/memory/agents/" + other + "/import", memories.dump(), 200, ""};
  ASSERT_EQ(Json::parse(call(into, caller("ada", types::UserRole::Admin)).body)["imported"], 3);
  Case again{"GET", "/memory/agents/" + other + "/export", "", 200, ""};
  const Json copied = Json::parse(call(again, caller("ada", types::UserRole::Admin)).body)["memories"];
  // Reduces each memory to the fields a copy must share and leaves out its id. Sorting makes the
  // comparison independent of the order in which the two agents' exports list them. dump() lets a
  // null category and a text one go through the same code.
  const auto fields = [](const Json& list) {
    std::vector<std::string> out;
    for (const Json& item : list) {
      out.push_back(item["content"].get<std::string>() + "|" + item["level"].get<std::string>() + "|" +
                    item["category"].dump() + "|" + item["confidence"].dump() + "|" +
                    item["metadata"].value("note", ""));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(fields(copied), fields(memories));
  // "A" sorts before the chess and tea entries, whichever spelling of the tea memory was kept. The
  // seeded memory had no category and no note, hence null and the empty end.
  EXPECT_EQ(fields(memories)[0], "Asked about the build|session|null|1.0|");

  // Export is refused to an anonymous caller even though plain reads such as the count are
  // allowed.
  const std::vector<Case> anonymous = {
      {"GET", "/memory/agents/{id}/export", "", 403, "memory export is not permitted for the current user"},
      {"POST", "/memory/agents/{id}/consolidate", "", 403, kNoDelete},
      {"POST", "/memory/agents/{id}/import", chess, 403, kNotWritable},
      {"GET", "/memory/agents/{id}/count", "", 200, R"({"count":3})"},
  };
  run(anonymous, std::nullopt);
  // One entry for each of the three refused rows. The count row adds none.
  EXPECT_EQ(audit_rows("memory denied for anonymous caller: "), 3);
}

// The inherited SetUp still stores its three memories, so the total of 0 below comes from the
// switch and not from an empty store.
class MemoryRoutesWithoutProactiveMemory : public MemoryRoutes {
 protected:
  std::string config_toml() const override { return "[proactive_memory]\nenabled = false\n"; }
};

TEST_F(MemoryRoutesWithoutProactiveMemory, ListsSaySoAndTheRestRefuse) {
  // The list and the stats still answer 200 and report the feature as off, and the list goes on
  // echoing the offset and cutting the limit from 300 to 100. Search and delete answer 500, for an
  // admin too.
  run({{"GET", "/memory?offset=4&limit=300", "", 200,
        R"({"memories":[],"total":0,"offset":4,"limit":100,"proactive_enabled":false})"},
       {"GET", "/memory/stats", "", 200, R"({"stats":null,"proactive_enabled":false})"},
       {"GET", "/memory/search?q=x", "", 500, "Proactive memory is not enabled"},
       {"DELETE", "/memory/agents/{id}", "", 500, "Proactive memory is not enabled"}},
      caller("ada", types::UserRole::Admin));
}

}  // namespace
}  // namespace corvexa::api::routes
