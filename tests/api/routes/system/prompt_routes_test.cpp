// The prompt version and experiment routes over a booted kernel and its
// database: numbering per agent, the fields the server owns, the prompt size
// caps, the refusal order, variants that must serve the same agent,
// activation, and the experiment's status moves with the promotion of its
// best variant on completion.

#include "api/routes/system/prompt_routes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "api/routes/route_fixture.h"
#include "core/digest.h"
#include "memory/db/store_support.h"
#include "runtime/handle/kernel_handle.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::system;
namespace {

// Calls the handlers as plain functions on state_, without a handler table, so the path parameters
// that a router would extract are set by hand.
class PromptRoute : public RouteTest {
 protected:
  // An empty id means the fixture's own agent. Tests pass another id to address a different agent
  // or to send a malformed one.
  HttpRequest prompt_request(Json body, std::string id = {}) {
    HttpRequest r = request(body.dump());
    r.params = {{"radur_id", id.empty() ? radur_ : id}};
    return r;
  }
  // Returns the raw answer without checking it, so that refusals can be examined as well.
  HttpResponse version(Json body, std::string id = {}) { return create_prompt_version(state_, prompt_request(body, id)); }
  HttpResponse experiment(Json body, std::string id = {}) { return create_experiment(state_, prompt_request(body, id)); }

  // For tests that just need a stored version. Each successful call adds one to the agent, so the
  // call order decides the version numbers.
  std::string version_id(std::string_view prompt, std::string id = {}) {
    const HttpResponse answer = version(Json{{"system_prompt", prompt}}, id);
    EXPECT_EQ(answer.status, 201u) << answer.body;
    return Json::parse(answer.body)["id"].get<std::string>();
  }
};

TEST_F(PromptRoute, VersionsAreNumberedPerAgentAndTheServerOwnsItsFields) {
  // Six of these fields belong to the server: id, radur_id, version, content_hash, created_at and
  // is_active. They carry values the server would not pick, so a field taken over from the client
  // shows up below. The prompt and the tools are the client's and must survive.
  const Json body = {{"id", "6f1c6a52-3f2a-4c55-9a67-1f3c6c0b6a11"},
                     {"radur_id", types::RadurId::random().to_string()},
                     {"version", 41},
                     {"content_hash", "bogus"},
                     {"system_prompt", "Be brief."},
                     {"created_at", "2001-01-01T00:00:00Z"},
                     {"is_active", true},
                     {"tools", {"file_read"}}};
  const HttpResponse first = version(body);
  ASSERT_EQ(first.status, 201u) << first.body;
  // The answer names the agent next to the body, and it is the one from the path, not the one in
  // the body.
  EXPECT_EQ(first.radur_id, radur_);
  const Json stored = Json::parse(first.body);
  EXPECT_NE(stored["id"], body["id"]);
  EXPECT_EQ(stored["radur_id"], radur_);
  EXPECT_EQ(stored["version"], 1);
  // The hash covers the prompt text alone, which is why the second version below gets the same
  // one.
  EXPECT_EQ(stored["content_hash"], core::sha256_hex("Be brief."));
  EXPECT_EQ(stored["is_active"], false);
  EXPECT_NE(stored["created_at"], "2001-01-01T00:00:00Z");
  EXPECT_EQ(stored["created_by"], "");
  EXPECT_EQ(stored["tools"], Json({"file_read"}));
  EXPECT_TRUE(stored["description"].is_null());

  // Sending the same content again is not folded into the first version: it is stored as number 2.
  const Json second = Json::parse(version(body).body);
  EXPECT_EQ(second["version"], 2);
  EXPECT_EQ(second["content_hash"], stored["content_hash"]);
  // Any well-formed agent id is accepted and numbered on its own.
  EXPECT_EQ(Json::parse(version(body, types::RadurId::random().to_string()).body)["version"], 1);
}

TEST_F(PromptRoute, SystemPromptCapsCountBytesFirstThenCharacters) {
  // The unit is a string because "é" and "€" take several bytes, which the fill constructor of
  // std::string can't repeat.
  auto repeat = [](std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  struct Case {
    std::string prompt;
    std::string refusal;  // empty: accepted
  };
  // In UTF-8 "é" is 2 bytes, so 16384 of them meet both caps exactly: 16384 characters and 32768
  // bytes. 32768 times "a" just meets the byte cap and fails on characters. "€" is 3 bytes, so
  // 10923 of them make 32769 bytes, one too many, while staying well below the character cap. An
  // empty prompt is accepted.
  const Case cases[] = {
      {repeat("a", 16384), ""},
      {repeat("é", 16384), ""},
      {"", ""},
      {repeat("a", 16385),
       "system_prompt exceeds maximum character length: 16385 chars / 16385 bytes exceeds character cap of 16384 chars"},
      {repeat("a", 32768),
       "system_prompt exceeds maximum character length: 32768 chars / 32768 bytes exceeds character cap of 16384 chars"},
      {repeat("€", 10923),
       "system_prompt exceeds maximum byte length: 32769 bytes / 10923 chars exceeds byte cap of 32768 bytes"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = version(Json{{"system_prompt", c.prompt}});
    if (c.refusal.empty()) {
      // Failures print the size in bytes, since the prompt itself would flood the log.
      EXPECT_EQ(answer.status, 201u) << c.prompt.size();
      continue;
    }
    ASSERT_EQ(answer.status, 400u) << c.prompt.size();
    const Json body = Json::parse(answer.body);
    EXPECT_EQ(body["message"], c.refusal);
    EXPECT_EQ(body["code"], "validation_error");
    // A prompt refused for its size gets an answer without an agent id, unlike a successful one.
    EXPECT_FALSE(answer.radur_id);
  }
}

TEST_F(PromptRoute, TheBodyIsReadBeforeThePathId) {
  // Both parts are wrong here: the body lacks its required field and "helper" is a name, not an
  // id. The 422 shows that the body is judged first.
  HttpRequest unreadable = prompt_request(Json::object(), "helper");
  EXPECT_EQ(create_prompt_version(state_, unreadable).status, 422u);  // no system_prompt
  EXPECT_EQ(create_experiment(state_, unreadable).status, 422u);      // no name
  // With a readable body the path id is what fails. An agent's name is not accepted in place of
  // its id, and this answer carries no "code" field, unlike the size refusals.
  const HttpResponse by_name = version(Json{{"system_prompt", "x"}}, "helper");
  EXPECT_EQ(by_name.status, 400u);
  EXPECT_FALSE(Json::parse(by_name.body).contains("code")) << by_name.body;
  HttpRequest plain = prompt_request(Json{{"system_prompt", "x"}});
  plain.headers.set("content-type", "text/plain");
  // The body is valid JSON, so the content type alone causes the 415.
  EXPECT_EQ(create_prompt_version(state_, plain).status, 415u);
}

TEST_F(PromptRoute, ExperimentsStartAsDraftsAndServeOnlyTheirOwnAgentsVersions) {
  const std::string own = version_id("Be brief.");
  // The client claims a running experiment with a start time and gives the first variant an id of
  // its own. The server is expected to ignore all three.
  const Json body = {{"name", "tone"},
                     {"status", "running"},
                     {"started_at", "2024-01-01T00:00:00Z"},
                     {"traffic_split", {50, 50}},
                     {"variants", {{{"name", "a"}, {"prompt_version_id", own}, {"id", own}}, {{"name", "b"}, {"prompt_version_id", own}}}}};
  const HttpResponse created = experiment(body);
  ASSERT_EQ(created.status, 201u) << created.body;
  EXPECT_EQ(created.radur_id, radur_);
  const Json stored = Json::parse(created.body);
  EXPECT_EQ(stored["status"], "draft");
  EXPECT_TRUE(stored["started_at"].is_null());
  // The request has no success criteria, so these are the defaults that get stored.
  EXPECT_EQ(stored["success_criteria"],
            Json({{"require_user_helpful", true}, {"require_no_tool_errors", true}, {"require_non_empty", true},
                  {"custom_min_score", nullptr}}));
  EXPECT_NE(stored["variants"][0]["id"], own);
  // Both variants serve the same version and still need separate ids, because metrics are recorded
  // per variant.
  EXPECT_NE(stored["variants"][0]["id"], stored["variants"][1]["id"]);
  // A name may be used again: the same body creates a second experiment.
  EXPECT_NE(Json::parse(experiment(body).body)["id"], stored["id"]);

  // A version of another agent is refused exactly like a missing one.
  const auto other_id = state_.kernel->ports().lifecycle->spawn_radur(fake_manifest("other"), std::nullopt);
  ASSERT_TRUE(other_id) << other_id.error().display();
  const std::string foreign = version_id("Someone else.", other_id->to_string());
  const std::string missing = types::PromptVersionId::random().to_string();
  // Three variants that must be refused in the same way: a version of another agent, an id that
  // was never stored, and no version id at all. The last is reported under the default id that
  // value() supplies below.
  for (const Json& variant : {Json{{"name", "x"}, {"prompt_version_id", foreign}},
                              Json{{"name", "x"}, {"prompt_version_id", missing}}, Json{{"name", "x"}}}) {
    const std::string target = variant.value("prompt_version_id", "00000000-0000-0000-0000-000000000000");
    const HttpResponse refused = experiment(Json{{"name", "t"}, {"variants", {variant}}});
    ASSERT_EQ(refused.status, 404u) << refused.body;
    const Json answer = Json::parse(refused.body);
    // The text is the same for a foreign and a missing version, so the answer doesn't reveal that
    // another agent has that version.
    EXPECT_EQ(answer["message"], "prompt_version '" + target + "' not found");
    EXPECT_EQ(answer["code"], "not_found");
    // The path id was already accepted at this point, so the refusal still names the agent.
    EXPECT_EQ(refused.radur_id, radur_);
  }
  // The foreign version still serves its own agent.
  EXPECT_EQ(experiment(Json{{"name", "t"}, {"variants", {{{"name", "x"}, {"prompt_version_id", foreign}}}}},
                       other_id->to_string())
                .status,
            201u);
}

// A request to a route below "/prompts/" that addresses `id`.
HttpRequest by_id(std::string id, std::string body = "{}") {
  HttpRequest r;
  // POST is used even for the handlers that read or delete. They are called directly, so no lookup
  // by method takes place.
  r.method = "POST";
  r.headers.set("content-type", "application/json");
  r.body = std::move(body);
  // The parameter is called "id" here, whereas the per-agent routes read "radur_id".
  r.params = {{"id", std::move(id)}};
  return r;
}

// Adds the steps after creation. Stored versions are read back through the kernel handle and not
// through a route, so a check doesn't depend on the handler under test.
class PromptLifecycle : public PromptRoute {
 protected:
  Json version_by_id(const std::string& id) {
    const auto store = state_.kernel->kernel_api()->kernel_handle();
    // The result has two layers: the outer one says whether the read worked, the inner one whether
    // the version exists. If either is empty, the caller gets a null value and its own checks fail
    // too.
    auto v = store->get_prompt_version(id);
    EXPECT_TRUE(v && *v);
    return v && *v ? core::serde::to_json_value(**v) : Json();
  }
  // The version comes from the path, while the agent it is activated for comes from the body.
  HttpResponse activate(const std::string& version, const Json& body) {
    return activate_prompt_version(state_, by_id(version, body.dump()));
  }
  // The target status is an argument of the handler and not part of the body, so the default "{}"
  // is enough.
  HttpResponse transition(const std::string& experiment, types::ExperimentStatus status) {
    return transition_experiment(state_, by_id(experiment), status);
  }
  // Sets a variant's counters as the agent loop would have recorded them.
  void record(const std::string& variant, int total, int successful) {
    auto c = memory::borrow(*state_.kernel->connection_pool());
    ASSERT_TRUE(c);
    // The rows must already exist, because an UPDATE that matches nothing succeeds silently. The
    // other columns follow from the arguments: 4 requests with 3 successes store 1 failure, 40 ms
    // in total and a cost of 0.5, which the metrics route turns into averages of 10 ms and 0.125.
    ASSERT_TRUE((*c)->execute("UPDATE experiment_metrics SET total_requests = ?1, successful_requests = ?2, "
                              "failed_requests = ?1 - ?2, total_latency_ms = ?1 * 10, total_cost_usd = 0.5 "
                              "WHERE variant_id = ?3",
                              total, successful, variant));
  }
};

TEST_F(PromptLifecycle, ActivationMakesOneVersionActiveAndChecksItsInputs) {
  const std::string first = version_id("One.");
  const std::string second = version_id("Two.");
  const HttpResponse on = activate(first, Json{{"radur_id", radur_}});
  ASSERT_EQ(on.status, 200u) << on.body;
  EXPECT_EQ(Json::parse(on.body)["id"], first);
  EXPECT_EQ(Json::parse(on.body)["is_active"], true);
  // Activating the second version must also switch off the first. The two reads below check both
  // sides.
  ASSERT_EQ(activate(second, Json{{"radur_id", radur_}}).status, 200u);
  EXPECT_EQ(version_by_id(first)["is_active"], false);
  EXPECT_EQ(version_by_id(second)["is_active"], true);
  // Another agent's id leaves this agent's active version alone.
  ASSERT_EQ(activate(first, Json{{"radur_id", types::RadurId::random().to_string()}}).status, 200u);
  EXPECT_EQ(version_by_id(second)["is_active"], true);

  // The first three bodies have no usable agent id: an array, a number in its place, and an empty
  // object. The fourth has two bad ids and gets the message about the version, so that one is
  // checked first.
  struct Case {
    std::string version;
    Json body;
    std::string message;
  } cases[] = {
      {first, Json::array(), "radur_id required in body"},
      {first, Json{{"radur_id", 7}}, "radur_id required in body"},
      {first, Json::object(), "radur_id required in body"},
      {"nope", Json{{"radur_id", "also-nope"}}, "Invalid input: Invalid version ID: "},
      {first, Json{{"radur_id", "also-nope"}}, "Invalid input: Invalid agent ID: "},
  };
  for (const Case& c : cases) {
    const HttpResponse refused = activate(c.version, c.body);
    ASSERT_EQ(refused.status, 400u) << c.body.dump();
    // Compares the beginning only, as the messages for malformed ids go on after the colon.
    EXPECT_TRUE(Json::parse(refused.body)["message"].get<std::string>().starts_with(c.message)) << refused.body;
  }
  // None of the refused calls may have moved the active version.
  EXPECT_EQ(version_by_id(second)["is_active"], true);
}

// Takes one experiment through running, paused, running and completed. The versions start
// inactive, so the one that is active at the end was put there by the completion.
TEST_F(PromptLifecycle, StatusMovesStampTimesAndCompletionPromotesTheBestVariant) {
  const std::string a = version_id("Variant A.");
  const std::string b = version_id("Variant B.");
  const std::string c = version_id("Variant C.");
  const HttpResponse created = experiment(Json{{"name", "tone"},
                                               {"variants",
                                                {{{"name", "a"}, {"prompt_version_id", a}},
                                                 {{"name", "b"}, {"prompt_version_id", b}},
                                                 {{"name", "c"}, {"prompt_version_id", c}}}}});
  ASSERT_EQ(created.status, 201u) << created.body;
  const Json stored = Json::parse(created.body);
  const std::string id = stored["id"];

  const Json started = Json::parse(transition(id, types::ExperimentStatus::Running).body);
  EXPECT_EQ(started["status"], "running");
  ASSERT_TRUE(started["started_at"].is_string()) << started.dump();
  EXPECT_TRUE(started["ended_at"].is_null());
  EXPECT_EQ(Json::parse(transition(id, types::ExperimentStatus::Paused).body)["status"], "paused");
  // Resuming after a pause keeps the first start time and doesn't stamp a new one.
  EXPECT_EQ(Json::parse(transition(id, types::ExperimentStatus::Running).body)["started_at"], started["started_at"]);

  // b and c tie on the best rate: the later one wins.
  record(stored["variants"][0]["id"], 10, 5);
  // The rates are 5 of 10 for a, 3 of 4 for b and 6 of 8 for c, that is 50, 75 and 75 percent.
  record(stored["variants"][1]["id"], 4, 3);
  record(stored["variants"][2]["id"], 8, 6);
  const HttpResponse metrics = get_experiment_metrics(state_, by_id(id));
  ASSERT_EQ(metrics.status, 200u) << metrics.body;
  const Json rows = Json::parse(metrics.body);
  ASSERT_EQ(rows.size(), 3u);
  // Rows come in the order of the variants, and the checks on rows[1] rely on that. The success
  // rate is a percentage, not a fraction.
  EXPECT_EQ(rows[0]["variant_name"], "a");
  EXPECT_DOUBLE_EQ(rows[0]["success_rate"].get<double>(), 50.0);
  EXPECT_DOUBLE_EQ(rows[1]["success_rate"].get<double>(), 75.0);
  EXPECT_DOUBLE_EQ(rows[1]["avg_latency_ms"].get<double>(), 10.0);
  EXPECT_DOUBLE_EQ(rows[1]["avg_cost_usd"].get<double>(), 0.125);
  EXPECT_EQ(rows[1]["failed_requests"], 1);

  const Json done = Json::parse(transition(id, types::ExperimentStatus::Completed).body);
  EXPECT_EQ(done["status"], "completed");
  EXPECT_TRUE(done["ended_at"].is_string());
  // Promotion activates the prompt version that the winning variant serves. The experiment itself
  // keeps its variants.
  EXPECT_EQ(version_by_id(c)["is_active"], true);
  EXPECT_EQ(version_by_id(b)["is_active"], false);

  // Reads the experiment again, to show that the new status was stored and not just returned.
  const HttpResponse fetched = get_experiment(state_, by_id(id));
  EXPECT_EQ(Json::parse(fetched.body)["status"], "completed");
}

TEST_F(PromptLifecycle, CompletingWithoutMetricsOnlyMovesTheStatus) {
  const std::string a = version_id("Only.");
  const std::string other = version_id("Active.");
  // A different version is made active first. Without it, a wrong promotion of the experiment's
  // own version would be harder to tell from no change.
  ASSERT_EQ(activate(other, Json{{"radur_id", radur_}}).status, 200u);
  const Json stored =
      Json::parse(experiment(Json{{"name", "x"}, {"variants", {{{"name", "a"}, {"prompt_version_id", a}}}}}).body);
  auto c = memory::borrow(*state_.kernel->connection_pool());
  ASSERT_TRUE(c);
  // Creating the experiment also created its metrics rows. With them deleted there is no rate to
  // compare, hence no winner.
  ASSERT_TRUE((*c)->execute("DELETE FROM experiment_metrics WHERE experiment_id = ?1", stored["id"].get<std::string>()));
  // Goes from draft straight to completed, so an experiment need not have run before it can be
  // closed.
  EXPECT_EQ(Json::parse(transition(stored["id"], types::ExperimentStatus::Completed).body)["status"], "completed");
  EXPECT_EQ(version_by_id(other)["is_active"], true);
  EXPECT_EQ(version_by_id(a)["is_active"], false);
}

TEST_F(PromptLifecycle, ExperimentIdsAreCheckedAndAMissingOneIsNull) {
  // Well formed but unknown. The handlers treat this as an empty result: null for the read, an
  // empty list for the metrics and plain success for the transition. The malformed "x" below is an
  // error with status 400.
  const std::string missing = types::ExperimentId::random().to_string();
  EXPECT_EQ(get_experiment(state_, by_id(missing)).body, "null");
  EXPECT_EQ(transition(missing, types::ExperimentStatus::Running).body, R"({"success":true})");
  EXPECT_EQ(get_experiment_metrics(state_, by_id(missing)).body, "[]");
  for (const HttpResponse& refused :
       {get_experiment(state_, by_id("x")), transition("x", types::ExperimentStatus::Paused),
        get_experiment_metrics(state_, by_id("x"))}) {
    EXPECT_EQ(refused.status, 400u);
    EXPECT_TRUE(Json::parse(refused.body)["message"].get<std::string>().starts_with(
        "Invalid input: Invalid experiment ID: "))
        << refused.body;
  }
}


TEST_F(PromptLifecycle, ListsReadsAndDeletesKeepTheActiveAndTheServedVersions) {
  // The list routes need just the agent's id from the path. No paging is requested, so the answer
  // gives offset 0 and a null limit.
  HttpRequest agent;
  agent.params = {{"radur_id", radur_}};
  Json listed = Json::parse(list_prompt_versions(state_, agent).body);
  EXPECT_EQ(listed, Json::parse(R"({"items":[],"total":0,"offset":0,"limit":null})"));
  const std::string first = version_id("One.");
  const std::string second = version_id("Two.");
  const std::string third = version_id("Three.");
  listed = Json::parse(list_prompt_versions(state_, agent).body);
  ASSERT_EQ(listed["total"], 3);
  EXPECT_EQ(listed["items"][0]["id"], third) << "highest number first";
  EXPECT_EQ(Json::parse(get_prompt_version(state_, by_id(second)).body)["system_prompt"], "Two.");
  // An unknown version reads as null, while the malformed id below gets a 400.
  EXPECT_EQ(get_prompt_version(state_, by_id(types::PromptVersionId::random().to_string())).body, "null");
  const HttpResponse malformed = get_prompt_version(state_, by_id("nope"));
  EXPECT_EQ(malformed.status, 400u);
  EXPECT_TRUE(Json::parse(malformed.body)["message"].get<std::string>().starts_with("Invalid input: Invalid version ID: "));
  HttpRequest bad_agent;
  bad_agent.params = {{"radur_id", "not-a-uuid"}};
  EXPECT_EQ(list_prompt_versions(state_, bad_agent).status, 400u);
  EXPECT_EQ(list_experiments(state_, bad_agent).status, 400u);

  // Prepares the three situations for the deletes: the first version is active, the second is used
  // by an experiment and the third is free.
  ASSERT_EQ(activate(first, Json{{"radur_id", radur_}}).status, 200u);
  ASSERT_EQ(experiment(Json{{"name", "tone"}, {"variants", {{{"name", "b"}, {"prompt_version_id", second}}}}}).status,
            201u);
  const HttpResponse active = delete_prompt_version(state_, by_id(first));
  EXPECT_EQ(active.status, 400u);
  EXPECT_NE(active.body.find("active prompt version"), std::string::npos) << active.body;
  // The experiment is still a draft, so being named by a variant is enough to protect a version.
  // It need not be running.
  const HttpResponse served = delete_prompt_version(state_, by_id(second));
  EXPECT_EQ(served.status, 400u);
  EXPECT_NE(served.body.find("prompt version used by an experiment"), std::string::npos) << served.body;
  EXPECT_EQ(delete_prompt_version(state_, by_id(third)).status, 204u);
  EXPECT_EQ(delete_prompt_version(state_, by_id(third)).status, 204u) << "an unknown id is no error";
  // Of three versions just the free one is gone. Both refused deletes left their rows in place.
  EXPECT_EQ(Json::parse(list_prompt_versions(state_, agent).body)["total"], 2);

  const Json experiments = Json::parse(list_experiments(state_, agent).body);
  ASSERT_EQ(experiments["total"], 1);
  EXPECT_EQ(experiments["items"][0]["name"], "tone");
  EXPECT_EQ(experiments["items"][0]["variants"][0]["prompt_version_id"], second);
}

TEST_F(PromptLifecycle, TheOverviewHasOneRowPerAgentByName) {
  // The capital letter is deliberate input for the order check: "Z" is 0x5A and "h" is 0x68, so
  // byte order puts Zeta before helper, while an order that ignores case would reverse them.
  auto zeta = ports().lifecycle->spawn_radur(fake_manifest("Zeta"), std::nullopt);
  ASSERT_TRUE(zeta);
  const std::string first = version_id("One.");
  const std::string second = version_id("Two.");
  // The older version becomes active, so the active number 1 and the count of 2 can't be mistaken
  // for each other, and the latest time has to come from the other version.
  ASSERT_EQ(activate(first, Json{{"radur_id", radur_}}).status, 200u);
  const Json overview = Json::parse(prompt_overview(state_, HttpRequest{}).body);
  // A lower bound, so further agents in the fixture would not break the test.
  ASSERT_GE(overview["items"].size(), 2u);
  EXPECT_EQ(overview["offset"], 0);
  EXPECT_TRUE(overview["limit"].is_null());
  std::vector<std::string> names;
  // Both stay null if the agent has no row, and the checks on their fields then fail.
  Json helper, zeta_row;
  for (const Json& row : overview["items"]) {
    names.push_back(row["radur_name"]);
    if (row["radur_name"] == "helper") helper = row;
    if (row["radur_name"] == "Zeta") zeta_row = row;
  }
  EXPECT_TRUE(std::ranges::is_sorted(names)) << "byte order: Zeta before helper";
  EXPECT_EQ(helper["version_count"], 2);
  EXPECT_EQ(helper["active_version"], 1);
  EXPECT_EQ(helper["active_version_id"], first);
  EXPECT_EQ(helper["latest_version_at"], version_by_id(second)["created_at"]);
  // An agent without versions still gets a row: the count is 0 and the version fields are null,
  // but its live system prompt is still given as text.
  EXPECT_EQ(zeta_row["version_count"], 0);
  EXPECT_TRUE(zeta_row["active_version"].is_null());
  EXPECT_TRUE(zeta_row["latest_version_at"].is_null());
  EXPECT_TRUE(zeta_row["live_system_prompt"].is_string());
}

}  // namespace
}  // namespace corvexa::api::routes
