// The audit routes through the whole stack: who may read the trail (every
// refusal is itself recorded), the query filter, the newest entries, the
// chain verification of an intact and a tampered trail, and the export.

#include "api/routes/books/audit_routes.h"
#include "api/routes/books/log_stream_routes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "../../fake_server_kernel.h"
#include "api/server/build_router.h"
#include "core/json.h"
#include "memory/audit/audit_log.h"
#include "memory/db/database.h"
#include "support/daemon_suite.h"
#include "support/temp_dir.h"

namespace corvexa::api {
namespace {

using memory::AuditAction;
using memory::AuditLog;

// Puts a real audit log, kept in a database with an anchor file beside it, behind the full router
// and reads it back over HTTP. This master key is what get() sends by default and has
// administrator access, while "uma-key" belongs to a plain user. Each request gets a new kernel
// and router, but they share log_, so entries written by a test or by a refusal are seen by the
// next request. The last two tests call the level, filter and CSV helpers directly.
constexpr std::string_view kMaster = "audit-routes-master-0123456789abcdef";

// The database and the anchor live in the test's directory and outlast the log object, so a test
// can drop the log, change the rows and open it again.
class AuditRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = memory::open_database(home_.path() / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
    reopen_log();
  }
  // Makes a new log over the same database and anchor, so that what it knows comes from the stored
  // rows.
  void reopen_log() { log_ = AuditLog::with_db_anchored(pool_, home_.path() / "audit.anchor"); }

  // Splits the target as a server would: "/api/audit/query?limit=0" becomes the path
  // "/api/audit/query" and the query "limit=0". Without a question mark the whole target is the
  // path. An empty key sends no authorization header.
  HttpResponse get(const std::string& target, std::string_view key = kMaster) {
    types::KernelConfig config;
    config.api_key = std::string(kMaster);
    auto users = testing::api_user_entry("uma", "user", "uma-key");
    auto read = types::kernel_config_from_toml("api_key = \"" + std::string(kMaster) + "\"\n" + users);
    EXPECT_TRUE(read) << read.error().display();
    // A failed parse has already been reported above; the plain config with just the master key
    // lets the request go on.
    auto kernel = std::make_shared<testing::FakeServerKernel>(home_.path(), read ? *read : config);
    // The routes write their refusals to this same log, which is how the tests can find them in
    // log_.
    kernel->audit = log_;
    auto router = build_router(kernel, *parse_listen_address("127.0.0.1:4545"));
    HttpRequest request;
    request.method = "GET";
    request.target = target;
    const auto question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) request.query = target.substr(question + 1);
    request.headers.add("host", "127.0.0.1:4545");
    if (!key.empty()) request.headers.add("authorization", "Bearer " + std::string(key));
    request.peer_address = "127.0.0.1";
    request.peer_credential.uid = ::geteuid();
    return router->handle(request);
  }
  // With exceptions turned off, a body that is not JSON gives a discarded value in place of a
  // throw.
  static Json body_of(const HttpResponse& response) { return Json::parse(response.body, nullptr, false); }
  // Joins the body and the pieces of the stream until it has no more. The default stop token never
  // asks for a stop, so this suits only streams that end by themselves, such as the export.
  static std::string streamed(const HttpResponse& response) {
    std::string out = response.body;
    if (response.stream) {
      while (auto piece = response.stream->next(std::stop_token())) out += *piece;
    }
    return out;
  }

  // Declared first and so destroyed last, after the log and the pool that use files in it.
  testing::TempDir home_;
  std::shared_ptr<memory::ConnectionPool> pool_;
  std::shared_ptr<AuditLog> log_;
};

TEST_F(AuditRoutesTest, OnlyAdministratorsReadAndEveryRefusalIsRecorded) {
  for (const char* path : {"/api/audit/query", "/api/audit/recent", "/api/audit/verify", "/api/audit/export"}) {
    SCOPED_TRACE(path);
    // Taken anew for every path, because the refusals of the earlier rounds are already in the
    // log.
    const std::size_t before = log_->len();
    const HttpResponse refused = get(path, "uma-key");
    EXPECT_EQ(refused.status, 403u) << refused.body;
    EXPECT_NE(refused.body.find("Admin role required for audit access"), std::string::npos) << refused.body;
    ASSERT_EQ(log_->len(), before + 1);
    const auto last = log_->recent(1).front();
    EXPECT_EQ(last.action, AuditAction::PermissionDenied);
    EXPECT_EQ(last.detail, "audit endpoint denied for role user");
    EXPECT_EQ(last.outcome, "denied");
    EXPECT_EQ(last.channel, std::optional<std::string>("api"));
    // The same path with the master key succeeds, so the 403 above came from the role.
    EXPECT_EQ(get(path).status, 200u);
  }
  // The refusals are themselves found by the query.
  const Json found = body_of(get("/api/audit/query?action=permissiondenied"));
  // Four paths with one refusal each. The action filter finds PermissionDenied in lower case.
  EXPECT_EQ(found["total"], 4);
}

TEST_F(AuditRoutesTest, QueryFiltersNewestFirstAndBoundsItsLimit) {
  // Two entries of "a1" on the web channel with one of "a2" without a channel between them, so
  // that each filter below leaves a different list from no filter at all.
  log_->record_with_context("a1", AuditAction::ToolInvoke, "one", "ok", std::nullopt, std::string("web"));
  log_->record_with_context("a2", AuditAction::ConfigChange, "two", "ok", std::nullopt, std::nullopt);
  log_->record_with_context("a1", AuditAction::ToolInvoke, "three", "ok", std::nullopt, std::string("web"));
  struct Case {
    std::string query;
    std::vector<std::string> details;
  };
  // The id is matched by exact case, the action by any case. An empty value filters nothing, and a
  // limit of 0 is raised to 1. In the time with an offset the plus sign is written %2B, since a
  // bare plus in a query commonly stands for a space.
  const Case cases[] = {
      {"", {"three", "two", "one"}},
      {"?radur=a1", {"three", "one"}},
      {"?radur=A1", {}},
      {"?action=TOOLINVOKE", {"three", "one"}},
      {"?channel=web", {"three", "one"}},
      {"?user=", {"three", "two", "one"}},
      {"?limit=0", {"three"}},
      {"?from=2000-01-01T00:00:00%2B02:00&to=2100-01-01T00:00:00Z", {"three", "two", "one"}},
      {"?to=2000-01-01T00:00:00Z", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const HttpResponse answer = get("/api/audit/query" + c.query);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const Json body = body_of(answer);
    std::vector<std::string> details;
    for (const auto& item : body["items"]) details.push_back(item["detail"]);
    EXPECT_EQ(details, c.details);
    EXPECT_FALSE(body["history_truncated"].get<bool>());
  }
  // A limit above the maximum is lowered to 5000, not refused.
  EXPECT_EQ(body_of(get("/api/audit/query?limit=100000"))["limit"], 5000);
  const HttpResponse bad = get("/api/audit/query?from=yesterday");
  EXPECT_EQ(bad.status, 400u);
  // The message puts the value in quotes and the JSON body escapes those, so the raw text holds a
  // backslash before each quote.
  EXPECT_NE(bad.body.find("invalid RFC-3339 timestamp for `from` (\\\"yesterday\\\")"), std::string::npos) << bad.body;

  // Decodes to "+2", which is read as 2.
  const Json recent = body_of(get("/api/audit/recent?n=%2B2"));
  ASSERT_EQ(recent["items"].size(), 2u);
  // The last two of three entries, in the opposite order to the query route: "two" comes before
  // "three".
  EXPECT_EQ(recent["items"][0]["detail"], "two");  // oldest first
  EXPECT_EQ(recent["tip_hash"], log_->tip_hash());
  // An entry without a user leaves the field out here, whereas the JSON export writes it as null.
  EXPECT_FALSE(recent["items"][0].contains("user_id"));
  // A negative count is no usable number and gives the default of 50.
  EXPECT_EQ(body_of(get("/api/audit/recent?n=-3"))["limit"], 50);
}

TEST_F(AuditRoutesTest, VerifyTellsAnIntactChainFromATamperedOne) {
  // A trail without entries is valid, but the warning keeps that from being taken for proof that
  // events were checked.
  Json empty = body_of(get("/api/audit/verify"));
  EXPECT_EQ(empty["valid"], true);
  EXPECT_EQ(empty["entries"], 0);
  EXPECT_EQ(empty["warning"], "Audit log is empty \u2014 no events have been recorded yet");

  for (int i = 0; i < 3; ++i) log_->record("system", AuditAction::ConfigChange, "change " + std::to_string(i), "ok");
  const Json intact = body_of(get("/api/audit/verify"));
  EXPECT_EQ(intact["valid"], true) << intact.dump();
  EXPECT_EQ(intact["entries"], 3);
  EXPECT_EQ(intact["tip_hash"], log_->tip_hash());
  EXPECT_EQ(intact["anchor_enabled"], true);
  EXPECT_EQ(intact["anchor_status"], "ok");
  EXPECT_FALSE(intact.contains("warning"));

  // Lets go of the open log before its rows are changed, so that the check has to work on what the
  // database holds afterwards.
  log_.reset();
  {
    auto c = pool_->get();
    ASSERT_TRUE(c);
    // Changes the text but not the stored hash, so the hash computed from the row no longer agrees
    // with the chain.
    ASSERT_TRUE((*c)->execute_batch("UPDATE audit_entries SET detail = 'rewritten' WHERE seq = 1"));
  }
  reopen_log();
  const HttpResponse answer = get("/api/audit/verify");
  // The check itself worked, so the status is 200 and the verdict stands in the body.
  ASSERT_EQ(answer.status, 200u);
  const Json tampered = body_of(answer);
  EXPECT_EQ(tampered["valid"], false) << tampered.dump();
  EXPECT_FALSE(tampered.value("error", "").empty());
  EXPECT_EQ(tampered["anchor_status"], "error");
  // A broken chain has no tip worth quoting, so the field is left out.
  EXPECT_FALSE(tampered.contains("tip_hash"));
}

TEST_F(AuditRoutesTest, ExportWritesCsvAndJsonNewestFirst) {
  // The two details need different care in CSV: this one holds the separator, the next would be
  // run as a formula by a spreadsheet.
  log_->record("system", AuditAction::ConfigChange, "a, b", "ok");
  log_->record("system", AuditAction::ConfigChange, "=SUM(A1)", "ok");
  const HttpResponse csv = get("/api/audit/export?format=csv");
  ASSERT_EQ(csv.status, 200u) << csv.body;
  EXPECT_EQ(csv.headers.get("content-type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv.headers.get("content-disposition"), "attachment; filename=\"audit.csv\"");
  EXPECT_EQ(csv.headers.get("x-corvexa-audit-history-truncated"), "false");
  const std::string text = streamed(csv);
  EXPECT_TRUE(text.starts_with("seq,timestamp,radur_id,action,detail,outcome,user_id,channel,hash,prev_hash\n1,"));
  // The apostrophe inside the quotes makes a spreadsheet show the cell as text.
  EXPECT_NE(text.find(",\"'=SUM(A1)\","), std::string::npos) << text;
  EXPECT_NE(text.find(",\"a, b\","), std::string::npos) << text;

  // Without a format the export is JSON.
  const Json json = Json::parse(streamed(get("/api/audit/export")));
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0]["detail"], "=SUM(A1)");
  EXPECT_TRUE(json[0]["user_id"].is_null());
  // The newer entry comes first and points back to the hash of the older one, which shows both the
  // order and the link of the chain.
  EXPECT_EQ(json[0]["prev_hash"], json[1]["hash"]);
  // The format is matched by exact case: "csv" worked above.
  const HttpResponse unsupported = get("/api/audit/export?format=CSV");
  EXPECT_EQ(unsupported.status, 400u);
  EXPECT_NE(unsupported.body.find("Unsupported format: CSV"), std::string::npos);
}

TEST_F(AuditRoutesTest, LogStreamTailsTheTrailByLevelAndText) {
  // The first entry fails both stream filters. The second passes both: its outcome "write_failed"
  // makes it an error, and "Config" contains "config" in another case.
  log_->record("alpha", AuditAction::ToolInvoke, "listed the folder", "ok");
  log_->record("beta", AuditAction::ConfigChange, "Wrote Config", "write_failed");
  EXPECT_EQ(get("/api/logs/stream", "uma-key").status, 403u);
  const HttpResponse stream = get("/api/logs/stream?level=ERROR&filter=config");
  ASSERT_EQ(stream.status, 200u) << stream.body;
  EXPECT_EQ(stream.headers.get("content-type"), "text/event-stream");
  ASSERT_TRUE(stream.stream);
  const auto first = stream.stream->next(std::stop_token());
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->starts_with("data: ")) << *first;
  // Six characters are the length of the "data: " prefix, and the rest is the JSON of one event.
  // The blank lines that end an event do not disturb the parser.
  const Json event = Json::parse(first->substr(6));
  EXPECT_EQ(event["detail"], "Wrote Config");
  EXPECT_EQ(event["level"], "error");
  // Collected in the order they are written, so the comparison also fixes the order of the fields.
  std::vector<std::string> keys;
  for (const auto& [key, value] : event.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"seq", "timestamp", "radur_id", "action", "detail", "outcome", "level", "hash"}));
  // A stop ends the stream instead of waiting for the next poll.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(stream.stream->next(stop.get_token()));
}

TEST(AuditEntryLevel, OutcomeFirstThenAction) {
  // The outcome is looked at first, for its start or a word in it, in any case. Signs of an error
  // come before a warning, so "warn_denied" is an error. "debug trace" stays debug even for a
  // denied permission. Only an outcome that says nothing, such as "ok", leaves the level to the
  // action.
  const std::tuple<std::string_view, AuditAction, std::string_view> cases[] = {
      {"ok", AuditAction::ToolInvoke, "info"},
      {"  Error: boom", AuditAction::ToolInvoke, "error"},
      {"failed", AuditAction::ToolInvoke, "error"},
      {"denied", AuditAction::ToolInvoke, "error"},
      {"write_FAILED because", AuditAction::ToolInvoke, "error"},
      {"warn_denied", AuditAction::ToolInvoke, "error"},
      {"warning", AuditAction::ToolInvoke, "warn"},
      {"debug trace", AuditAction::PermissionDenied, "debug"},
      {"ok", AuditAction::PermissionDenied, "error"},
      {"ok", AuditAction::BudgetExceeded, "error"},
  };
  for (const auto& [outcome, action, level] : cases) {
    memory::AuditEntry entry;
    entry.outcome = std::string(outcome);
    entry.action = action;
    EXPECT_EQ(routes::books::audit_entry_level(entry), level) << outcome;
  }
  EXPECT_TRUE(routes::books::contains_lowercase_filter("Wrote CONFIG", "config"));
  // Case is ignored beyond ASCII too: the capital É matches é. The filter is given in lower case
  // in each of these calls.
  EXPECT_TRUE(routes::books::contains_lowercase_filter("ÉCRIT", "écrit"));
  EXPECT_FALSE(routes::books::contains_lowercase_filter("cfg", "config"));
}

TEST(CsvEscape, QuotesSeparatorsAndDisarmsFormulas) {
  // A comma, a quote or a line break puts the field in quotes, and quotes inside are doubled. A
  // leading =, +, - or @ also gets an apostrophe and quotes. With both, +"q" first becomes '+"q",
  // then its quotes are doubled to '+""q"", and the whole is wrapped in quotes.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},           {"plain", "plain"},         {"a,b", "\"a,b\""},  {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""}, {"=1+1", "\"'=1+1\""}, {"-x", "\"'-x\""}, {"@me", "\"'@me\""},
      {"+\"q\"", "\"'+\"\"q\"\"\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(routes::books::csv_escape(in), want) << in;
}

}  // namespace
}  // namespace corvexa::api
