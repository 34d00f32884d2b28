// The session views, the activity figures and the import over a booted
// kernel: each role's view (a viewer or user sees only sessions of agents
// they authored, and anything else answers as missing), the lower-case
// binding of an agent id written in upper case, and an exported session that
// imports as a new session, is found by search, and never carries a
// reference to a local file.

#include "api/routes/session/session_view_routes.h"

#include <gtest/gtest.h>

#include "api/routes/route_fixture.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "memory/session/session_export.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::session;
namespace {

using Role = types::UserRole;

// The name is copied into the first field, not moved, because from_name reads it again in the same
// initializer. Returning an optional lets the result go straight into the user parameters below.
std::optional<AuthenticatedApiUser> caller(std::string name, Role role) {
  return AuthenticatedApiUser{name, types::UserId::from_name(name), role};
}

// Each test starts with one stored session of two messages, saved directly to the store, beside
// the session the agent got when it was spawned.
class SessionViewRoutes : public RouteTest {
 protected:
  // The base set-up comes first, since it boots the kernel and fills radur_. The words "tangerine"
  // and "harvest", the two messages and the window of 42 are all checked by later tests, so
  // changing them here breaks those.
  void SetUp() override {
    RouteTest::SetUp();
    agent_ = *types::RadurId::parse(radur_);
    memory::Session session = memory::Session::create(agent_);
    session.push_message(types::Message::user("Plan the tangerine harvest"));
    session.push_message(types::Message::assistant("Start with the north orchard."));
    session.context_window_tokens = 42;
    // The session must be in the store before a test asks a route for it; the assertion ends the
    // set-up if the save fails.
    ASSERT_TRUE(session_store().save_session(session));
    session_ = session.id;
  }

  // The handlers take the request by non-const reference, so it has to be a named local and not a
  // temporary. Leaving out the user makes a call without an author restriction, which the tests
  // use as the baseline answer.
  HttpResponse call(HttpResponse (*handler)(const AppState&, HttpRequest&),
                    std::vector<std::pair<std::string, std::string>> params,
                    std::optional<AuthenticatedApiUser> user = std::nullopt, std::string language = "en") {
    HttpRequest req;
    req.method = "GET";
    req.params = std::move(params);
    req.user = std::move(user);
    req.language = std::move(language);
    return handler(state_, req);
  }

  // Imports go through the POST-style request with a body, so they do not use call(), which has no
  // body parameter.
  HttpResponse import(std::string body, std::string id, std::optional<AuthenticatedApiUser> user = std::nullopt) {
    HttpRequest req = request(std::move(body), std::move(id));
    req.user = std::move(user);
    return import_session(state_, req);
  }

  types::RadurId agent_;
  types::SessionId session_;
};

// The same session is read in several spellings of its id and then by callers of different names
// and roles.
TEST_F(SessionViewRoutes, DetailShowsTheSessionToEachRoleThatMaySeeIt) {
  // Upper case and hyphen-less ids find it; the answer uses the canonical form.
  const std::string upper = core::to_upper(session_.to_string());
  HttpResponse answer = call(get_session_detail, {{"id", upper}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json body = Json::parse(answer.body);
  std::vector<std::string> keys;
  for (const auto& item : body.items()) keys.push_back(item.key());
  // This compares the keys in order, so a field that is added, dropped or moved in the answer
  // makes it fail.
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "radur_id", "message_count", "messages",
                                            "context_window_tokens", "label", "model_override", "workspace_id",
                                            "created_at", "active", "duration_ms", "cost_usd", "total_tokens"}));
  EXPECT_EQ(body["session_id"], session_.to_string());
  EXPECT_EQ(body["radur_id"], radur_);
  // These are the two messages pushed in SetUp.
  EXPECT_EQ(body["message_count"], 2);
  EXPECT_EQ(body["messages"][1]["content"], "Start with the north orchard.");
  EXPECT_EQ(body["context_window_tokens"], 42);
  EXPECT_EQ(body["label"], "Plan the tangerine harvest") << "derived from the first user message";
  EXPECT_EQ(body["active"], false);
  EXPECT_EQ(body["cost_usd"], 0.0);
  EXPECT_EQ(body["total_tokens"], 0);
  std::string hyphenless = session_.to_string();
  // Removing the four hyphens leaves the 32 hex digits, which must parse to the same id.
  std::erase(hyphenless, '-');
  EXPECT_EQ(call(get_session_detail, {{"id", hyphenless}}).status, 200u);

  struct Case {
    std::optional<AuthenticatedApiUser> user;
    unsigned status;
  };
  // The viewer and user roles depend on the author's name, compared without regard to letter case.
  // For an admin or owner the name does not matter.
  const std::vector<Case> cases{
      {caller("Alice", Role::Viewer), 200},  // the author, in other letter case
      {caller("alice", Role::User), 200},
      {caller("bob", Role::Viewer), 404},
      {caller("bob", Role::User), 404},
      {caller("bob", Role::Admin), 200},
      {caller("bob", Role::Owner), 200},
  };
  // Fetched once for an id that does not exist and without a caller, to serve as the reference
  // text for the refusals.
  const std::string missing = call(get_session_detail, {{"id", types::SessionId::random().to_string()}}).body;
  for (const Case& c : cases) {
    HttpResponse seen = call(get_session_detail, {{"id", session_.to_string()}}, c.user);
    // Reading c.user->name relies on each row having a caller; a row with nullopt would need a
    // guard here.
    EXPECT_EQ(seen.status, c.status) << c.user->name << " " << seen.body;
    if (c.status == 404) {
      // Comparing the whole body makes sure that the refusal does not reveal that the session
      // exists.
      EXPECT_EQ(seen.body, missing) << "answered exactly as a missing session";
    }
  }
  EXPECT_NE(missing.find("Session not found"), std::string::npos) << missing;
  // The request's language picks the text, so a Russian request gets the message in Russian; the
  // status is unaffected.
  HttpResponse bad = call(get_session_detail, {{"id", "nope"}}, std::nullopt, "ru");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_NE(bad.body.find("Неверный ID сессии"), std::string::npos) << bad.body;
}

// One route parameter accepts an agent's id or its name. Which of the two was given decides how a
// miss is worded.
TEST_F(SessionViewRoutes, LabelLookupByIdOrNameComparesExactlyAndHidesOthersAgents) {
  // Replaces the label derived from the first message, so the lookups below have a known text to
  // match.
  ASSERT_TRUE(session_store().set_session_label(session_, std::string_view("Draft plan")));
  const auto by_label = [&](std::string id, std::string label, std::optional<AuthenticatedApiUser> user = {}) {
    return call(find_session_by_label, {{"id", std::move(id)}, {"label", std::move(label)}}, std::move(user));
  };
  // The parameter is passed still percent-encoded, so the handler itself must turn %20 into a
  // space. The other calls pass a plain space, which must come through unchanged.
  HttpResponse by_id = by_label(radur_, "Draft%20plan");
  ASSERT_EQ(by_id.status, 200u) << by_id.body;
  // The body is compared as text, which fixes the key order and the absence of spaces as well as
  // the values.
  EXPECT_EQ(by_id.body, R"({"session_id":")" + session_.to_string() + R"(","radur_id":")" + radur_ +
                            R"(","label":"Draft plan","message_count":2})");
  EXPECT_EQ(by_label("helper", "Draft plan").body, by_id.body);
  // An id in upper case finds the agent, and the answer still prints it in the stored lower-case
  // form.
  EXPECT_EQ(by_label(core::to_upper(radur_), "Draft plan").body, by_id.body);

  // Labels match by exact letter case: "draft plan" does not find "Draft plan".
  const std::string no_label = by_label(radur_, "draft plan").body;
  EXPECT_NE(no_label.find("Session has no label"), std::string::npos) << no_label;
  // A well-formed id of an agent that does not exist reads as a missing label, while an unknown
  // name, tried next, is reported as a missing agent.
  EXPECT_EQ(by_label(types::RadurId::random().to_string(), "Draft plan").body, no_label);
  const std::string no_agent = by_label("nobody", "Draft plan").body;
  EXPECT_NE(no_agent.find("Radur not found"), std::string::npos) << no_agent;
  // Another user's agent answers as a missing session (by id) or agent (by name).
  EXPECT_EQ(by_label(radur_, "Draft plan", caller("bob", Role::User)).body, no_label);
  EXPECT_EQ(by_label("helper", "Draft plan", caller("bob", Role::Viewer)).body, no_agent);
  // The author finds it by name even as a viewer, so the refusals above come from who is asking
  // and not from the role alone.
  EXPECT_EQ(by_label("helper", "Draft plan", caller("alice", Role::Viewer)).status, 200u);
}

TEST_F(SessionViewRoutes, StatsBindTheCanonicalIdAndFollowTheAuthorRule) {
  const auto stats = [&](std::string id, std::optional<AuthenticatedApiUser> user = {}) {
    return call(get_radur_stats, {{"id", std::move(id)}}, std::move(user));
  };
  HttpResponse own = stats(radur_);
  ASSERT_EQ(own.status, 200u) << own.body;
  const Json figures = Json::parse(own.body);
  EXPECT_EQ(figures["sessions_24h"], 2) << "the spawn's session and the fixture's";
  // The previous period is empty and must appear as zeros, not null. Comparing the dumped text
  // also fixes the number forms: the cost is 0.0, the counts plain 0.
  EXPECT_EQ(figures["prev"].dump(), R"({"sessions_24h":0,"cost_24h":0.0,"p95_latency_ms":0})");
  // Upper-case hex names the same agent and gives the same figures.
  EXPECT_EQ(stats(core::to_upper(radur_)).body, own.body);

  EXPECT_EQ(stats("not-a-uuid").status, 400u);
  // This route's errors are short fixed texts in a single "error" field, and the test compares the
  // full body.
  EXPECT_EQ(stats("not-a-uuid").body, R"({"error":"invalid agent id"})");
  const HttpResponse missing = stats(types::RadurId::random().to_string());
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, R"({"error":"radur not found"})");
  // A user who is not the author gets the same body as for an agent that does not exist.
  EXPECT_EQ(stats(radur_, caller("bob", Role::User)).body, missing.body);
  EXPECT_EQ(stats(radur_, caller("ALICE", Role::User)).body, own.body);
  EXPECT_EQ(stats(radur_, caller("bob", Role::Admin)).body, own.body);
}

// An export is fed back to its own agent twice, then to a second agent, where search has to find
// it.
TEST_F(SessionViewRoutes, ExportedSessionImportsAsANewSessionFoundBySearch) {
  // The document comes from the kernel's export and not from hand-written JSON, so the test also
  // fails if the two formats drift apart.
  auto exported = ports().session_ops->export_session(agent_, session_);
  ASSERT_TRUE(exported) << exported.error().display();
  const Json document = serde::to_json_value(*exported);

  HttpResponse first = import(document.dump(), radur_);
  ASSERT_EQ(first.status, 200u) << first.body;
  const Json answer = Json::parse(first.body);
  EXPECT_EQ(answer["status"], "ok");
  EXPECT_EQ(answer["message"], "Session imported successfully");
  // The new id must parse before it is dereferenced on the next check.
  const auto imported = types::SessionId::parse(answer["session_id"].get<std::string>());
  ASSERT_TRUE(imported);
  EXPECT_NE(*imported, session_);
  // The document is not recognised as already imported: the same text sent again yields a
  // different session id, and so a different body.
  EXPECT_NE(import(document.dump(), radur_).body, first.body) << "a second import is another session";

  // Into another agent, once the document names no agent.
  auto other = ports().lifecycle->spawn_radur(fake_manifest("other"), std::nullopt);
  ASSERT_TRUE(other);
  Json anywhere = document;
  // An empty agent id lets the document go to an agent other than the one it was exported from; a
  // non-empty id has to match the target. The metadata and the label are then removed to show that
  // an import works without them.
  anywhere["radur_id"] = "";
  anywhere.erase("metadata");
  anywhere.erase("label");
  HttpResponse moved = import(anywhere.dump(), other->to_string());
  ASSERT_EQ(moved.status, 200u) << moved.body;
  // The search is limited to the second agent, with 10 hits from offset 0. The original and the
  // two earlier imports contain the same word but belong to the first agent, so exactly one hit
  // remains.
  auto hits = session_store().search_sessions_paginated("tangerine", *other, 10, 0);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().session_id, Json::parse(moved.body)["session_id"]);
}

// Each row changes one thing in a valid export or in the target id. Problems in the request's form
// give 400; those the kernel finds give 500 with a general text.
TEST_F(SessionViewRoutes, ImportRefusalsKeepTheirStatusesAndStoreNothing) {
  auto exported = ports().session_ops->export_session(agent_, session_);
  ASSERT_TRUE(exported);
  const Json document = serde::to_json_value(*exported);
  // Works on a copy, so the exported document stays intact for the other rows.
  const auto with = [&](std::string key, Json value) {
    Json changed = document;
    changed[key] = std::move(value);
    return changed.dump();
  };
  Json no_date = document;
  no_date.erase("exported_at");
  const std::string secrets = (home_.path() / "secrets.env").string();
  // A message whose one block points at a path on this machine. The import must refuse the block
  // type outright, or an imported session could make the server read that file.
  const Json file_block = Json::array({{{"role", "user"},
                                        {"content", Json::array({{{"type", "image_file"},
                                                                  {"media_type", "image/png"},
                                                                  {"path", secrets}}})}}});
  struct Case {
    std::string body;
    std::string id;
    unsigned status;
    std::string error_part;
  };
  // The upper-case row names the right agent but is refused, because the document's id is compared
  // as text with the lower-case form. This differs from the id in the path, which is parsed first
  // in the other routes.
  const std::vector<Case> cases{
      {document.dump(), "bad", 400, "Invalid agent ID"},
      {no_date.dump(), radur_, 400, "Invalid export format: missing field `exported_at`"},
      {with("messages", file_block), radur_, 400, "Invalid export format: "},
      {with("version", 2), radur_, 500, "Internal server error"},
      {with("messages", Json::array()), radur_, 500, "Internal server error"},
      {with("radur_id", core::to_upper(radur_)), radur_, 500, "Internal server error"},
      {document.dump(), types::RadurId::random().to_string(), 500, "Internal server error"},
  };
  const auto count = [&] { return session_store().list_radur_sessions(agent_)->size(); };
  // Taken before the loop, so one comparison at the end covers all the refusals.
  const std::size_t before = count();
  for (const Case& c : cases) {
    HttpResponse answer = import(c.body, c.id);
    EXPECT_EQ(answer.status, c.status) << c.body;
    const Json body = Json::parse(answer.body);
    // A refusal carries the "error" field and nothing else.
    ASSERT_EQ(body.size(), 1u) << answer.body;
    // rfind with position 0 can match just at the start, so this is a prefix test. It lets a row
    // give "Invalid export format: " without the parser detail that follows.
    EXPECT_EQ(body["error"].get<std::string>().rfind(c.error_part, 0), 0u) << answer.body;
  }
  // A user may not add sessions to an agent authored by someone else.
  EXPECT_EQ(import(document.dump(), radur_, caller("bob", Role::User)).status, 500u);
  // Placed after the refused caller and before the accepted one, since the next line adds a
  // session and would change the count.
  EXPECT_EQ(count(), before);
  // The same document and agent succeed for the author, so the 500 above was due to the caller.
  EXPECT_EQ(import(document.dump(), radur_, caller("alice", Role::User)).status, 200u);
}

}  // namespace
}  // namespace corvexa::api::routes

namespace corvexa::api::routes {
using namespace corvexa::api::routes::session;
namespace {

// Adds a second agent with another author and a session of its own, so that a search has hits to
// rank and to hide.
class SessionSearchRoute : public SessionViewRoutes {
 protected:
  // The base set-up must come first: it boots the kernel that the spawn below needs and stores the
  // first session.
  void SetUp() override {
    SessionViewRoutes::SetUp();
    types::RadurManifest manifest = fake_manifest("grower");
    // The author differs from the fixture's agent's, which is what keeps this session out of
    // alice's results.
    manifest.author = "carol";
    auto other = ports().lifecycle->spawn_radur(std::move(manifest), std::nullopt);
    ASSERT_TRUE(other) << other.error().display();
    other_ = *other;
    memory::Session session = memory::Session::create(other_);
    // Three uses of the word in a short message rank this session above the fixture's, which has
    // it once. The expected hit order depends on that.
    session.push_message(types::Message::user("tangerine tangerine tangerine prices"));
    ASSERT_TRUE(session_store().save_session(session));
    other_session_ = session.id;
  }

  // The query string is passed raw, so the route does its own splitting and decoding.
  HttpResponse search(std::string query, std::optional<AuthenticatedApiUser> user = std::nullopt) {
    HttpRequest req;
    req.method = "GET";
    req.query = std::move(query);
    req.user = std::move(user);
    return search_sessions(state_, req);
  }

  // The session ids of a 200 answer's hits, in order.
  static std::vector<std::string> hit_ids(const HttpResponse& answer) {
    std::vector<std::string> out;
    const Json body = Json::parse(answer.body);
    for (const auto& item : body["items"]) out.push_back(item["session_id"].get<std::string>());
    return out;
  }

  types::RadurId other_;
  types::SessionId other_session_;
};

// One table covers paging, the limits, the agent filter and what each caller may see.
TEST_F(SessionSearchRoute, PagesHitsAcrossAgentsWithTheQueryRules) {
  const std::string mine = session_.to_string();
  const std::string theirs = other_session_.to_string();
  struct Case {
    std::string query;
    std::optional<AuthenticatedApiUser> user;
    unsigned status;
    std::vector<std::string> hits;  // in rank order
    // The limit is the one applied, not the one asked for: a request for 1000 reports 500, and a
    // missing limit reports 50.
    std::uint64_t total, limit;
  };
  // The totals are not a plain count of matches. They fit the offset plus the rows found, plus one
  // when the page is full. With limit=1 that is 0 + 1 + 1 = 2, with offset=1 added 1 + 1 + 1 = 3,
  // and with offset=5 it is 5 + 0 = 5. A limit of 0 counts as a full page, so it gives 0 + 0 + 1 =
  // 1.
  const Case cases[] = {
      {"q=tangerine", std::nullopt, 200, {theirs, mine}, 2, 50},
      {"q=tangerine&limit=1", std::nullopt, 200, {theirs}, 2, 1},
      {"q=tangerine&limit=1&offset=1", std::nullopt, 200, {mine}, 3, 1},
      {"q=tangerine&offset=5", std::nullopt, 200, {}, 5, 50},
      {"q=tangerine&limit=0", std::nullopt, 200, {}, 1, 0},
      {"q=tangerine&limit=1000", std::nullopt, 200, {theirs, mine}, 2, 500},
      {"q=tangerine+harvest", std::nullopt, 200, {mine}, 1, 50},
      {"q=%20%20", std::nullopt, 200, {}, 0, 50},
      // An agent filter that does not read searches every agent.
      {"q=tangerine&radur_id=nope", std::nullopt, 200, {theirs, mine}, 2, 50},
      {"q=tangerine&radur_id=" + radur_, std::nullopt, 200, {mine}, 1, 50},
      // A viewer or user finds only the sessions of agents they authored.
      {"q=tangerine", caller("alice", Role::Viewer), 200, {mine}, 2, 50},
      {"q=tangerine", caller("mallory", Role::User), 200, {}, 2, 50},
      {"q=tangerine", caller("mallory", Role::Admin), 200, {theirs, mine}, 2, 50},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = search(c.query, c.user);
    // Stops at the first wrong status, because an error body has no "items" to compare.
    ASSERT_EQ(answer.status, c.status) << c.query << " " << answer.body;
    const Json body = Json::parse(answer.body);
    EXPECT_EQ(hit_ids(answer), c.hits) << c.query;
    EXPECT_EQ(body["total"], c.total) << c.query;
    EXPECT_EQ(body["limit"], c.limit) << c.query;
  }

  // "harvest" occurs in the fixture's session alone, so the first item is known without relying on
  // rank.
  const Json hit = Json::parse(search("q=harvest").body)["items"][0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : hit.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "radur_id", "snippet", "rank", "active"}));
  EXPECT_EQ(hit["radur_id"], radur_);
  // The matched word comes back inside bold tags, with the rest of the short message around it.
  EXPECT_EQ(hit["snippet"], "Plan the tangerine <b>harvest</b>");
  EXPECT_EQ(hit["active"], false) << "no turn runs in it";
}

// These requests fail before a search is made, and the message names the parameter at fault.
TEST_F(SessionSearchRoute, RefusesAMissingQueryAndUnreadablePageNumbers) {
  struct Case {
    std::string query;
    std::string says;
  };
  // A "q" that is missing or empty is refused, unlike one made of encoded spaces, which the test
  // above expects to answer 200 with no hits. The page numbers must be unsigned, so -1 is refused
  // in the same way as letters.
  const Case cases[] = {
      {"", "missing or empty 'q' parameter"},
      {"q=", "missing or empty 'q' parameter"},
      {"limit=5", "missing or empty 'q' parameter"},
      {"q=tangerine&limit=abc", "Failed to deserialize query string: limit"},
      {"q=tangerine&offset=-1", "Failed to deserialize query string: offset"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = search(c.query);
    EXPECT_EQ(answer.status, 400u) << c.query;
    // Looks for the text inside the body, so the rest of the answer's shape is not fixed by this
    // test.
    EXPECT_NE(answer.body.find(c.says), std::string::npos) << c.query << " " << answer.body;
  }
}

}  // namespace
}  // namespace corvexa::api::routes
