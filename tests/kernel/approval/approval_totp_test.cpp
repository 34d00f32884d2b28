// The approval manager's second factor: code verification with its errors,
// the failure counter and lockout (in memory and in `totp_lockout`, and
// after a restart), the replay claim, the grace window and the recovery-code
// form. Time is a hand-driven clock.

#include "kernel/approval/approval_manager.h"

#include <gtest/gtest.h>

#include "core/digest.h"
#include "core/totp.h"
#include "memory/db/database.h"
#include "support/temp_dir.h"

namespace corvexa::kernel {
namespace {

using namespace std::chrono_literals;

// Base32 of the 20-byte key "12345678901234567890".
constexpr std::string_view kSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// Checks the manager's one-time codes against codes computed here from the same key that the
// manager receives in Base32. Failures are counted per sender: the fifth starts a lockout, while
// record_totp_grace() or clear_totp_failures() drops the count. Claiming a code is separate from
// verifying it, so the replay test can use made-up digits. The fixture gives a manager either a
// one-connection pool or none, which shows what is kept in the tables and what in memory. Both
// clocks start from fixed points and move by one shared offset.
constexpr std::int64_t kStart = 1111111111;

// Wall and monotonic time moving together, by hand.
struct FakeClock {
  // Shared with the lambdas that clock() returns, so advance() also moves time for a manager that
  // already holds its clock.
  std::shared_ptr<std::int64_t> offset = std::make_shared<std::int64_t>(0);
  // Read once per FakeClock. Later monotonic readings are this point plus the offset, so real time
  // spent in a test does not count.
  std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();

  ApprovalClock clock() const {
    // Filled by position: wall time in Unix seconds first, then monotonic time.
    return {[o = offset] { return kStart + *o; }, [o = offset, b = base] { return b + std::chrono::seconds(*o); }};
  }
  void advance(std::int64_t secs) const { *offset += secs; }
  std::int64_t now() const { return kStart + *offset; }
};

std::string code_at(std::int64_t unix_secs) {
  // The literal is the decoded form of kSecret. The counter is the number of whole steps since the
  // epoch: with 30-second steps, 1111111111 / 30 gives 37037037.
  return core::totp::hotp("12345678901234567890", static_cast<std::uint64_t>(unix_secs / core::totp::kStepSecs));
}

types::ApprovalPolicy totp_policy() {
  types::ApprovalPolicy policy;
  policy.second_factor = types::SecondFactor::Totp;
  return policy;
}

class ApprovalTotp : public ::testing::Test {
 protected:
  // Holds exactly one connection, so a test can make the database unreachable by keeping it. For
  // the same reason a test must give its connection back before a manager or a helper needs one.
  // `wait` is how long a request for it blocks before failing.
  std::shared_ptr<memory::ConnectionPool> open_pool(std::chrono::milliseconds wait = 5s) {
    auto pool = memory::open_database(dir_ / "corvexa.db", 1,
                                      {.max_size = 1, .connection_timeout = wait, .idle_timeout = 30s,
                                       .max_lifetime = 3600s, .reaper_interval = 30s});
    EXPECT_TRUE(pool) << pool.error().display();
    return pool ? *pool : nullptr;
  }
  std::unique_ptr<ApprovalManager> manager(std::shared_ptr<memory::ConnectionPool> pool) {
    return std::make_unique<ApprovalManager>(totp_policy(), std::move(pool), clock_.clock());
  }
  // The stored (failures, locked_at) of `sender`; failures -1 when no row.
  static std::pair<std::int64_t, std::optional<std::int64_t>> lockout_row(memory::ConnectionPool& pool,
                                                                          std::string_view sender) {
    auto c = pool.get();
    EXPECT_TRUE(c);
    auto stmt = (*c)->prepare("SELECT failures, locked_at FROM totp_lockout WHERE sender_id = ?1");
    EXPECT_TRUE(stmt && stmt->bind(1, sender));
    auto row = stmt->step();
    // `!row` is a failed step and `!*row` means there was no result. The -1 keeps an absent row
    // apart from a stored count of 0.
    if (!row || !*row) return {-1, std::nullopt};
    // Read as an optional because the column is NULL while failures are counted but no lockout has
    // begun.
    return {*stmt->get<std::int64_t>(0), *stmt->get<std::optional<std::int64_t>>(1)};
  }

  // A template so that the parameter can be bound as text or as a number. A failed query gives -1,
  // which none of the expected counts equals.
  template <class Arg>
  static std::int64_t count(memory::ConnectionPool& pool, std::string_view sql, const Arg& arg) {
    auto c = pool.get();
    EXPECT_TRUE(c);
    return (*c)->query_row<std::int64_t>(sql, arg).value_or(-1);
  }
  static std::string text(memory::ConnectionPool& pool, std::string_view sql, const std::string& arg) {
    auto c = pool.get();
    EXPECT_TRUE(c);
    return (*c)->query_row<std::string>(sql, arg).value_or("");
  }

  testing::TempDir dir_;
  FakeClock clock_;
};

TEST_F(ApprovalTotp, VerifiesCodesWithinOneStepAndReportsUnusableSecrets) {
  const auto approvals = manager(nullptr);
  struct Case {
    std::string secret;
    std::string code;
    std::string issuer;
    std::optional<bool> match;  // none: an error starting with `error`
    std::string error;
  };
  // The clock starts one second into a step, as 37037037 * 30 + 1 = 1111111111. Thirty seconds
  // either way therefore lands in a neighbouring step and matches, while sixty is two steps away
  // and does not.
  const std::int64_t now = clock_.now();
  // A malformed code is an ordinary mismatch, whereas an unusable secret or issuer is an error.
  // Lower-case letters and "=" padding do not decode. A secret that is empty or has only 80 bits
  // decodes but fails at the next stage, as does an issuer containing a colon.
  const Case cases[] = {
      {std::string(kSecret), code_at(now), "Radur Ostrel", true, ""},
      {std::string(kSecret), code_at(now - 30), "Radur Ostrel", true, ""},
      {std::string(kSecret), code_at(now + 30), "Radur Ostrel", true, ""},
      {std::string(kSecret), code_at(now - 60), "Radur Ostrel", false, ""},
      {std::string(kSecret), code_at(now + 60), "Radur Ostrel", false, ""},
      {std::string(kSecret), " " + code_at(now), "Radur Ostrel", false, ""},
      {std::string(kSecret), code_at(now).substr(0, 5), "Radur Ostrel", false, ""},
      {std::string(kSecret), code_at(now) + "1", "Radur Ostrel", false, ""},
      {std::string(kSecret), "12a456", "Radur Ostrel", false, ""},
      {"gezdgnbvgy3tqojqgezdgnbvgy3tqojq", code_at(now), "Radur Ostrel", std::nullopt,
       "Invalid TOTP secret: Could not decode base32 secret."},
      {std::string(kSecret) + "=", code_at(now), "Radur Ostrel", std::nullopt,
       "Invalid TOTP secret: Could not decode base32 secret."},
      {"JBSWY3DPEHPK3PXP", code_at(now), "Radur Ostrel", std::nullopt, "TOTP init error: "},  // 80 bits
      {"", code_at(now), "Radur Ostrel", std::nullopt, "TOTP init error: "},
      {std::string(kSecret), code_at(now), "Radur:Ostrel", std::nullopt, "TOTP init error: "},
  };
  for (const Case& c : cases) {
    const auto verified = approvals->verify_totp_code_with_issuer(c.secret, c.code, c.issuer);
    if (c.match) {
      ASSERT_TRUE(verified) << c.secret << " " << c.code << ": " << verified.error();
      EXPECT_EQ(*verified, *c.match) << c.secret << " '" << c.code << "'";
    } else {
      ASSERT_FALSE(verified) << c.secret << " " << c.code;
      // Compares only the start, since the init errors may go on with details that the table
      // leaves out.
      EXPECT_TRUE(verified.error().starts_with(c.error)) << verified.error();
    }
  }
}

TEST_F(ApprovalTotp, FiveFailuresLockForThreeHundredSecondsThenCountAfresh) {
  const auto pool = open_pool();
  const auto approvals = manager(pool);
  // The lockout check comes before each failure, so the fifth is still answered Recorded. It is
  // that failure which starts the lockout.
  for (int i = 1; i <= 5; ++i) {
    EXPECT_FALSE(approvals->is_totp_locked_out("api_admin")) << i;
    EXPECT_EQ(approvals->check_and_record_totp_failure("api_admin"), TotpFailureOutcome::Recorded) << i;
  }
  EXPECT_TRUE(approvals->is_totp_locked_out("api_admin"));
  EXPECT_FALSE(approvals->is_totp_locked_out("other"));
  // No time passes in the loop, so the stored lock time equals the current wall time.
  EXPECT_EQ(lockout_row(*pool, "api_admin"), std::make_pair(std::int64_t{5}, std::optional(clock_.now())));
  // A refused attempt during the lockout is neither counted nor stored.
  clock_.advance(299);
  EXPECT_EQ(approvals->check_and_record_totp_failure("api_admin"), TotpFailureOutcome::LockedOut);
  EXPECT_EQ(lockout_row(*pool, "api_admin").first, 5);
  // This completes 299 + 1 = 300 seconds, at which the lockout is over. The next failure starts
  // again from 1 and stores no lock time.
  clock_.advance(1);
  EXPECT_FALSE(approvals->is_totp_locked_out("api_admin"));
  EXPECT_EQ(approvals->check_and_record_totp_failure("api_admin"), TotpFailureOutcome::Recorded);
  EXPECT_EQ(lockout_row(*pool, "api_admin"), std::make_pair(std::int64_t{1}, std::optional<std::int64_t>()));
}

TEST_F(ApprovalTotp, AVerifiedApprovalClearsTheCounterAndItsRow) {
  const auto pool = open_pool();
  const auto approvals = manager(pool);
  // Four is one short of the limit. Had the count survived the clearing below, the next failure
  // would be the fifth and the row would show 5, not 1.
  for (int i = 0; i < 4; ++i) approvals->check_and_record_totp_failure("api_admin");
  EXPECT_EQ(lockout_row(*pool, "api_admin").first, 4);
  approvals->record_totp_grace("api_admin");
  EXPECT_EQ(lockout_row(*pool, "api_admin").first, -1);
  EXPECT_EQ(approvals->check_and_record_totp_failure("api_admin"), TotpFailureOutcome::Recorded);
  EXPECT_EQ(lockout_row(*pool, "api_admin").first, 1);
}

// Each account counts alone: one account's lockout holds back no other,
// names differing only in case are one account, and a proved sign-in
// clears its account's count without opening a grace window.
TEST_F(ApprovalTotp, AccountsCountApartAndASignInClearsOnlyItsOwn) {
  const auto pool = open_pool();
  const auto approvals = manager(pool);
  const std::string owner = totp_account_sender("Dash");
  const std::string guest = totp_account_sender("guest");
  EXPECT_EQ(owner, totp_account_sender("dash"));
  EXPECT_NE(owner, guest);
  // The guest reaches the limit while the owner gets one failure. A count shared by both would
  // have locked the owner out too.
  for (int i = 0; i < 5; ++i) approvals->check_and_record_totp_failure(guest);
  approvals->check_and_record_totp_failure(owner);
  EXPECT_TRUE(approvals->is_totp_locked_out(guest));
  EXPECT_FALSE(approvals->is_totp_locked_out(owner));
  EXPECT_EQ(lockout_row(*pool, owner).first, 1);

  approvals->clear_totp_failures(owner);
  EXPECT_EQ(lockout_row(*pool, owner).first, -1);
  // record_totp_grace() removes the row as well. The absence of a grace window is what sets
  // clear_totp_failures() apart.
  EXPECT_FALSE(approvals->is_within_totp_grace(owner, 300));
  EXPECT_TRUE(approvals->is_totp_locked_out(guest));
}

TEST_F(ApprovalTotp, StoredLockoutsResumeAfterARestartOnlyWhileRunning) {
  const auto pool = open_pool();
  {
    // The block gives the connection back before the manager is built, because the pool has no
    // second one for reading these rows.
    auto c = pool->get();
    ASSERT_TRUE(c);
    const char* insert = "INSERT INTO totp_lockout (sender_id, failures, locked_at) VALUES (?1, ?2, ?3)";
    // Against a lockout of 300 seconds, "fresh" has 200 left and "stale" ran out 100 seconds ago.
    // "counting" has failures but no lock time, so it was never locked.
    ASSERT_TRUE((*c)->execute(insert, "fresh", 5, clock_.now() - 100));
    ASSERT_TRUE((*c)->execute(insert, "stale", 5, clock_.now() - 400));
    ASSERT_TRUE((*c)->execute(insert, "counting", 3, std::nullopt));
    ASSERT_TRUE((*c)->execute(insert, "future", 5, clock_.now() + 50));  // a clock that went back
  }
  const auto approvals = manager(pool);
  EXPECT_TRUE(approvals->is_totp_locked_out("fresh"));
  EXPECT_TRUE(approvals->is_totp_locked_out("future"));
  EXPECT_FALSE(approvals->is_totp_locked_out("stale"));
  EXPECT_FALSE(approvals->is_totp_locked_out("counting"));
  // "fresh" was already 100 seconds old: 199 more makes 299, still locked, and one more makes 300.
  clock_.advance(199);
  EXPECT_TRUE(approvals->is_totp_locked_out("fresh"));
  clock_.advance(1);
  EXPECT_FALSE(approvals->is_totp_locked_out("fresh"));
  // The stale row was dropped: its next failure counts 1; the count of 3 goes on.
  approvals->check_and_record_totp_failure("stale");
  EXPECT_EQ(lockout_row(*pool, "stale").first, 1);
  approvals->check_and_record_totp_failure("counting");
  // The stored 3 plus these two failures make 5, which starts the lockout.
  approvals->check_and_record_totp_failure("counting");
  EXPECT_TRUE(approvals->is_totp_locked_out("counting"));
}

TEST_F(ApprovalTotp, AnUnreachableDatabaseFailsTheAttemptButKeepsTheCount) {
  // A short wait, because the calls made while the connection is held have to wait it out before
  // they fail.
  const auto pool = open_pool(50ms);
  const auto approvals = manager(pool);
  {
    auto held = pool->get();  // the pool's only connection
    ASSERT_TRUE(held);
    for (int i = 0; i < 4; ++i) {
      // The failure could not be stored, but it still counts in memory. Otherwise an unreachable
      // database would allow unlimited guesses.
      EXPECT_EQ(approvals->check_and_record_totp_failure("api_admin"), TotpFailureOutcome::PersistFailed);
    }
    // Checks that the result holds no value, meaning the claim itself failed. This differs from
    // the comparisons with false in the next test, where a value is present and says the code was
    // not used before.
    EXPECT_FALSE(approvals->claim_totp_code_used_for("123456", std::nullopt));
  }
  // The fifth failure is the first one that can be stored. The row receives the whole count, four
  // from memory plus this one, and not just 1.
  EXPECT_EQ(approvals->check_and_record_totp_failure("api_admin"), TotpFailureOutcome::Recorded);
  EXPECT_TRUE(approvals->is_totp_locked_out("api_admin"));
  EXPECT_EQ(lockout_row(*pool, "api_admin").first, 5);
}

TEST_F(ApprovalTotp, ACodeClaimedTwiceWithinNinetySecondsIsAReplay) {
  const auto pool = open_pool();
  const auto approvals = manager(pool);
  EXPECT_EQ(approvals->claim_totp_code_used_for("123456", "login"), false);
  // True means the code was already used. The binding does not matter: a code claimed for "login"
  // is a replay for another use too.
  EXPECT_EQ(approvals->claim_totp_code_used_for("123456", std::nullopt), true);
  EXPECT_EQ(approvals->claim_totp_code_used_for("654321", "login"), false);
  // Ninety seconds is still inside the window and 91 is outside. The refused claim at 90 did not
  // renew the time, or the one a second later would be a replay as well.
  clock_.advance(90);
  EXPECT_EQ(approvals->claim_totp_code_used_for("123456", "approval:x"), true);
  clock_.advance(1);
  EXPECT_EQ(approvals->claim_totp_code_used_for("123456", "approval:x"), false);
  // Only the hash is stored, refreshed with the new binding; the other
  // claim is still within the pruning horizon.
  EXPECT_EQ(text(*pool, "SELECT bound_to FROM totp_used_codes WHERE code_hash = ?1", core::sha256_hex("123456")),
            "approval:x");
  // Searching for the plain digits finds nothing. The next check counts the rows of both codes by
  // the 64 hex digits of a SHA-256 hash.
  EXPECT_EQ(count(*pool, "SELECT COUNT(*) FROM totp_used_codes WHERE code_hash = ?1", "123456"), 0);
  EXPECT_EQ(count(*pool, "SELECT COUNT(*) FROM totp_used_codes WHERE length(code_hash) = ?1", 64), 2);
  clock_.advance(30);  // the claim of 654321 is now 121 seconds old
  // Claiming another code also prunes old rows: the row of 654321 was still there at 91 seconds
  // and is gone at 121.
  EXPECT_EQ(approvals->claim_totp_code_used_for("111111", std::nullopt), false);
  EXPECT_EQ(count(*pool, "SELECT COUNT(*) FROM totp_used_codes WHERE code_hash = ?1", core::sha256_hex("654321")), 0);
}

TEST_F(ApprovalTotp, WithoutADatabaseEveryClaimSucceedsAndLockoutsStayInMemory) {
  const auto approvals = manager(nullptr);
  EXPECT_EQ(approvals->claim_totp_code_used_for("123456", "login"), false);
  // The same code is accepted again because the replay check relies on the table. Lockouts are
  // also counted in memory, so they work without one, but a new manager starts with none.
  EXPECT_EQ(approvals->claim_totp_code_used_for("123456", "login"), false);
  for (int i = 0; i < 5; ++i) approvals->check_and_record_totp_failure("s");
  EXPECT_TRUE(approvals->is_totp_locked_out("s"));
  EXPECT_FALSE(manager(nullptr)->is_totp_locked_out("s"));
}

TEST_F(ApprovalTotp, GraceLastsTheGivenWholeSecondsAndTheSweepDropsIt) {
  const auto approvals = manager(nullptr);
  EXPECT_FALSE(approvals->is_within_totp_grace("api_admin", 300));
  approvals->record_totp_grace("api_admin");
  // The elapsed time must be less than the period, so a period of 0 gives no grace even in the
  // second it was recorded. By the same rule 299 is inside 300, and 300 is outside 300 but inside
  // 301.
  EXPECT_FALSE(approvals->is_within_totp_grace("api_admin", 0));
  EXPECT_FALSE(approvals->is_within_totp_grace("other", 300));
  clock_.advance(299);
  EXPECT_TRUE(approvals->is_within_totp_grace("api_admin", 300));
  approvals->prune_totp_state();  // the policy's period is 300: not yet due
  EXPECT_TRUE(approvals->is_within_totp_grace("api_admin", 300));
  clock_.advance(1);
  EXPECT_FALSE(approvals->is_within_totp_grace("api_admin", 300));
  // Asking with 301 proves the entry still exists. The same question after the sweep is false with
  // no time passed, so the entry was removed and did not just run out.
  EXPECT_TRUE(approvals->is_within_totp_grace("api_admin", 301));
  approvals->prune_totp_state();
  EXPECT_FALSE(approvals->is_within_totp_grace("api_admin", 301));
  // With the period set to 0 the sweep empties the grace map at once.
  approvals->record_totp_grace("api_admin");
  auto policy = approvals->policy();
  // The sweep takes its period from the policy, while is_within_totp_grace() takes one as an
  // argument. The last check asks with 300, so it can be false only because the entry is gone.
  policy.totp_grace_period_secs = 0;
  approvals->update_policy(policy);
  approvals->prune_totp_state();
  EXPECT_FALSE(approvals->is_within_totp_grace("api_admin", 300));
}

TEST(ApprovalTotpRecoveryCode, FormIsFourHexGroupsOrTwoDecimalGroups) {
  struct Case {
    const char* code;
    bool matches;
  };
  // Hex letters may mix cases and surrounding whitespace is ignored, but dashes, group count and
  // group length must be exact. The last row starts with a two-byte character. Its literal is
  // split because a hex escape would otherwise take in the digits that follow.
  const Case cases[] = {
      {"a1b2-c3d4-e5f6-0789", true},   {"A1B2-C3D4-E5F6-0789", true},  {"a1B2-c3D4-E5f6-0789", true},
      {"  a1b2-c3d4-e5f6-0789\n", true}, {"1234-5678", true},          {" 1234-5678 ", true},
      {"12a4-5678", false},            {"a1b2-c3d4-e5g6-0789", false}, {"a1b2-c3d4-e5f6", false},
      {"a1b2c3d4e5f60789", false},     {"a1b2-c3d4-e5f6-07890", false}, {"1234_5678", false},
      {"", false},                     {"\xC3\xA9" "1234-567", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ApprovalManager::recovery_code_format_matches(c.code), c.matches) << c.code;
}

}  // namespace
}  // namespace corvexa::kernel
