// The TOTP enrolment routes over a booted kernel and its vault: setup,
// confirm, status and revoke, with recovery codes taken once, codes claimed
// once, and wrong codes counted towards the lockout.

#include "api/routes/auth/totp_routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "api/routes/handler_table.h"
#include "api/routes/route_fixture.h"
#include "core/base64.h"
#include "core/totp.h"
#include "kernel/approval/approval_manager.h"
#include "support/scoped_env.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::auth;
namespace {

// Drives the TOTP routes through the handler table over a booted kernel, with the vault key
// supplied by the environment. Setup hands out a secret and recovery codes, confirm takes a code
// computed from that secret, and from then on a reset, a revoke or an approval under the TOTP
// policy needs a code. Each call changes the stored enrolment, the used codes or the failure count
// that the next call meets, so the steps of a test cannot be reordered.
class TotpRoute : public RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    // The aliasing constructor with an empty owner gives a pointer that deletes nothing: state_ is
    // a member of the fixture, and the pointer is valid only as long as the fixture lives.
    shared_ = std::shared_ptr<AppState>(std::shared_ptr<AppState>(), &state_);
    table_ = served_handlers(shared_);
  }
  // Status is the one route read with GET here. A path with no handler fails the test and yields a
  // default response, so that an empty function is never called.
  HttpResponse call(std::string_view path, Json body = Json::object()) {
    HttpRequest r = request(body.dump());
    const bool get = path == "/approvals/totp/status";
    r.method = get ? "GET" : "POST";
    const RouteHandler handler = table_.find(path, get ? Method::Get : Method::Post);
    EXPECT_TRUE(handler) << path;
    return handler ? handler(r) : HttpResponse{};
  }
  Json status() { return Json::parse(call("/approvals/totp/status").body); }
  // Does what an authenticator app would do: decodes the base32 secret and computes the code for
  // the present time. Two calls may therefore differ when a time step passes between them.
  static std::string code_now(const std::string& secret) {
    auto generator = core::totp::Generator::create(*core::totp::base32_decode(secret), "Radur Ostrel");
    EXPECT_TRUE(generator);
    return generator->code_at(static_cast<std::int64_t>(std::time(nullptr)));
  }

  // A member, so the variables are in place before SetUp runs. The key is 32 bytes in base64, and
  // the second name is cleared so that a value from outside cannot interfere.
  testing::ScopedEnv vault_env_{{"CORVEXA_VAULT_KEY", core::base64_encode(std::string(32, '\x07'))},
                                {"RADUR_OSTREL_VAULT_KEY", std::nullopt}};
  std::shared_ptr<AppState> shared_;
  HandlerTable table_;
};

TEST_F(TotpRoute, EnrolConfirmResetAndRevoke) {
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(status(), (Json{{"enrolled", false},
                            {"confirmed", false},
                            {"enforced", false},
                            {"scope", "none"},
                            {"remaining_recovery_codes", 0}}));
  // With nothing enrolled there is no code to check against, so even this text is accepted.
  const HttpResponse setup = call("/approvals/totp/setup", Json{{"current_code", "ignored"}});
  ASSERT_EQ(setup.status, 200u) << setup.body;
  const Json enrolled = Json::parse(setup.body);
  const std::string secret = enrolled["secret"];
  // Base32 carries 5 bits a character, so 32 characters are 160 bits, a secret of 20 bytes.
  EXPECT_EQ(secret.size(), 32u);
  EXPECT_EQ(enrolled["otpauth_uri"], "otpauth://totp/Radur%20Ostrel:admin?secret=" + secret + "&issuer=Radur%20Ostrel");
  EXPECT_TRUE(enrolled["qr_code"].get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo"));
  ASSERT_EQ(enrolled["recovery_codes"].size(), kTotpRecoveryCodeCount);
  for (const auto& code : enrolled["recovery_codes"]) EXPECT_EQ(code.get<std::string>().size(), 19u);

  // A second setup before the confirmation is a conflict, so a secret already handed out is not
  // replaced unnoticed.
  const HttpResponse again = call("/approvals/totp/setup");
  EXPECT_EQ(again.status, 409u);
  EXPECT_EQ(Json::parse(again.body)["status"], "pending_confirmation");
  // An enrolment that waits for its confirmation counts as not enrolled here, although its secret
  // already exists.
  const HttpResponse pending_revoke = call("/approvals/totp/revoke", Json{{"code", "123456"}});
  EXPECT_EQ(pending_revoke.status, 400u);
  EXPECT_NE(pending_revoke.body.find("TOTP is not enrolled."), std::string::npos) << pending_revoke.body;

  const HttpResponse wrong = call("/approvals/totp/confirm", Json{{"code", "000000"}});
  EXPECT_EQ(wrong.status, 400u);
  // Kept in a variable because the replay below must send the very same code. Computing it again
  // could cross into the next time step.
  const std::string code = code_now(secret);
  const HttpResponse confirmed = call("/approvals/totp/confirm", Json{{"code", code}});
  ASSERT_EQ(confirmed.status, 200u) << confirmed.body;
  EXPECT_EQ(Json::parse(confirmed.body)["status"], "confirmed");
  const HttpResponse replay = call("/approvals/totp/confirm", Json{{"code", code}});
  EXPECT_EQ(replay.status, 400u);
  EXPECT_NE(replay.body.find("already been used"), std::string::npos) << replay.body;
  EXPECT_EQ(status()["confirmed"], true);
  // Confirming with a TOTP code spends none of the eight recovery codes.
  EXPECT_EQ(status()["remaining_recovery_codes"], 8);

  // A reset needs a code; a recovery code works once.
  EXPECT_EQ(call("/approvals/totp/setup").status, 400u);
  const std::string recovery = enrolled["recovery_codes"][0];
  // The recovery code stands in for a TOTP code and pays for a whole new enrolment, with another
  // secret and another set of codes.
  const HttpResponse reset = call("/approvals/totp/setup", Json{{"current_code", recovery}});
  ASSERT_EQ(reset.status, 200u) << reset.body;
  const Json fresh = Json::parse(reset.body);
  EXPECT_NE(fresh["secret"], secret);
  ASSERT_EQ(call("/approvals/totp/confirm", Json{{"code", code_now(fresh["secret"])}}).status, 200u);

  const HttpResponse stale = call("/approvals/totp/revoke", Json{{"code", recovery}});
  EXPECT_EQ(stale.status, 400u) << "an old set's code is gone with the reset";
  // Revoke takes a recovery code as well, as long as it comes from the current set.
  const HttpResponse revoked = call("/approvals/totp/revoke", Json{{"code", fresh["recovery_codes"][3]}});
  ASSERT_EQ(revoked.status, 200u) << revoked.body;
  EXPECT_EQ(Json::parse(revoked.body)["status"], "revoked");
  EXPECT_EQ(status()["enrolled"], false);
  EXPECT_EQ(status()["confirmed"], false);
  EXPECT_EQ(status()["remaining_recovery_codes"], 0);
  // After the revoke a setup needs no code again, as at the start.
  EXPECT_EQ(call("/approvals/totp/setup").status, 200u);
}

TEST_F(TotpRoute, BodiesAndLockout) {
  // An unknown field or a missing one makes the body itself invalid and gives 422. A well-formed
  // body that is refused for its content gives 400, as the next calls show.
  EXPECT_EQ(call("/approvals/totp/setup", Json{{"current_code", "1"}, {"extra", 1}}).status, 422u);
  EXPECT_EQ(call("/approvals/totp/confirm").status, 422u);
  const HttpResponse none = call("/approvals/totp/confirm", Json{{"code", "123456"}});
  EXPECT_EQ(none.status, 400u);
  EXPECT_NE(none.body.find("No TOTP secret found"), std::string::npos);

  ASSERT_EQ(call("/approvals/totp/setup").status, 200u);
  // Five wrong codes are answered one by one; the sixth answer must name the lockout.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(call("/approvals/totp/confirm", Json{{"code", "000000"}}).status, 400u);
  const HttpResponse locked = call("/approvals/totp/confirm", Json{{"code", "000000"}});
  EXPECT_NE(locked.body.find("Too many failed TOTP attempts"), std::string::npos) << locked.body;
  // Failures are counted per sender: being locked out of confirm leaves setup open.
  EXPECT_TRUE(shared_->kernel->ports().approvals->approvals().is_totp_locked_out(kTotpConfirmSender));
  EXPECT_FALSE(shared_->kernel->ports().approvals->approvals().is_totp_locked_out(kTotpSetupSender));
}

TEST_F(TotpRoute, AnApprovalNeedingTheSecondFactorTakesARecoveryCodeOnce) {
  const Json enrolled = Json::parse(call("/approvals/totp/setup").body);
  ASSERT_EQ(call("/approvals/totp/confirm", Json{{"code", code_now(enrolled["secret"])}}).status, 200u);
  // A reference to the kernel's own manager, so the policy set here is the one the approve route
  // applies.
  kernel::ApprovalManager& approvals = shared_->kernel->ports().approvals->approvals();
  types::ApprovalPolicy policy = approvals.policy();
  policy.second_factor = types::SecondFactor::Totp;
  policy.totp_tools = {"file_write"};
  policy.totp_grace_period_secs = 0;  // every approval asks again
  approvals.update_policy(policy);
  // Queues a request for the tool that the policy puts under TOTP and returns its id as text. Each
  // call makes a new id, and the timeout of 60 seconds leaves the request pending while the test
  // runs.
  const auto pending = [&] {
    types::ApprovalRequest request;
    request.id = core::Uuid::new_v4();
    request.radur_id = radur_;
    request.tool_name = "file_write";
    request.timeout_secs = 60;
    request.requested_at = core::now_utc();
    return approvals.insert_pending_request(std::move(request), std::nullopt).value().to_string();
  };
  // The table is searched by the route's pattern, so the actual id has to travel in the request.
  const auto approve = [&](const std::string& id, Json body) {
    HttpRequest r = request(body.dump(), id);
    return table_.find("/approvals/{id}/approve", Method::Post)(r);
  };

  // Any case, with spaces around it: the code is taken once.
  std::string recovery = enrolled["recovery_codes"][2];
  // The lambda takes unsigned char because toupper is undefined for negative values, which a plain
  // char may hold.
  std::transform(recovery.begin(), recovery.end(), recovery.begin(), [](unsigned char c) { return std::toupper(c); });
  const std::string first = pending();
  const HttpResponse approved = approve(first, Json{{"totp_code", "  " + recovery + " "}});
  ASSERT_EQ(approved.status, 200u) << approved.body;
  EXPECT_EQ(Json::parse(approved.body)["status"], "approved");
  // The newest decision in the history is this request, so the approval was recorded as well as
  // answered.
  EXPECT_EQ(approvals.list_recent(1).at(0).request.id.to_string(), first);
  EXPECT_EQ(status()["remaining_recovery_codes"], 7);

  // A new request is needed: the first one is already decided and could be refused for that reason
  // alone.
  const std::string second = pending();
  const HttpResponse reused = approve(second, Json{{"totp_code", recovery}});
  EXPECT_EQ(reused.status, 400u);
  EXPECT_NE(reused.body.find("Invalid recovery code"), std::string::npos) << reused.body;
  // A refused code decides nothing: the request stays open, and the next call can still approve it
  // with another code.
  EXPECT_TRUE(approvals.is_pending(*core::Uuid::parse(second)));
  const HttpResponse other = approve(second, Json{{"totp_code", enrolled["recovery_codes"][5]}});
  EXPECT_EQ(other.status, 200u) << other.body;
  // From 7 to 6: the refused attempt cost no code.
  EXPECT_EQ(status()["remaining_recovery_codes"], 6);
}

}  // namespace
}  // namespace corvexa::api::routes
