// The global and provider budget routes over a booted kernel: a change is
// written into config.toml's [budget] table with the rest of the file kept,
// backed up, reloaded into the running kernel and reported; refusals leave
// the file as it was.

#include "api/routes/books/budget_routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "api/routes/handler_table.h"
#include "api/routes/route_fixture.h"
#include "core/fs.h"
#include "memory/audit/audit_log.h"
#include "memory/memory_substrate.h"
#include "memory/usage/usage_store.h"
#include "support/write_file.h"
#include "types/config/kernel_config.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::books;
namespace {

// The tests below depend on this text literally: one searches for the parts before and after
// `[budget]`, expects `stray` to go, and compares the backup with the whole string. Change it
// together with those checks.
constexpr std::string_view kFile =
    "# my settings\nconfig_version = 2\nlog_level = \"info\"\n\n[budget]\nmax_daily_usd = 3.0 # old cap\nstray = 1\n\n"
    "[memory]\n# keep this\n";

// The "message" of a JSON error body.
std::string message_of(const HttpResponse& answer) {
  // Parsing runs with exceptions off, so a plain-text body gives a discarded value that is not an
  // object. The raw text is returned then, and a failed match still prints what the route
  // answered.
  const Json body = Json::parse(answer.body, nullptr, false);
  return body.is_object() && body.contains("message") ? body["message"].get<std::string>() : answer.body;
}

// Drives the handlers through the served route table instead of calling them by name, so a route
// missing from the table fails a test too.
class BudgetRoute : public RouteTest {
 protected:
  void SetUp() override {
    // The file has to be in place before the base set-up, because the kernel that comes up there
    // takes its configuration from it.
    testing::write_file(home_.path() / "config.toml", kFile);
    RouteTest::SetUp();
    // The aliasing constructor with an empty owner gives a pointer that owns nothing: it never
    // deletes `state_`, and it doesn't keep it alive either. The fixture member therefore has to
    // outlive each use of the table.
    shared_ = std::shared_ptr<AppState>(std::shared_ptr<AppState>(), &state_);
    table_ = served_handlers(shared_);
  }

  // `path` is the route pattern as registered, placeholders included, and not a filled-in URL. The
  // provider id travels separately in `params`, where the server would put the decoded path
  // segment; for `/budget` it is simply left empty.
  HttpResponse call(std::string_view path, Method method, std::string body = {}, std::string provider = {}) {
    HttpRequest r = request(std::move(body));
    r.method = method == Method::Get ? "GET" : "PUT";
    r.params = {{"provider_id", std::move(provider)}};
    const RouteHandler handler = table_.find(path, method);
    // A fatal assertion can't be used in a function that returns a value, so a missing route is
    // recorded here and the next line returns an empty answer rather than calling an empty
    // handler.
    EXPECT_TRUE(handler) << path;
    return handler ? handler(r) : HttpResponse{};
  }
  // A file that can't be read comes back as an empty string, which then fails the comparisons with
  // the expected text.
  std::string file() const { return core::read_file(home_.path() / "config.toml").value_or(""); }

  std::shared_ptr<AppState> shared_;
  HandlerTable table_;
};

TEST_F(BudgetRoute, AChangeIsWrittenBackReloadedAndReported) {
  // The body mixes the name used in the status answer (`hourly_limit`) with the name used in the
  // file (`max_daily_usd`), and both are taken. The derived `hourly_pct` is no reason for a
  // refusal, and a threshold of 1 sits on the allowed upper bound.
  const HttpResponse changed =
      call("/budget", Method::Put, R"({"hourly_limit": 5, "max_daily_usd": 7.5, "alert_threshold": 1, "hourly_pct": 9})");
  ASSERT_EQ(changed.status, 200u) << changed.body;
  const Json status = Json::parse(changed.body);
  EXPECT_EQ(status["hourly_limit"], 5.0);
  EXPECT_EQ(status["daily_limit"], 7.5);
  EXPECT_EQ(status["alert_threshold"], 1.0);
  // The running kernel took the new caps.
  EXPECT_EQ(shared_->kernel->ports().books->budget_config().max_hourly_usd, 5.0);
  EXPECT_EQ(Json::parse(call("/budget", Method::Get).body)["daily_limit"], 7.5);

  const std::string text = file();
  EXPECT_NE(text.find("# my settings\nconfig_version = 2\nlog_level = \"info\""), std::string::npos) << text;
  EXPECT_NE(text.find("[memory]\n# keep this"), std::string::npos) << text;
  // The table is written anew from the known fields and not merged key by key, which is why an
  // unknown key disappears while text outside the table stays.
  EXPECT_EQ(text.find("stray"), std::string::npos) << "keys of [budget] outside the record go: " << text;
  // With no provider caps configured, no empty providers table may be added to the file.
  EXPECT_EQ(text.find("providers"), std::string::npos) << text;
  // The backup is the previous file byte for byte, so it still has the `stray` key that the new
  // file has lost.
  EXPECT_EQ(core::read_file(home_.path() / "backups" / "config.toml.prev").value_or(""), kFile);

  // Sending the GET answer back keeps the caps.
  const HttpResponse same = call("/budget", Method::Put, call("/budget", Method::Get).body);
  // This holds only as long as PUT takes the field names that GET produces and tolerates the
  // report-only ones among them.
  ASSERT_EQ(same.status, 200u) << same.body;
  EXPECT_EQ(Json::parse(same.body)["hourly_limit"], 5.0);
}

TEST_F(BudgetRoute, RefusalsLeaveTheFileAsItWas) {
  struct Case {
    std::string path;
    std::string body;
    std::string message;
  };
  // The refusals name the field as it stands in the record, so a bad `hourly_limit` is reported as
  // `max_hourly_usd`. The threshold 1.0001 lies just above the bound that the previous test
  // accepts, and 1.0 is refused as a token count because a JSON float is not an integer, even when
  // it is whole.
  const std::vector<Case> cases = {
      {"/budget", R"({"hourly_limit": "5"})", "max_hourly_usd must be a JSON number (got \"5\")"},
      {"/budget", R"({"max_monthly_usd": -1})", "max_monthly_usd must be a finite, non-negative number (got -1)"},
      {"/budget", R"({"alert_threshold": 1.0001})", "alert_threshold must be in [0.0, 1.0] (got 1.0001)"},
      {"/budget", R"({"default_max_llm_tokens_per_hour": 1.0})",
       "default_max_llm_tokens_per_hour must be a non-negative integer (got 1.0)"},
      {"/budget/providers/{provider_id}", R"({"max_tokens_per_hour": -1})",
       "max_tokens_per_hour must be a non-negative integer (got -1)"},
  };
  for (const Case& c : cases) {
    const HttpResponse answer = call(c.path, Method::Put, c.body, "openai");
    EXPECT_EQ(answer.status, 400u) << c.body;
    // Only a part of the message is matched, so wording around it may change without touching this
    // table.
    EXPECT_NE(message_of(answer).find(c.message), std::string::npos) << answer.body;
  }
  // The body is acceptable here and the provider id is blank once trimmed, so the id alone causes
  // the 400.
  EXPECT_EQ(call("/budget/providers/{provider_id}", Method::Put, "{}", "   ").status, 400u);
  // One comparison after the loop is enough: a write by any of the cases above would still show in
  // the file.
  EXPECT_EQ(file(), kFile);

  // An unclosed table header is not valid TOML. The route can't keep the rest of a file it can't
  // read, so it answers 500 and leaves the broken text alone.
  testing::write_file(home_.path() / "config.toml", "[budget\n");
  const HttpResponse broken = call("/budget", Method::Put, "{}");
  EXPECT_EQ(broken.status, 500u);
  EXPECT_NE(broken.body.find("refusing to overwrite"), std::string::npos) << broken.body;
  EXPECT_EQ(file(), "[budget\n");

  // The variable stays set until the end of the test, so nothing that expects an ordinary write
  // may follow it.
  testing::ScopedEnv managed{{"CORVEXA_CONFIG_MODE", "managed"}};
  const HttpResponse refused = call("/budget", Method::Put, "{}");
  // The file on disk is still the broken one, yet the answer is 423 and not 500: the managed mode
  // is checked before the file is parsed.
  EXPECT_EQ(refused.status, 423u);
  EXPECT_NE(refused.body.find("config_managed"), std::string::npos) << refused.body;
}

TEST_F(BudgetRoute, ProviderCapsAreUpsertedAndListedWithTheirSpend) {
  // The id is sent with blanks around it and comes back as `openai`, so it is trimmed before it
  // becomes a key.
  const HttpResponse first =
      call("/budget/providers/{provider_id}", Method::Put, R"({"max_cost_per_day_usd": 10})", "  openai ");
  ASSERT_EQ(first.status, 200u) << first.body;
  // The whole object is compared, which pins two things: caps that were not sent are reported as
  // zero, and no further field appears.
  EXPECT_EQ(Json::parse(first.body),
            (Json{{"provider", "openai"},
                  {"max_cost_per_hour_usd", 0.0},
                  {"max_cost_per_day_usd", 10.0},
                  {"max_cost_per_month_usd", 0.0},
                  {"max_tokens_per_hour", 0}}));
  EXPECT_NE(file().find("openai"), std::string::npos);

  // The store works on the kernel's own connection pool, so the row is in the ledger that the
  // route reads.
  memory::UsageStore store(shared_->kernel->connection_pool());
  memory::UsageRecord row;
  row.radur_id = *types::RadurId::parse(radur_);
  row.model = "m";
  // This provider has spend but no cap, the reverse of `openai`. The list has to be the union of
  // the configured providers and those found in the ledger.
  row.provider = "Anthropic";
  row.input_tokens = 7;
  row.output_tokens = 3;
  row.cost_usd = 0.25;
  ASSERT_TRUE(store.record(row));

  const HttpResponse list = call("/budget/providers", Method::Get);
  ASSERT_EQ(list.status, 200u) << list.body;
  const Json providers = Json::parse(list.body)["providers"];
  ASSERT_EQ(providers.size(), 2u);
  EXPECT_EQ(providers[0]["provider"], "Anthropic");  // byte order: upper case first
  EXPECT_EQ(providers[0]["unconfigured"], true);
  EXPECT_EQ(providers[0]["spend_hourly_usd"], 0.25);
  // Input and output tokens are added up: 7 + 3 = 10.
  EXPECT_EQ(providers[0]["tokens_this_hour"], 10);
  // Without a cap there is nothing to exhaust, so a spend of 0.25 leaves the flag false and the
  // reason null.
  EXPECT_EQ(providers[0]["is_exhausted"], false);
  EXPECT_TRUE(providers[0]["exhaustion_reason"].is_null());
  EXPECT_EQ(providers[1]["provider"], "openai");
  EXPECT_EQ(providers[1]["unconfigured"], false);
  EXPECT_EQ(providers[1]["cap_daily_usd"], 10.0);
  EXPECT_EQ(providers[1]["spend_monthly_usd"], 0.0);
}

TEST_F(BudgetRoute, AnAgentsLimitsAreShownAndChangedOnTheLiveAgent) {
  // No agent id is set here. The request built by the fixture has to bring it along, and the
  // `radur_id` checked in the report below confirms which agent was reached.
  const auto agent = [&](std::string_view method, std::string body = "{}") {
    HttpRequest r = request(std::move(body));
    r.method = std::string(method);
    const RouteHandler handler = table_.find("/budget/agents/{id}", method == "GET" ? Method::Get : Method::Put);
    EXPECT_TRUE(handler);
    return handler ? handler(r) : HttpResponse{};
  };
  struct Case {
    std::string body;
    std::string message;
  };
  // A negative or textual token count is treated as not given, so those bodies end in the same
  // refusal as an empty one. Negative costs get a message of their own, and with two of them the
  // hourly one is reported first although the body lists the daily one first.
  const std::vector<Case> refusals = {
      {"{}", "Provide at least one of: max_cost_per_hour_usd"},
      {R"({"max_llm_tokens_per_hour": -5})", "Provide at least one of"},
      {R"({"max_llm_tokens_per_hour": "100"})", "Provide at least one of"},
      {R"({"max_cost_per_day_usd": -1, "max_cost_per_hour_usd": -2})",
       "max_cost_per_hour_usd must be a finite, non-negative number (got -2)"},
  };
  for (const Case& c : refusals) {
    const HttpResponse answer = agent("PUT", c.body);
    EXPECT_EQ(answer.status, 400u) << c.body;
    EXPECT_NE(message_of(answer).find(c.message), std::string::npos) << answer.body;
  }

  // A token cap of 0 counts as given, unlike a missing one, and has to survive as 0 in the answer.
  const HttpResponse changed = agent("PUT", R"({"max_cost_per_hour_usd": 2, "max_llm_tokens_per_hour": 0})");
  ASSERT_EQ(changed.status, 200u) << changed.body;
  // The answer is the quota's own form: the token cap (0 here) is written,
  // the unset burst ratio is left out rather than null.
  const Json quota = Json::parse(changed.body);
  EXPECT_EQ(quota["max_cost_per_hour_usd"], 2.0);
  EXPECT_EQ(quota["max_llm_tokens_per_hour"], 0);
  EXPECT_FALSE(quota.contains("burst_ratio")) << changed.body;
  const auto id = *types::RadurId::parse(radur_);
  // Read from the registry entry of the running agent: the new limit is in force without spawning
  // it again.
  EXPECT_EQ(shared_->kernel->ports().agents->radur_entry(id)->manifest.resources.max_cost_per_hour_usd, 2.0);

  const HttpResponse report = agent("GET");
  ASSERT_EQ(report.status, 200u) << report.body;
  const Json status = Json::parse(report.body);
  EXPECT_EQ(status["radur_id"], radur_);
  EXPECT_EQ(status["radur_name"], "helper");
  // `pct` is spend divided by limit, here 0 / 2.
  EXPECT_EQ(status["hourly"], (Json{{"spend", 0.0}, {"limit", 2.0}, {"pct", 0.0}}));
  // With a limit of 0 the share is still reported as 0.0, where a plain 0 / 0 would not be a
  // number.
  EXPECT_EQ(status["tokens"], (Json{{"used", 0}, {"limit", 0}, {"pct", 0.0}}));

  // Only its author (or an admin) sees an agent's budget.
  HttpRequest stranger = request("");
  stranger.method = "GET";
  stranger.user = AuthenticatedApiUser{"bob", types::UserId::from_name("bob"), types::UserRole::User};
  // An agent that belongs to somebody else is answered with 404 rather than 403.
  EXPECT_EQ(table_.find("/budget/agents/{id}", Method::Get)(stranger).status, 404u);
  // Only the name changes while the id is still the one derived from "bob" and the role stays
  // User, so the match with the author goes by name.
  stranger.user->name = "ALICE";
  EXPECT_EQ(table_.find("/budget/agents/{id}", Method::Get)(stranger).status, 200u);
}

// The texts list each field as old value, arrow, new value, also where nothing changed. Whole
// numbers are written without decimals, and the 0.8 is the threshold that a default record starts
// with.
TEST(BudgetDiff, ChangeTextsOfTheAuditEntries) {
  types::BudgetConfig before;
  types::BudgetConfig after;
  after.max_hourly_usd = 10;
  after.alert_threshold = 0.5;
  EXPECT_EQ(fmt_global_budget_diff(before, after),
            "hourly: 0\u219210 daily: 0\u21920 monthly: 0\u21920 alert: 0.8\u21920.5 tokens/h_default: 0\u21920");
  types::ResourceQuota quota;
  quota.max_cost_per_hour_usd = 2;
  // An unset token cap reads `none`, while a cost limit left at its default reads 0, because only
  // the token cap can be absent in this record.
  EXPECT_EQ(fmt_radur_resources_diff(types::ResourceQuota{}, quota),
            "hourly: 0\u21922 daily: 0\u21920 monthly: 0\u21920 tokens/h: none\u2192none");
  types::ProviderBudget caps;
  caps.max_cost_per_day_usd = 10;
  // With no earlier record each old value is `none`; the new side shows 0 for the caps that were
  // not set.
  EXPECT_EQ(fmt_provider_budget_diff(std::nullopt, caps),
            "hourly: none\u21920 daily: none\u219210 monthly: none\u21920 tokens_hour: none\u21920");
}

}  // namespace
}  // namespace corvexa::api::routes

namespace corvexa::api::routes {
namespace {

// Boots with two configured users: `ops` with a budget and `dev` without one, so that both the
// replacing and the first-time path can be tested.
class UserBudgetRoute : public RouteTest {
 protected:
  void SetUp() override {
    // Only the daily cap and the threshold are given for `ops`. The hourly and monthly caps
    // therefore appear as 0, not as `none`, in the audit texts checked below.
    testing::write_file(home_.path() / "config.toml",
                        "[[users]]\nname = \"ops\"\nrole = \"user\"\n[users.budget]\nmax_daily_usd = 1.0\n"
                        "alert_threshold = 0.5\n\n[[users]]\nname = \"dev\"\nrole = \"viewer\"\n");
    RouteTest::SetUp();
    // A non-owning pointer: `state_` belongs to the fixture and must stay alive while the table is
    // used.
    shared_ = std::shared_ptr<AppState>(std::shared_ptr<AppState>(), &state_);
    table_ = served_handlers(shared_);
  }
  // Returns void because the fatal assertion at its end requires it. A failure there leaves only
  // this helper, and the calling test goes on.
  void spend(const types::UserId& user, double cost_usd) {
    memory::UsageStore store(shared_->kernel->connection_pool());
    memory::UsageRecord row;
    row.radur_id = *types::RadurId::parse(radur_);
    row.model = "m";
    row.cost_usd = cost_usd;
    row.user_id = user;
    ASSERT_TRUE(store.record(row));
  }
  // With `anonymous` set no user is attached and `role` has no effect. The handler is called
  // without a check, so `path` must be a registered pattern.
  HttpResponse get(std::string_view path, std::string user = {}, std::string query = {},
                   types::UserRole role = types::UserRole::Admin, bool anonymous = false) {
    HttpRequest r;
    r.method = "GET";
    r.query = std::move(query);
    r.params = {{"user_id", std::move(user)}};
    if (!anonymous) r.user = AuthenticatedApiUser{"root", types::UserId::from_name("root"), role};
    return table_.find(path, Method::Get)(r);
  }
  HttpResponse put(std::string user, std::string body, types::UserRole role = types::UserRole::Admin) {
    HttpRequest r = request(std::move(body));
    r.method = "PUT";
    r.params = {{"user_id", std::move(user)}};
    r.user = AuthenticatedApiUser{"root", types::UserId::from_name("root"), role};
    return table_.find("/budget/users/{user_id}", Method::Put)(r);
  }
  std::string file() const { return core::read_file(home_.path() / "config.toml").value_or(""); }
  // The newest audit detail of `outcome`.
  std::string audited(std::string_view outcome) const {
    // Only the ten newest entries are looked at, so a check has to follow soon after the action it
    // is about. The list is walked backwards to meet the latest match first.
    const auto entries = shared_->kernel->audit_log()->recent(10);  // oldest first
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->outcome == outcome) return it->detail;
    }
    // No match gives an empty string, which the test for refused replacements counts as "nothing
    // written".
    return {};
  }

  std::shared_ptr<AppState> shared_;
  HandlerTable table_;
};

TEST_F(UserBudgetRoute, AReplacementIsWrittenIntoTheUsersRowAndTakesEffect) {
  const HttpResponse changed =
      put("ops", R"({"max_hourly_usd": 2, "max_daily_usd": 5, "max_monthly_usd": 50.5, "alert_threshold": 1.0})");
  ASSERT_EQ(changed.status, 200u) << changed.body;
  // Compared as text and not as parsed JSON, so the field order and the form of whole numbers (2.0
  // and not 2) are pinned as well.
  EXPECT_EQ(changed.body, R"({"max_hourly_usd":2.0,"max_daily_usd":5.0,"max_monthly_usd":50.5,"alert_threshold":1.0})");
  // The old values are those of the set-up file: daily 1 and alert 0.5 as written there, hourly
  // and monthly 0 by default.
  EXPECT_EQ(audited("ok"), "user_budget updated for ops: hourly: 0\u21922 daily: 1\u21925 monthly: 0\u219250.5 alert: 0.5\u21921");
  // One request leaves two audit entries, told apart by their outcome: "ok" for the budget change
  // and "completed" for the update of the users list.
  EXPECT_EQ(audited("completed"), "users updated");
  // The running configuration and the detail route see it at once.
  EXPECT_EQ(Json::parse(get("/budget/users/{user_id}", "ops").body)["daily"]["limit"], 5.0);
  // The file still reads as both users, each with what it had.
  auto reread = types::kernel_config_from_toml(file());
  ASSERT_TRUE(reread) << file();
  ASSERT_EQ(reread->users.size(), 2u);
  // The values stand in the order hourly, daily, monthly, threshold.
  EXPECT_EQ(reread->users[0].budget, (types::UserBudgetConfig{2, 5, 50.5, 1.0}));
  EXPECT_EQ(reread->users[0].role, "user");
  EXPECT_EQ(reread->users[1].name, "dev");
  // Rewriting the list must not give `dev` an empty budget, since a missing one and a zero one are
  // reported differently.
  EXPECT_FALSE(reread->users[1].budget);
  // The threshold 0.5 exists only in the old text, the new one being 1.0, so finding it shows that
  // the backup was taken before the write.
  EXPECT_NE(core::read_file(home_.path() / "backups" / "config.toml.prev").value_or("").find("alert_threshold = 0.5"),
            std::string::npos);

  // A user without a budget: every old value is none.
  ASSERT_EQ(put(types::UserId::from_name("dev").to_string(),
                R"({"max_hourly_usd": 0, "max_daily_usd": 0, "max_monthly_usd": 1, "alert_threshold": 0})")
                .status,
            200u);
  // The user was addressed by id this time, and the audit text repeats the id as it was sent
  // instead of looking up the name.
  EXPECT_EQ(audited("ok"), "user_budget updated for " + types::UserId::from_name("dev").to_string() +
                               ": hourly: none\u21920 daily: none\u21920 monthly: none\u21921 alert: none\u21920");
  // A single cap above zero, here the monthly one, is enough for the budget to count as enforced.
  EXPECT_EQ(Json::parse(get("/budget/users/{user_id}", "dev").body)["enforced"], true);
}

TEST_F(UserBudgetRoute, ARemovalClearsTheCapAndNamesWhatWasRemoved) {
  const auto remove = [&](std::string user, types::UserRole role) {
    HttpRequest r = request({});
    r.method = "DELETE";
    r.params = {{"user_id", std::move(user)}};
    r.user = AuthenticatedApiUser{"root", types::UserId::from_name("root"), role};
    return table_.find("/budget/users/{user_id}", Method::Delete)(r);
  };
  // A plain User is refused, and the file is read again on the next line to see that the budget is
  // still there.
  EXPECT_EQ(remove("ops", types::UserRole::User).status, 403u);
  EXPECT_TRUE(types::kernel_config_from_toml(file())->users[0].budget.has_value());
  EXPECT_EQ(remove("nobody", types::UserRole::Admin).status, 404u);

  // The owner role may do this as well, and the user can be named by id as well as by name.
  ASSERT_EQ(remove(types::UserId::from_name("ops").to_string(), types::UserRole::Owner).status, 204u);
  // `0→none` keeps apart a cap that was zero and a budget that no longer exists.
  EXPECT_EQ(audited("ok"), "user_budget cleared for " + types::UserId::from_name("ops").to_string() +
                               ": hourly: 0\u2192none daily: 1\u2192none monthly: 0\u2192none alert: 0.5\u2192none");
  // The running configuration and the file are checked separately, because a removal that reached
  // only one of them would be undone or ignored at the next reload.
  EXPECT_FALSE(shared_->kernel->config_ref()->users[0].budget.has_value());
  EXPECT_FALSE(types::kernel_config_from_toml(file())->users[0].budget.has_value());
  // A user with no cap: still a success.
  EXPECT_EQ(remove("dev", types::UserRole::Admin).status, 204u);
}

TEST_F(UserBudgetRoute, ARefusedReplacementWritesNothing) {
  struct Case {
    std::string user;
    std::string body;
    unsigned status;
    std::string message;
  };
  // The order of checks is visible here. The first body has a negative cap and no threshold, and
  // the missing field is what gets reported, so presence is checked before ranges. Ranges then go
  // field by field: daily -1 is named before threshold 2. A body that is not an object counts as
  // having no fields, and an unknown user is a 404 even with a valid body.
  const std::vector<Case> cases = {
      {"ops", R"({"max_hourly_usd": -1, "max_daily_usd": 1, "max_monthly_usd": 1})", 400,
       "alert_threshold is required (PUT is a full replacement, not a patch)"},
      {"ops", R"([1])", 400, "max_hourly_usd is required (PUT is a full replacement, not a patch)"},
      {"ops", R"({"max_hourly_usd": "5", "max_daily_usd": 1, "max_monthly_usd": 1, "alert_threshold": 0.5})", 400,
       "max_hourly_usd must be a JSON number (got \"5\")"},
      {"ops", R"({"max_hourly_usd": 1, "max_daily_usd": -1, "max_monthly_usd": 1, "alert_threshold": 2})", 400,
       "max_daily_usd must be a finite, non-negative number (got -1)"},
      {"ops", R"({"max_hourly_usd": 1, "max_daily_usd": 1, "max_monthly_usd": 1, "alert_threshold": 1.5})", 400,
       "alert_threshold must be in 0.0..=1.0 (got 1.5)"},
      {"qa-team", R"({"max_hourly_usd": 1, "max_daily_usd": 1, "max_monthly_usd": 1, "alert_threshold": 0.5})", 404,
       "no user matches 'qa-team'"},
  };
  const std::string before = file();
  for (const Case& c : cases) {
    const HttpResponse answer = put(c.user, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_NE(message_of(answer).find(c.message), std::string::npos) << answer.body;
  }
  // A body that would be accepted otherwise, so the role and the managed mode are the only grounds
  // for the two refusals that use it.
  const std::string valid = R"({"max_hourly_usd": 1, "max_daily_usd": 1, "max_monthly_usd": 1, "alert_threshold": 0.5})";
  EXPECT_EQ(put("ops", valid, types::UserRole::User).status, 403u);
  {
    // The inner scope limits the variable to this one request.
    testing::ScopedEnv managed{{"CORVEXA_CONFIG_MODE", "managed"}};
    EXPECT_EQ(put("ops", valid).status, 423u);
  }
  EXPECT_EQ(file(), before);
  EXPECT_NE(audited("completed"), "users updated");
}

TEST_F(UserBudgetRoute, RankingAndDetailForAdminsOnly) {
  const auto ops = types::UserId::from_name("ops");
  // An id that no configured user has, to see how spend without a matching user is listed.
  const auto stranger = types::UserId::random();
  spend(ops, 0.6);
  spend(stranger, 0.1);

  const HttpResponse ranking = get("/budget/users");
  ASSERT_EQ(ranking.status, 200u) << ranking.body;
  const Json r = Json::parse(ranking.body);
  // `dev` is configured but has spent nothing and is absent: the ranking comes from the ledger and
  // not from the users list.
  ASSERT_EQ(r["users"].size(), 2u);
  EXPECT_EQ(r["users"][0]["user_id"], ops.to_string());
  EXPECT_EQ(r["users"][0]["name"], "ops");
  EXPECT_EQ(r["users"][0]["daily_cost_usd"], 0.6);
  EXPECT_EQ(r["users"][0]["limits"]["max_daily_usd"], 1.0);
  // The row stays in the ranking, with null for the name and limits that only the configuration
  // could supply.
  EXPECT_TRUE(r["users"][1]["name"].is_null());
  EXPECT_TRUE(r["users"][1]["limits"].is_null());
  EXPECT_EQ(r["total"], 2);
  EXPECT_EQ(r["limit"], 25);
  // Zero is raised to 1 and 5000 is cut to 1000, while -3 falls back to the default of 25. `%2B7`
  // decodes to `+7` and is read as 7.
  for (const auto& [query, rows, limit] : std::vector<std::tuple<std::string, std::size_t, int>>{
           {"limit=0", 1, 1}, {"limit=5000", 2, 1000}, {"limit=-3", 2, 25}, {"limit=%2B7", 2, 7}}) {
    const Json limited = Json::parse(get("/budget/users", {}, query).body);
    EXPECT_EQ(limited["users"].size(), rows) << query;
    EXPECT_EQ(limited["limit"], limit) << query;
  }

  const Json detail = Json::parse(get("/budget/users/{user_id}", "ops").body);
  EXPECT_EQ(detail["user_id"], ops.to_string());
  EXPECT_EQ(detail["role"], "user");
  // `pct` is a fraction and not a percentage: 0.6 / 1.0 = 0.6. That lies above the configured
  // threshold of 0.5, hence the alert on the next line.
  EXPECT_EQ(detail["daily"], (Json{{"spend", 0.6}, {"limit", 1.0}, {"pct", 0.6}}));
  EXPECT_EQ(detail["alert_breach"], true);
  EXPECT_EQ(detail["enforced"], true);
  EXPECT_EQ(Json::parse(get("/budget/users/{user_id}", ops.to_string()).body)["name"], "ops");
  const Json free = Json::parse(get("/budget/users/{user_id}", "dev").body);
  // Without a budget the default threshold is still shown, but nothing is enforced and no alert
  // can arise.
  EXPECT_EQ(free["alert_threshold"], 0.8);
  EXPECT_EQ(free["enforced"], false);
  EXPECT_EQ(free["alert_breach"], false);
  EXPECT_EQ(get("/budget/users/{user_id}", "Ops").status, 404u) << "names are not folded";

  const HttpResponse viewer = get("/budget/users", {}, {}, types::UserRole::User);
  EXPECT_EQ(viewer.status, 403u);
  EXPECT_NE(viewer.body.find("Admin role required for user budget access"), std::string::npos);
  // The Viewer role passed here is not used, since the last argument leaves the request without a
  // user. The status is the same as for a low role, but the message differs.
  const HttpResponse anonymous = get("/budget/users/{user_id}", "ops", {}, types::UserRole::Viewer, true);
  EXPECT_EQ(anonymous.status, 403u);
  EXPECT_NE(anonymous.body.find("configure an admin api_key"), std::string::npos);
}

}  // namespace
}  // namespace corvexa::api::routes
