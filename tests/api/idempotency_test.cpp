// The Idempotency-Key wrapper over a real record store: replay, conflict,
// in-flight refusal, keys scoped by caller and route, the key's form, and a
// record write that fails after the operation took effect.

#include "api/idempotency/idempotency.h"

#include <gtest/gtest.h>

#include "memory/db/database.h"
#include "memory/idempotency_store.h"
#include "support/temp_dir.h"

namespace corvexa::api {
namespace {

// The real store, whose completion can be made to fail.
class FlakyStore final : public memory::IdempotencyStore {
 public:
  explicit FlakyStore(std::shared_ptr<memory::ConnectionPool> pool) : real_(std::move(pool)) {}
  std::expected<std::optional<memory::IdempotencyRecord>, memory::IdempotencyError> lookup(
      std::string_view key) override {
    return real_.lookup(key);
  }
  std::expected<memory::Reservation, memory::IdempotencyError> reserve(std::string_view key,
                                                                      std::string_view hash) override {
    return real_.reserve(key, hash);
  }
  std::expected<void, memory::IdempotencyError> complete(std::string_view key, std::string_view hash,
                                                         std::string_view token, std::uint16_t status,
                                                         std::string_view body) override {
    // Returns before the real store is reached, so the reservation made earlier stays unfinished
    // in the database, as a disk fault at this moment would leave it.
    if (fail_complete) return std::unexpected(memory::IdempotencyError{memory::IdempotencyError::Kind::Sqlite, "disk I/O error"});
    return real_.complete(key, hash, token, status, body);
  }
  std::expected<void, memory::IdempotencyError> release(std::string_view key, std::string_view hash,
                                                        std::string_view token) override {
    return real_.release(key, hash, token);
  }
  std::expected<void, memory::IdempotencyError> prune_expired() override { return real_.prune_expired(); }

  // Read at each completion, so a test can switch the fault on for one request and off for the
  // next.
  bool fail_complete = false;

 private:
  memory::SqliteIdempotencyStore real_;
};

// Each test gets its own database and counter. The counter rises only when the operation really
// runs, which is how a replay is told from a second run.
class IdempotencyWrapper : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = memory::open_database(dir_.path() / "corvexa.db", 2);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a null
    // store.
    ASSERT_TRUE(pool) << pool.error().display();
    store_ = std::make_unique<FlakyStore>(*pool);
  }

  // No key leaves the header out, while an empty key sends an empty header; the wrapper runs the
  // first and refuses the second with 400.
  HttpRequest request(std::optional<std::string> key, std::string body, std::string user = "alice") {
    HttpRequest r;
    r.method = "POST";
    r.path = "/api/agents";
    if (key) r.headers.add("Idempotency-Key", *key);
    r.body = std::move(body);
    r.user = AuthenticatedApiUser{user, types::UserId::from_name(user), types::UserRole::Admin};
    return r;
  }

  // The answer carries the run number and the body: the first run with body a gives run 1 and body
  // a. A replay therefore shows the old number and a fresh run the next one. A null store means
  // the fixture's own, so this helper cannot show what happens without a store.
  HttpResponse run(const HttpRequest& r, unsigned status = 201, std::string_view route = "POST /agents",
                   memory::IdempotencyStore* store = nullptr) {
    return run_idempotent(store ? store : store_.get(), r, route, [&](std::string_view body) {
      ++runs_;
      return JsonAnswer{status, R"({"run":)" + std::to_string(runs_) + R"(,"body":")" + std::string(body) + "\"}"};
    });
  }

  // Declared before the store, so it is destroyed after it and the directory object outlives the
  // open database.
  testing::TempDir dir_;
  std::unique_ptr<FlakyStore> store_;
  int runs_ = 0;
};

TEST_F(IdempotencyWrapper, ReplayConflictAndRetryAfterFailure) {
  const HttpResponse first = run(request("k1", "a"));
  ASSERT_EQ(first.status, 201u);
  const HttpResponse again = run(request("k1", "a"));
  EXPECT_EQ(again.status, 201u);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(again.headers.get("content-type"), "application/json");
  EXPECT_EQ(runs_, 1);

  const HttpResponse conflict = run(request("k1", "a "));  // white space makes another body
  EXPECT_EQ(conflict.status, 409u);
  EXPECT_EQ(conflict.body,
            R"({"error":"Idempotency-Key was reused with a different request body","code":"idempotency_key_conflict","type":"idempotency_key_conflict"})");

  // The 400 must leave the key free, or the retry with the same body would be refused or get the
  // old answer. With k1 having run once, these two requests bring the counter to 3.
  ASSERT_EQ(run(request("k2", "b"), 400).status, 400u);
  ASSERT_EQ(run(request("k2", "b"), 201).status, 201u);  // a failure is not kept
  EXPECT_EQ(runs_, 3);
}

TEST_F(IdempotencyWrapper, KeysAreScopedByCallerAndRoute) {
  ASSERT_EQ(run(request("shared", "a", "alice")).status, 201u);
  // Another caller with the same key neither replays alice's answer nor
  // conflicts with her body.
  const HttpResponse bob = run(request("shared", "a", "bob"));
  // Bob sends the same body as alice, so the status alone cannot show a replay. The run number
  // can: alice took run 1, and a fresh run for bob is run 2.
  EXPECT_EQ(bob.status, 201u);
  EXPECT_NE(bob.body.find(R"("run":2)"), std::string::npos);
  EXPECT_EQ(run(request("shared", "other", "bob")).status, 409u);
  // The same key on another route is another key.
  EXPECT_EQ(run(request("shared", "a", "alice"), 201, "POST /webhooks").status, 201u);
  // Alice's first request, bob's first and alice's on the other route each ran; the conflict did
  // not.
  EXPECT_EQ(runs_, 3);
}

TEST_F(IdempotencyWrapper, InFlightRepeatIsRefused) {
  HttpResponse inner;
  const HttpRequest r = request("busy", "a");
  // The repeat is sent from inside the operation, while the key is reserved but not completed, so
  // the test needs no second thread or timing. It uses the same request and route, or it would
  // count as another key or a conflict.
  const HttpResponse outer = run_idempotent(store_.get(), r, "POST /agents", [&](std::string_view) {
    inner = run(r);
    return JsonAnswer{201, "{}"};
  });
  EXPECT_EQ(outer.status, 201u);
  EXPECT_EQ(inner.status, 409u);
  // A changed body is answered with 409 too, so only the code in the body tells the two refusals
  // apart.
  EXPECT_NE(inner.body.find("idempotency_key_in_use"), std::string::npos);
}

TEST_F(IdempotencyWrapper, AFailedRecordWriteStillAnswersTheRealResult) {
  store_->fail_complete = true;
  const HttpResponse first = run(request("k", "a"));
  EXPECT_EQ(first.status, 201u);
  EXPECT_NE(first.body.find(R"("run":1)"), std::string::npos);
  // The record stays in flight: a retry is refused, never run twice.
  store_->fail_complete = false;
  // Completion works again by now, so this refusal comes from the reservation the failed write
  // left behind.
  EXPECT_EQ(run(request("k", "a")).status, 409u);
  EXPECT_EQ(runs_, 1);
}

TEST_F(IdempotencyWrapper, KeyFormTable) {
  struct Case {
    std::string key;
    unsigned status;
    std::string error;
  };
  // White space around the key is trimmed before the checks: one of blanks alone counts as empty
  // and a padded one passes, but a space inside is refused. The length limit is inclusive, with
  // 255 bytes accepted and 256 refused.
  const Case cases[] = {
      {"", 400, "Idempotency-Key must not be empty"},
      {" \t ", 400, "Idempotency-Key must not be empty"},
      {"a b", 400, "Idempotency-Key must be printable ASCII"},
      {std::string(256, 'x'), 400, "Idempotency-Key exceeds 255 bytes"},
      {std::string(255, 'x'), 201, ""},
      {" padded\t", 201, ""},
  };
  for (const auto& c : cases) {
    const HttpResponse response = run(request(c.key, "body"));
    EXPECT_EQ(response.status, c.status) << c.key;
    if (!c.error.empty()) {
      EXPECT_EQ(response.body, R"({"error":")" + c.error +
                                   R"(","code":"idempotency_key_invalid","type":"idempotency_key_invalid"})");
    }
  }
  // A value that is not header text is no key at all.
  const int before = runs_;
  // Both requests are alike, so if the key counted, the second would be a replay and the counter
  // would rise by 1, not 2.
  run(request("k\x80", "x"));
  run(request("k\x80", "x"));
  EXPECT_EQ(runs_, before + 2);
}

TEST_F(IdempotencyWrapper, WithoutAStoreAKeyedRequestIsRefusedAndAPlainOneRuns) {
  memory::IdempotencyStore* none = nullptr;
  // The null store is passed directly because run() would put the fixture's store in its place. A
  // request with a key needs a record and gets 503; one without a key needs none and runs.
  EXPECT_EQ(run_idempotent(none, request("k", "a"), "POST /agents", [](std::string_view) { return JsonAnswer{201, "{}"}; })
                .status,
            503u);
  EXPECT_EQ(run_idempotent(none, request(std::nullopt, "a"), "POST /agents",
                           [](std::string_view) { return JsonAnswer{201, "{}"}; })
                .status,
            201u);
  // 1000 is no three-digit HTTP status, so the answer falls back to 500.
  EXPECT_EQ(build_json_response(1000, "{}").status, 500u);
}

}  // namespace
}  // namespace corvexa::api
