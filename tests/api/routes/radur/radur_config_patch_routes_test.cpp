// The per-agent configuration patch and the read-only views of what an agent
// did, over a booted kernel with one agent.

#include "api/routes/radur/radur_config_patch_routes.h"

#include <gtest/gtest.h>

#include <string>

#include "api/routes/handler_table.h"
#include "api/routes/route_fixture.h"
#include "core/fs.h"
#include "memory/audit/audit_log.h"
#include "memory/ephemeral_run_store.h"
#include "types/identity/user_role.h"

namespace corvexa::api::routes {
namespace {

// Fixture that reaches the handlers through the table served_handlers builds, looked up by route
// pattern and method, so a test also depends on the route being registered under that pattern.
// patch and view only build a request and return the answer; entry reads the agent back from the
// running kernel, so what a patch claims can be compared with what the kernel holds.
class RadurConfigPatch : public RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    // The aliasing constructor pairs an empty owner with the address of state_, so shared_ points
    // at the fixture's state without ever deleting it. A plain shared_ptr over &state_ would free
    // an object it does not own. state_ therefore has to outlive shared_ and the table built from
    // it.
    shared_ = std::shared_ptr<AppState>(std::shared_ptr<AppState>(), &state_);
    table_ = served_handlers(shared_);
  }
  HttpResponse patch(std::string body, std::string id = {}) {
    HttpRequest r = request(std::move(body), std::move(id));
    r.method = "PATCH";
    return table_.find("/agents/{id}/config", Method::Patch)(r);
  }
  HttpResponse view(std::string_view route, std::string query = {}, std::optional<AuthenticatedApiUser> who = {}) {
    HttpRequest r = request({});
    r.method = "GET";
    r.query = std::move(query);
    r.user = std::move(who);
    return table_.find(route, Method::Get)(r);
  }
  // Asks the kernel again on each call. The tests call it after a patch instead of reusing an
  // earlier pointer.
  std::shared_ptr<const types::RadurEntry> entry() const {
    return ports().agents->radur_entry(*types::RadurId::parse(radur_));
  }
  // With exceptions off, a body that is not JSON becomes a discarded value here instead of ending
  // the parse with a throw.
  static Json json(const HttpResponse& answer) { return Json::parse(answer.body, nullptr, false); }

  std::shared_ptr<AppState> shared_;
  HandlerTable table_;
};

TEST_F(RadurConfigPatch, RefusalsComeBeforeAnyChangeInTheirOrder) {
  struct Case {
    std::string body;
    unsigned status;
    std::string error;  // empty: not compared
  };
  // An unknown key or a value of the wrong type answers 422, a well-formed value out of range 400.
  // The third row breaks two rules at once: the color alone is a 400, as the next row shows, so
  // its 413 means the length of the name is judged first. 2.01 lies just above the temperature
  // range, and 0 just below the smallest value the other numbers may take.
  const Case cases[] = {
      {R"({"temperatur":1})", 422, {}},
      {R"({"max_tokens":-1})", 422, {}},
      {R"({"name":")" + std::string(257, 'n') + R"(","color":"red"})", 413, {}},
      {R"({"color":"red"})", 400, {}},
      {R"({"avatar_url":"https://elsewhere.example/a.png"})", 400, {}},
      {R"({"temperature":2.01})", 400, "temperature must be between 0.0 and 2.0"},
      {R"({"repeat_penalty":0})", 400, "repeat_penalty must be between 0.01 and 2.0"},
      {R"({"top_k":0})", 400, "top_k must be greater than 0"},
      {R"({"max_tokens":0})", 400, "max_tokens must be greater than 0"},
      {R"({"vibe":"calm\nand kind","name":"renamed"})", 400, {}},
  };
  // The last row pairs a valid new name with a refused vibe. If fields were applied as they were
  // read, the name would already be "renamed" when the vibe failed.
  const std::string before = entry()->manifest.name;
  for (const Case& c : cases) {
    const HttpResponse answer = patch(c.body);
    EXPECT_EQ(answer.status, c.status) << c.body << ": " << answer.body;
    if (!c.error.empty()) {
      EXPECT_EQ(json(answer)["error"], c.error) << c.body;
    }
  }
  EXPECT_EQ(entry()->manifest.name, before);
  // The body asks for nothing, so the 400 can only come from the id.
  EXPECT_EQ(patch("{}", "not-a-uuid").status, 400u);
}

TEST_F(RadurConfigPatch, PinsAreSetClearedAndWarnedAboutOnTheLiveAgent) {
  // max_tokens (64000) is above max_output_tokens (32000) in the same body. That is accepted with
  // a warning, not refused. The blanks around base_url are there to be trimmed.
  const HttpResponse set = patch(
      R"({"description":"triage bot","temperature":0.5,"top_k":40,"max_tokens":64000,"max_output_tokens":32000,)"
      R"("base_url":"  http://127.0.0.1:9/v1  ","web_search_augmentation":"off","color":"#123"})");
  ASSERT_EQ(set.status, 200u) << set.body;
  const Json body = json(set);
  EXPECT_EQ(body["status"], "ok");
  EXPECT_EQ(body["radur_id"], radur_);
  // Asserted, not expected, because the lines below index the first warning.
  ASSERT_EQ(body["warnings"].size(), 1u) << set.body;
  EXPECT_EQ(body["warnings"][0]["field"], "max_tokens");
  EXPECT_EQ(body["warnings"][0]["limit"], 32000);
  EXPECT_EQ(body["warnings"][0]["limit_source"], "operator");

  auto now = entry();
  EXPECT_EQ(now->manifest.description, "triage bot");
  // 0.5 has an exact binary form, so comparing floats for equality holds here.
  EXPECT_EQ(now->manifest.model.sampling.temperature, 0.5f);
  EXPECT_EQ(now->manifest.model.sampling.top_k, 40u);
  EXPECT_EQ(now->manifest.model.base_url, "http://127.0.0.1:9/v1");
  EXPECT_EQ(now->manifest.web_search_augmentation, types::WebSearchAugmentationMode::Off);
  EXPECT_EQ(now->identity.color, "#123");

  // Null clears a pin; an absent key keeps it.
  ASSERT_EQ(patch(R"({"temperature":null,"base_url":"   "})").status, 200u);
  now = entry();
  EXPECT_FALSE(now->manifest.model.sampling.temperature.has_value());
  EXPECT_EQ(now->manifest.model.sampling.top_k, 40u);
  // A base_url of blanks only is trimmed to nothing and clears the pin, just as null does for
  // temperature.
  EXPECT_FALSE(now->manifest.model.base_url.has_value());
}

TEST_F(RadurConfigPatch, ObservabilityViewsAnswerOnlyWhomTheAgentIsVisibleTo) {
  const AuthenticatedApiUser stranger{"mallory", types::UserId::from_name("mallory"), types::UserRole::User};
  const AuthenticatedApiUser author{"ALICE", types::UserId::from_name("ALICE"), types::UserRole::Viewer};
  for (std::string_view route : {"/agents/{id}/events", "/agents/{id}/metrics", "/agents/{id}/logs",
                                 "/agents/{id}/traces", "/agents/{id}/ephemeral-runs"}) {
    // The stranger gets 404, not 403, so the answer does not reveal that the agent exists.
    EXPECT_EQ(view(route, {}, stranger).status, 404u) << route;
    EXPECT_EQ(view(route, {}, author).status, 200u) << route << " (the author, in another letter case)";
  }

  // A limit of zero is honoured as an empty list instead of falling back to a default.
  EXPECT_EQ(view("/agents/{id}/events", "limit=0").body, R"({"events":[]})");
  const Json metrics = json(view("/agents/{id}/metrics"));
  EXPECT_EQ(metrics["radur_id"], radur_);
  EXPECT_EQ(metrics["call_count"], 0);
  EXPECT_EQ(metrics["cost"], Json::array());
  // With no calls there is nothing to average, so the field is null and not a misleading zero.
  EXPECT_EQ(metrics["avg_response_time_ms"], nullptr);
  EXPECT_EQ(view("/agents/{id}/traces").body, R"({"traces":[]})");

  // The audit trail of the agent, newest first, by outcome in any case.
  auto audit = state_.kernel->audit_log();
  // Three records with different outcomes. The level filter ignores case, so "ERROR" finds
  // "second" alone; the error count compares exactly, so both "error" and "OK" add to it.
  audit->record(radur_, memory::AuditAction::ToolInvoke, "first", "ok");
  audit->record(radur_, memory::AuditAction::ShellExec, "second", "error");
  audit->record(radur_, memory::AuditAction::ShellExec, "third", "OK");
  const Json errors = json(view("/agents/{id}/logs", "level=ERROR"));
  ASSERT_EQ(errors["logs"].size(), 1u) << errors.dump();
  EXPECT_EQ(errors["logs"][0]["detail"], "second");
  EXPECT_EQ(errors["logs"][0]["action"], "ShellExec");
  const Json page = json(view("/agents/{id}/logs", "n=1&offset=1"));
  // count is the number of rows on this page, one for n=1, although at least three records exist.
  EXPECT_EQ(page["count"], 1);
  EXPECT_EQ(page["offset"], 1);
  // "OK" is not "ok": it counts as an error.
  EXPECT_GE(json(view("/agents/{id}/metrics"))["error_count"], 2);

  // Ephemeral runs: the rollup covers every stored run, the list the limit.
  const memory::EphemeralRunStore runs(state_.kernel->connection_pool());
  // Run 0 fails and the other two complete, finishing on the 1st, 2nd and 3rd. With limit=2 the
  // list starts at run-2, the latest, while the rollup still reports 3 runs, 1 failure and 3 × 10
  // = 30 input tokens.
  for (int i = 0; i < 3; ++i) {
    memory::EphemeralRunRow row;
    row.id = "run-" + std::to_string(i);
    row.parent_radur_id = radur_;
    row.status = i == 0 ? "failed" : "completed";
    row.input_tokens = 10;
    row.finished_at = "2026-01-0" + std::to_string(i + 1) + "T00:00:00Z";
    ASSERT_TRUE(runs.record(row));
  }
  const Json listed = json(view("/agents/{id}/ephemeral-runs", "limit=2"));
  ASSERT_EQ(listed["runs"].size(), 2u) << listed.dump();
  EXPECT_EQ(listed["runs"][0]["id"], "run-2");
  EXPECT_EQ(listed["rollup"]["runs"], 3);
  EXPECT_EQ(listed["rollup"]["failed"], 1);
  EXPECT_EQ(listed["rollup"]["input_tokens"], 30);
}

}  // namespace
}  // namespace corvexa::api::routes
