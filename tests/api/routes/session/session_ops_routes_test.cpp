// The routes that change an agent's sessions (switch, rewrite, branch,
// export, delete, history clear, inject) and the live session stream's
// checks and event mapping, on a kernel booted through the server's own boot.

#include <gtest/gtest.h>

#include "api/routes/route_fixture.h"
#include "api/routes/session/session_ops_routes.h"
#include "api/routes/session/session_stream_routes.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::session;
namespace {

using types::Message;

// Adds a count of stored messages, so the tests can compare what a route answered with what the
// store holds afterwards.
class SessionOpsRouteTest : public SessionRouteTest {
 protected:
  // A failed load, a missing session and an empty one all count as 0, so a zero alone does not
  // prove that the session exists.
  std::size_t stored_messages(const types::SessionId& id) {
    auto loaded = ports().sessions->load_session(id);
    return loaded && *loaded ? (*loaded)->messages.size() : 0;
  }
};

// Runs all refusals first against a four-message session, confirms that it is untouched, and then
// branches, rewrites and exports it. The later numbers depend on that order.
TEST_F(SessionOpsRouteTest, RewriteBranchAndExportAnswerOnlyForTheAgentsOwnSessions) {
  const auto own = stored(id_, 4);
  const auto foreign = stored(other_, 2);
  // Remembered before any call, so the end of the test can show that the agent still points at the
  // same session.
  const auto current = ports().agents->radur_entry(id_)->session_id;
  const std::string own_text = own.id.to_string();
  struct Case {
    HttpResponse (*route)(const AppState&, const HttpRequest&);
    std::string body, session;
    unsigned status;
    // A fragment expected somewhere in the body; when empty, the status alone is checked.
    std::string says;
  };
  // The two limits differ for the same four messages. Rewrite takes a count, so 4 is allowed and 5
  // is out of range; branch takes an inclusive index, so 3 is the highest and 4 is refused.
  // Unknown keys and a number sent as text give 422.
  const Case cases[] = {
      {rewrite_session, R"({"turn_index": 5})", own_text, 400, "turn_index 5 out of range for session " + own_text},
      {rewrite_session, R"({"turn_index": 1, "extra": 1})", own_text, 422, ""},
      {rewrite_session, R"({"turn_index": 1})", foreign.id.to_string(), 404, "Session not found: "},
      {rewrite_session, R"({"turn_index": 1})", "nope", 400, "Invalid session ID"},
      {branch_session, R"({"turn_index": 4})", own_text, 400, "with 4 messages"},
      {branch_session, R"({"turn_index": "1"})", own_text, 422, ""},
      {branch_session, R"({"turn_index": 1})", types::SessionId::random().to_string(), 404, "Session not found: "},
      {export_session, "", foreign.id.to_string(), 404, "Session not found: "},
      {export_session, "", "nope", 400, "Invalid session ID"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = c.route(state_, at(c.body, c.session));
    EXPECT_EQ(answer.status, c.status) << c.body << " " << answer.body;
    if (!c.says.empty()) EXPECT_NE(answer.body.find(c.says), std::string::npos) << answer.body;
  }
  EXPECT_EQ(stored_messages(own.id), 4u) << "refusals change nothing";

  // A branch copies messages 0..=turn_index under "<id prefix> · branch";
  // branching the branch appends the suffix again; the source stays.
  const HttpResponse branched = branch_session(state_, at(R"({"turn_index": 1})", own_text));
  ASSERT_EQ(branched.status, 200u) << branched.body;
  const Json branch = Json::parse(branched.body);
  // The bytes C2 B7 are the UTF-8 middle dot. The space after them matters to the compiler as
  // well: a hex escape runs on over hex digits, and the "b" of "branch" is one.
  const std::string branch_label = own_text.substr(0, 8) + " \xC2\xB7 branch";
  EXPECT_EQ(branch["label"], branch_label);
  const auto branch_id = *types::SessionId::parse(branch["session_id"].get<std::string>());
  // Index 1 is inclusive, so messages 0 and 1 are copied, which makes two.
  EXPECT_EQ(stored_messages(branch_id), 2u);
  // The source now has a label of its own, so the suffix is added to that label and not to an id
  // prefix.
  const Json again = Json::parse(branch_session(state_, at(R"({"turn_index": 0})", branch_id.to_string())).body);
  EXPECT_EQ(again["label"], branch_label + " \xC2\xB7 branch");

  // A rewrite keeps the first turn_index messages; the count itself is kept whole.
  for (const std::uint64_t keep : {4u, 3u}) {
    // The order 4, then 3 is needed: keeping all four changes nothing, keeping three drops the
    // last, and asking for four after that would be out of range.
    const HttpResponse rewritten = rewrite_session(state_, at(Json{{"turn_index", keep}}.dump(), own_text));
    ASSERT_EQ(rewritten.status, 200u) << rewritten.body;
    EXPECT_EQ(Json::parse(rewritten.body), (Json{{"session_id", own_text}, {"message_count", keep}}));
    EXPECT_EQ(stored_messages(own.id), keep);
  }

  const HttpResponse exported = export_session(state_, at("", own_text));
  ASSERT_EQ(exported.status, 200u) << exported.body;
  const Json document = Json::parse(exported.body);
  std::vector<std::string> keys;
  // Collects the keys in document order, so the comparison below fixes their sequence as well as
  // their names.
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "radur_name", "radur_id", "session_id", "messages",
                                            "context_window_tokens", "label", "exported_at", "metadata"}));
  EXPECT_EQ(document["radur_name"], "helper");
  // Three messages, as left by the last rewrite and not the four first stored.
  EXPECT_EQ(document["messages"].size(), 3u);
  // A session without a label still exports the key, with null as its value.
  EXPECT_EQ(document["label"], nullptr);
  EXPECT_EQ(ports().agents->radur_entry(id_)->session_id, current) << "neither branching nor rewriting switches";
}

// One chain of state: the agent is switched to a session, that session is deleted together with
// its descendants, and then the whole history is cleared. Another agent's session is kept
// alongside to show that none of this reaches it.
TEST_F(SessionOpsRouteTest, SwitchDeleteAndClearHistory) {
  const auto own = stored(id_, 2);
  const auto foreign = stored(other_, 2);
  const HttpResponse refused = switch_session(state_, at("", foreign.id.to_string()));
  EXPECT_EQ(refused.status, 404u);
  EXPECT_EQ(Json::parse(refused.body)["error"], "An error occurred: Session not found: " + foreign.id.to_string());
  const HttpResponse switched = switch_session(state_, at("", own.id.to_string()));
  ASSERT_EQ(switched.status, 200u) << switched.body;
  EXPECT_EQ(Json::parse(switched.body), (Json{{"status", "ok"}, {"message", "Session switched"}}));
  // The answer text alone proves nothing, so the agent's entry is read to see that the switch took
  // effect.
  EXPECT_EQ(ports().agents->radur_entry(id_)->session_id, own.id);

  // Deleting follows parent links at any depth, never branches.
  const auto child = stored(id_, 2, own.id);
  const auto grandchild = stored(id_, 2, child.id);
  auto branch = ports().session_ops->branch_session(id_, own.id, 0);
  ASSERT_TRUE(branch) << branch.error().display();
  HttpRequest doomed = request("");
  // Replaces the path parameters with the session id alone, since this route is given no agent.
  doomed.params = {{"id", own.id.to_string()}};
  const HttpResponse deleted = delete_session(state_, doomed);
  ASSERT_EQ(deleted.status, 200u) << deleted.body;
  const Json answer = Json::parse(deleted.body);
  EXPECT_EQ(answer["status"], "deleted");
  EXPECT_EQ(answer["session_id"], own.id.to_string());
  // Three are own, child and grandchild; the branch is not among them. The requested session comes
  // first, and the order of the rest is left open.
  EXPECT_EQ(answer["deleted_count"], 3u);
  EXPECT_EQ(answer["deleted_session_ids"][0], own.id.to_string());
  // The outer dereference requires that the load itself succeeded; the inner value is then empty
  // because the row is gone.
  for (const auto& gone : {own.id, child.id, grandchild.id}) EXPECT_FALSE(*ports().sessions->load_session(gone));
  EXPECT_TRUE(*ports().sessions->load_session(branch->id)) << "a branch outlives its source";
  doomed.params = {{"id", "nope"}};
  EXPECT_EQ(delete_session(state_, doomed).status, 400u);

  // The agent's current session was deleted just above, so clearing also has to work when the
  // entry's session has no row.
  const HttpResponse cleared = clear_history(state_, request("", radur_));
  ASSERT_EQ(cleared.status, 200u) << cleared.body;
  EXPECT_EQ(Json::parse(cleared.body), (Json{{"status", "ok"}, {"message", "All history cleared"}}));
  const auto sessions = ports().sessions->list_radur_sessions(id_);
  ASSERT_TRUE(sessions);
  // Clearing leaves one session and not zero: the agent always needs a current one, and the next
  // line checks that its entry names exactly that session. The size must hold before the first
  // element is read.
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ((*sessions)[0].session_id, ports().agents->radur_entry(id_)->session_id.to_string());
  EXPECT_TRUE(*ports().sessions->load_session(foreign.id)) << "another agent's history stays";
  EXPECT_EQ(clear_history(state_, request("", types::RadurId::random().to_string())).status, 404u);
}

// Injecting adds text to a running turn. No turn runs here, so valid input ends in `injected:
// false` with 200, while bad input is refused before that is looked at.
TEST_F(SessionOpsRouteTest, InjectChecksItsInputAndFindsNoTurnOfAnIdleAgent) {
  struct Case {
    std::string body, agent;
    unsigned status;
    std::string code;
  };
  // The size row is one byte over the limit, and the loop further down sends exactly the limit and
  // is accepted. An empty `code` means that the code is not checked.
  const Case cases[] = {
      {R"({"message": "hi"})", "nope", 400, ""},
      {Json{{"message", std::string(kMaxInjectMessageBytes + 1, 'x')}}.dump(), radur_, 413, ""},
      {R"({"message": "hi", "session_id": "nope"})", radur_, 400, ""},
      {R"({"message": "hi", "other": 1})", radur_, 422, ""},
      {R"({"message": "hi"})", types::RadurId::random().to_string(), 404, "radur_not_found"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = inject_message(state_, request(c.body, c.agent));
    EXPECT_EQ(answer.status, c.status) << c.body.substr(0, 40) << " " << answer.body;
    if (!c.code.empty()) EXPECT_EQ(Json::parse(answer.body)["code"], c.code);
  }
  // An empty session id in the body counts as none given, so it is accepted where "nope" was
  // refused.
  for (const std::string body : {Json{{"message", std::string(kMaxInjectMessageBytes, 'x')}}.dump(),
                                 std::string(R"({"message": "hi", "session_id": ""})")}) {
    const HttpResponse idle = inject_message(state_, request(body));
    ASSERT_EQ(idle.status, 200u) << idle.body;
    EXPECT_EQ(Json::parse(idle.body), (Json{{"injected", false}}));
  }
}

// The first half checks who may attach to a stream. The second half calls the two mapping
// functions directly with events, so no running turn is needed.
TEST_F(SessionOpsRouteTest, SessionStreamChecksTheSessionOwnerAndMapsEvents) {
  const auto foreign = stored(other_, 1);
  const std::string current = ports().agents->radur_entry(id_)->session_id.to_string();
  struct Case {
    std::string agent, session;
    unsigned status;
    std::string code;
  };
  // A session of another agent and one that does not exist get the same status and code, so the
  // answer does not tell them apart.
  const Case cases[] = {
      {"nope", current, 400, ""},
      {radur_, "nope", 400, "invalid_session_id"},
      {types::RadurId::random().to_string(), current, 404, "radur_not_found"},
      {radur_, foreign.id.to_string(), 404, "session_radur_mismatch"},
      {radur_, types::SessionId::random().to_string(), 404, "session_radur_mismatch"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = attach_session_stream(state_, at("", c.session, c.agent));
    EXPECT_EQ(answer.status, c.status) << c.session;
    if (!c.code.empty()) EXPECT_EQ(Json::parse(answer.body)["code"], c.code);
  }
  // The agent's current session needs no stored row.
  const HttpResponse attached = attach_session_stream(state_, at("", current));
  ASSERT_EQ(attached.status, 200u) << attached.body;
  EXPECT_TRUE(attached.stream);
  EXPECT_EQ(attached.headers.get("cache-control"), "no-cache");

  using E = llm::StreamEvent;
  // One state object is passed through all the calls below. It remembers the last text for
  // dropping repeats and the usage for the final event, so the calls cannot be reordered.
  SessionStreamState state;
  // Eighty characters is long enough to be treated as a repeat; short deltas are let through, as
  // the message stream test shows.
  const std::string long_text(80, 'a');
  EXPECT_EQ(session_stream_payload(E{E::TextDelta{long_text}}, state)->name, "chunk");
  EXPECT_FALSE(session_stream_payload(E{E::TextDelta{long_text}}, state)) << "a repeated long delta is dropped";
  // Produces no event of its own, but its 7 and 3 tokens are kept in the state for "done".
  EXPECT_FALSE(session_stream_payload(E{E::ContentComplete{llm::StopReason::EndTurn, {7, 3}}}, state));
  // A phase without detail sends an explicit null, so the key is present either way.
  const auto phase = session_stream_payload(E{E::PhaseChange{"thinking", std::nullopt}}, state);
  EXPECT_EQ(phase->payload, (Json{{"phase", "thinking"}, {"detail", nullptr}}));
  EXPECT_FALSE(phase->terminal);
  // The completion phase is turned into "done" and marked terminal. Its usage comes from the
  // earlier `ContentComplete`, since the phase event carries none.
  const auto done = session_stream_payload(E{E::PhaseChange{"response_complete", std::nullopt}}, state);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->name, "done");
  EXPECT_TRUE(done->terminal);
  EXPECT_EQ(done->payload["usage"], (Json{{"input_tokens", 7}, {"output_tokens", 3}}));

  using L = kernel::sessions::SessionLifecycleEvent;
  const auto session = *types::SessionId::parse(current);
  // A failure of this session's turn becomes an "error" phase. The reason "boom" is left out and
  // the detail is null, so internal error text does not reach the client.
  const auto failed_here = session_lifecycle_payload(L{L::TurnFailed{id_, session, "boom"}}, id_, session);
  ASSERT_TRUE(failed_here);
  EXPECT_EQ(failed_here->payload, (Json{{"phase", "error"}, {"detail", nullptr}}));
  // The agent matches but the session does not, so a viewer of one session hears nothing of
  // failures in another.
  EXPECT_FALSE(session_lifecycle_payload(L{L::TurnFailed{id_, types::SessionId::random(), "x"}}, id_, session));
  // Termination names no session and so concerns all sessions of the agent; matching the agent is
  // enough.
  EXPECT_TRUE(session_lifecycle_payload(L{L::RadurTerminated{id_, "kill_radur(name=helper)"}}, id_, session));
  // Completion gives nothing here because the stream already reports it through the
  // `response_complete` phase; mapping both would announce the end twice.
  EXPECT_FALSE(session_lifecycle_payload(L{L::TurnCompleted{id_, session, 2}}, id_, session));
}

}  // namespace
}  // namespace corvexa::api::routes
