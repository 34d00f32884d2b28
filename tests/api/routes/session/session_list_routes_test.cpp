// The routes that address sessions by id alone (the list of all sessions,
// label, pin, model override, the manual retention run) and the stop of one
// session's turn, on a kernel booted through the server's own boot.

#include <gtest/gtest.h>

#include "api/routes/route_fixture.h"
#include "api/routes/session/session_list_routes.h"
#include "api/routes/session/session_routes.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::session;
namespace {

// Adds request builders for routes whose path id is a session, and a loader for checking what was
// really written. The tests call the route functions directly, so method, query and path id have
// to be filled in here.
class SessionListRouteTest : public SessionRouteTest {
 protected:
  // The second argument of `request` fills the path id. Other tests pass an agent there; these
  // routes expect the session.
  HttpRequest on_session(std::string body, const std::string& session) {
    HttpRequest out = request(std::move(body), session);
    out.method = "PUT";
    return out;
  }
  HttpRequest listing(std::string query) {
    HttpRequest out;
    out.method = "GET";
    // The query is the raw text without a leading question mark, for example "limit=2&offset=1".
    out.query = std::move(query);
    return out;
  }
  // Flattens two layers: a failed load and a missing row both give `nullopt`, so an empty result
  // does not tell which of the two happened.
  std::optional<memory::Session> load(const types::SessionId& id) {
    auto loaded = ports().sessions->load_session(id);
    return loaded ? *loaded : std::nullopt;
  }
};

TEST(SessionLabelRules, LengthIsBytesAfterTrimmingAndCharactersAreLettersDigitsSpaceDashUnderscore) {
  // 65 letters of two bytes each make 130 bytes, over the limit of 128 although the character
  // count is well below it. This row fails if the length is ever counted in characters.
  const std::string cyrillic_65 = [] {
    std::string out;
    for (int i = 0; i < 65; ++i) out += "\xD0\xB6";  // a two-byte letter
    return out;
  }();
  struct Case {
    std::string label;
    // `nullopt` means the label is accepted; otherwise this is the exact refusal text.
    std::optional<std::string> refusal;
  };
  const std::string length = "Session label must be 1-128 chars";
  const std::string chars = "Session label contains invalid chars";
  // Blank labels are refused for their length because trimming leaves nothing. The accented letter
  // passes as a letter, whereas a dot, a slash, an inner tab and a byte that is not valid UTF-8
  // are refused as characters.
  const Case cases[] = {
      {"  Weekly report  ", std::nullopt},
      {std::string(128, 'a'), std::nullopt},
      {std::string(129, 'a'), length},
      {cyrillic_65, length},
      {"Caf\xC3\xA9 42 my_plan-b", std::nullopt},
      {"", length},
      {"   ", length},
      {"v1.2", chars},
      {"a/b", chars},
      {"tab\there", chars},
      {"bad\xFF", chars},
  };
  for (const auto& c : cases) EXPECT_EQ(session_label_refusal(c.label), c.refusal) << c.label;
}

// The text is split at its first slash. "a/b/c" is accepted because later slashes belong to the
// model, and a name without a slash needs no provider.
TEST(ModelOverrideRules, ProviderIsCheckedBeforeModel) {
  struct Case {
    std::string model;
    std::optional<std::string> refusal;
  };
  // "/" lacks both parts yet reports the provider, which shows the order of the checks. The form
  // quoted in the message is fixed text, since "/" gets the same "/model" wording. Surrounding
  // spaces are no reason for refusal.
  const Case cases[] = {
      {"gpt-4o", std::nullopt},
      {"meta-llama/Llama-3.3-70B", std::nullopt},
      {"a/b/c", std::nullopt},
      {" spaced ", std::nullopt},
      {"", "model_override must not be empty"},
      {"/model", "model_override provider must not be empty (got '/model' form)"},
      {"/", "model_override provider must not be empty (got '/model' form)"},
      {"provider/", "model_override model must not be empty (got 'provider/' form)"},
  };
  for (const auto& c : cases) EXPECT_EQ(model_override_refusal(c.model), c.refusal) << c.model;
}

// The rows run in order against one stored session, so the final state depends on their sequence.
// Refused rows are mixed with good ones to show that a refusal leaves the column as it was.
TEST_F(SessionListRouteTest, LabelPinAndModelWriteTheirColumnAndEchoTheValue) {
  const auto own = stored(id_, 2);
  const std::string id = own.id.to_string();
  struct Case {
    // The three handlers share one signature, so a row can carry the route it tests.
    HttpResponse (*route)(const AppState&, const HttpRequest&);
    std::string path_id, body;
    unsigned status;
    Json echoed;  // the written member, or the error text
  };
  // A well-formed id without a row: label and pin still answer 200 and echo the value, while the
  // model override answers 404.
  const std::string unknown = types::SessionId::random().to_string();
  // A label that is not a string clears the column and echoes null, but a pin has to be a real
  // boolean: "true" and 1 are both refused. Labels are echoed untrimmed. In the last row both the
  // id and the model are bad, and the id is reported.
  const Case cases[] = {
      {set_session_label, id, R"({"label": "  Weekly report  "})", 200, "  Weekly report  "},
      {set_session_label, id, R"({"label": 5})", 200, nullptr},
      {set_session_label, id, R"({"label": "   "})", 400,
       "An error occurred: Invalid input: Session label must be 1-128 chars"},
      {set_session_label, id, R"({"label": "a.b"})", 400,
       "An error occurred: Invalid input: Session label contains invalid chars"},
      {set_session_label, unknown, R"({"label": "fine"})", 200, "fine"},
      {set_session_label, "nope", R"({"label": "fine"})", 400, "Invalid session ID"},
      {set_session_pinned, id, R"({"pinned": true})", 200, true},
      {set_session_pinned, id, R"({"pinned": "true"})", 400, "An error occurred: pinned must be a boolean"},
      {set_session_pinned, id, R"({"pinned": 1})", 400, "An error occurred: pinned must be a boolean"},
      {set_session_pinned, id, R"({})", 400, "An error occurred: pinned must be a boolean"},
      {set_session_pinned, unknown, R"({"pinned": false})", 200, false},
      {patch_session_model, id, R"({"model_override": "openai/gpt-4o"})", 200, "openai/gpt-4o"},
      {patch_session_model, id, R"({"model_override": 5})", 400,
       "An error occurred: model_override must be a string or null, got 5"},
      {patch_session_model, id, R"({"model_override": [1,2]})", 400,
       "An error occurred: model_override must be a string or null, got [1,2]"},
      {patch_session_model, id, R"({})", 400, "An error occurred: missing field: model_override"},
      {patch_session_model, id, R"({"model_override": "/x"})", 400,
       "An error occurred: model_override provider must not be empty (got '/model' form)"},
      {patch_session_model, unknown, R"({"model_override": "a/b"})", 404, "Session not found"},
      {patch_session_model, "nope", R"({"model_override": "/x"})", 400, "Invalid session ID"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = c.route(state_, on_session(c.body, c.path_id));
    // Stops at the first wrong status, because later rows and the final checks build on the writes
    // before them.
    ASSERT_EQ(answer.status, c.status) << c.body << " " << answer.body;
    const Json body = Json::parse(answer.body);
    if (c.status == 200) {
      EXPECT_EQ(body["status"], "updated");
      EXPECT_EQ(body["session_id"], c.path_id);
      // The written member is the last one in the answer, so `back()` reads it whatever its name.
      // This needs a JSON type that keeps insertion order; sorted keys would put `status` last.
      EXPECT_EQ(body.back(), c.echoed) << c.body;
    } else {
      EXPECT_EQ(body["error"]["message"], c.echoed) << answer.body;
    }
  }
  // The last good write of each column is what the row holds.
  const auto after = load(own.id);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->label, std::nullopt) << "the number cleared the label set before it; refusals wrote nothing";
  // The later "a/b" override was aimed at the unknown id, so this row keeps the earlier value.
  EXPECT_EQ(after->model_override, "openai/gpt-4o");

  // The pin shows in the list of all sessions; an upper-case id is echoed as sent.
  std::string upper = id;
  // `toupper` is undefined for negative values, hence the `unsigned char` parameter.
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const HttpResponse pinned = set_session_pinned(state_, on_session(R"({"pinned": true})", upper));
  ASSERT_EQ(pinned.status, 200u) << pinned.body;
  EXPECT_EQ(Json::parse(pinned.body)["session_id"], upper);
  const Json page = Json::parse(list_sessions(state_, listing("")).body);
  // Without this flag the test would pass when the session is missing from the page, since the
  // checks inside the loop would simply not run.
  bool seen = false;
  for (const auto& item : page["items"]) {
    if (item["session_id"] == id) {
      seen = true;
      EXPECT_EQ(item["pinned"], true);
      EXPECT_EQ(item["active"], false);
    }
  }
  EXPECT_TRUE(seen) << page.dump();
}

// Checks the paging numbers first, then the order and contents of the newest three rows.
TEST_F(SessionListRouteTest, ListPagesEverySessionNewestFirstWithCappedLimit) {
  std::vector<std::string> made;
  // The middle session goes to the other agent, so the stored order is own, other, own, and a list
  // limited to one agent would show.
  for (int i = 0; i < 3; ++i) made.push_back(stored(i == 1 ? other_ : id_, 2).id.to_string());
  // Counted from the store because the boot may have made sessions of its own; the expectations
  // follow this number and not the three added here.
  const auto total = ports().sessions->count_sessions();
  ASSERT_TRUE(total);
  struct Case {
    std::string query;
    unsigned status;
    std::uint64_t limit, offset, items;
  };
  // The default limit is 50 and larger values are capped at 500. Zero is taken literally and
  // returns no items, an unknown parameter is ignored, and a limit that is no number is refused.
  // The rows that expect all items hold as long as the total stays within 50.
  const Case cases[] = {
      {"", 200, 50, 0, *total},
      {"limit=1000", 200, 500, 0, *total},
      {"limit=0", 200, 0, 0, 0},
      {"limit=2&offset=1", 200, 2, 1, 2},
      {"offset=999", 200, 50, 999, 0},
      {"page=3", 200, 50, 0, *total},
      {"limit=abc", 400, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = list_sessions(state_, listing(c.query));
    ASSERT_EQ(answer.status, c.status) << c.query << " " << answer.body;
    if (c.status != 200) continue;
    const Json body = Json::parse(answer.body);
    // The total ignores paging, so it is the same for an empty page as for a full one.
    EXPECT_EQ(body["total"], *total) << c.query;
    EXPECT_EQ(body["limit"], c.limit) << c.query;
    EXPECT_EQ(body["offset"], c.offset) << c.query;
    EXPECT_EQ(body["items"].size(), c.items) << c.query;
  }
  // With a limit of 3 the page holds exactly the sessions made above, newest first: `made[2]`,
  // `made[1]`, `made[0]`.
  const Json first = Json::parse(list_sessions(state_, listing("limit=3")).body)["items"];
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0]["session_id"], made[2]) << "newest first";
  EXPECT_EQ(first[1]["radur_id"], other_.to_string()) << "every agent's sessions";
  EXPECT_EQ(first[0]["label"], "question 0") << "a label derived from the first user message";
}

// The same two sessions are listed for a viewer with no claim to either agent and then for an
// admin. Filtering has to reach the count too, or the total would reveal that hidden sessions
// exist.
TEST_F(SessionListRouteTest, BelowAdminOnlyTheSessionsOfAccessibleAgentsAreListed) {
  stored(id_, 2);
  stored(other_, 2);
  HttpRequest stranger = listing("");
  stranger.user = AuthenticatedApiUser{"stranger", types::UserId::from_name("stranger"), types::UserRole::Viewer};
  const Json hidden = Json::parse(list_sessions(state_, stranger).body);
  EXPECT_TRUE(hidden["items"].empty()) << hidden.dump();
  EXPECT_EQ(hidden["total"], 0u) << "the total never counts sessions the caller may not see";

  HttpRequest admin = listing("");
  admin.user = AuthenticatedApiUser{"boss", types::UserId::from_name("boss"), types::UserRole::Admin};
  // At least two, since an admin also sees whatever other sessions the store holds.
  EXPECT_GE(Json::parse(list_sessions(state_, admin).body)["items"].size(), 2u);
}

// With no retention limits configured, a manual run has nothing to measure sessions against. It
// still answers 200 with a count of zero, and the stored session is loaded again to confirm that
// the count is true.
TEST_F(SessionListRouteTest, CleanupWithNoLimitsDeletesNothing) {
  const auto kept = stored(id_, 2);
  const HttpResponse answer = session_cleanup(state_, request(""));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(Json::parse(answer.body), (Json{{"sessions_deleted", 0}}));
  EXPECT_TRUE(load(kept.id));
}

// Stopping is harmless to repeat: an idle session answers `stopped: false` with 200. A well-formed
// but unknown agent gets the same answer and no 404, so a caller cannot use this route to test
// whether an agent exists.
TEST_F(SessionListRouteTest, StopAnswersFalseWithoutARunningTurnAndRefusesBadIds) {
  const std::string session = stored(id_, 2).id.to_string();
  const std::string unknown_agent = types::RadurId::random().to_string();
  struct Case {
    std::string agent, session;
    unsigned status;
    Json body;
  };
  const Case cases[] = {
      {radur_, session, 200, {{"status", "ok"}, {"stopped", false}}},
      {unknown_agent, session, 200, {{"status", "ok"}, {"stopped", false}}},
      {"nope", session, 400, {{"error", "Invalid agent ID"}}},
      {radur_, "nope", 400, {{"error", "Invalid session ID"}}},
  };
  for (const auto& c : cases) {
    // `at` takes the body, the session and then the agent, the reverse of the order in `Case`.
    const HttpResponse answer = stop_session(state_, at("", c.session, c.agent));
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(Json::parse(answer.body), c.body);
  }
}

// Shadowed messages are those before the compaction cursor. The table covers session choice and
// refusals, and the last part sets a cursor beyond the end of the history.
TEST_F(SessionListRouteTest, ShadowedHistoryIsThePrefixBeforeTheClampedCursor) {
  memory::Session compacted = stored(id_, 4);
  // With four messages and a cursor of 2, the messages at positions 0 and 1 are shadowed:
  // "question 0" and "answer 1".
  compacted.compaction_cursor = 2;
  ASSERT_TRUE(session_store().save_session(compacted));
  const memory::Session plain = stored(id_, 3);
  const memory::Session foreign = stored(other_, 2);
  // Taken from the agent's entry, because this session has no stored row yet and could not be
  // found in the store.
  const std::string current = ports().agents->radur_entry(id_)->session_id.to_string();
  struct Case {
    std::string query, agent;
    unsigned status;
    std::string session;  // the answer's session, or the error code
    std::vector<std::string> contents;
  };
  // Without the parameter the current session is used, but an empty value is refused. That row
  // also has a bad agent id and still reports the session, so the query is checked first. Another
  // agent's session and an unknown one give the same code, which does not reveal that the foreign
  // one exists.
  const Case cases[] = {
      {"session_id=" + compacted.id.to_string(), "", 200, compacted.id.to_string(), {"question 0", "answer 1"}},
      {"session_id=" + plain.id.to_string(), "", 200, plain.id.to_string(), {}},
      // The current session before its first save has nothing shadowed.
      {"", "", 200, current, {}},
      {"session_id=" + current, "", 200, current, {}},
      {"session_id=" + types::SessionId::random().to_string(), "", 404, "session_radur_mismatch", {}},
      {"session_id=" + foreign.id.to_string(), "", 404, "session_radur_mismatch", {}},
      {"session_id=", "bad", 400, "invalid_session_id", {}},
      {"", "bad", 400, "invalid_radur_id", {}},
  };
  for (const auto& c : cases) {
    HttpRequest req = request("", c.agent);
    req.method = "GET";
    req.query = c.query;
    const HttpResponse answer = get_radur_session_shadowed(state_, req);
    ASSERT_EQ(answer.status, c.status) << c.query << " " << answer.body;
    const Json body = Json::parse(answer.body);
    if (c.status != 200) {
      EXPECT_EQ(body["code"], c.session) << c.query;
      continue;
    }
    EXPECT_EQ(body["session_id"], c.session);
    EXPECT_EQ(body["radur_id"], radur_);
    // The reported cursor equals the number of messages returned: 2 for the compacted session and
    // 0 for the others.
    EXPECT_EQ(body["compaction_cursor"], c.contents.size());
    std::vector<std::string> contents;
    for (const auto& message : body["messages"]) contents.push_back(message["content"].get<std::string>());
    EXPECT_EQ(contents, c.contents) << body.dump();
  }

  // A history cut below its cursor shadows only what is left.
  compacted.compaction_cursor = 9;
  ASSERT_TRUE(session_store().save_session(compacted));
  HttpRequest req = request("");
  req.method = "GET";
  req.query = "session_id=" + compacted.id.to_string();
  const Json cut = Json::parse(get_radur_session_shadowed(state_, req).body);
  EXPECT_EQ(cut["compaction_cursor"], 4);
  EXPECT_EQ(cut["messages"].size(), 4u);
}

}  // namespace
}  // namespace corvexa::api::routes
