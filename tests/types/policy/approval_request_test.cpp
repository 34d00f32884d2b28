/*
 * Turns approval audit entries into the JSON rows of a listing and checks the text against a fixed
 * form, then checks that a copied approval request owns its routing list and that a risk level has
 * two spellings. One entry leaves its optional fields empty and the second is derived from it with
 * those fields set, so both states of each field are seen.
 */
#include "types/policy/approval_request.h"

#include <gtest/gtest.h>

namespace corvexa::types {
namespace {

TEST(ApprovalAuditEntries, TheListingFormHasThirteenKeysInOrderWithNulls) {
  EXPECT_EQ(dump_json(audit_entries_json({})), "[]");
  ApprovalAuditEntry timed_out{"e1", "r1", "a1", "shell_exec", "run", "ls", "critical", "timed_out",
                               std::nullopt, "2026-01-02T03:04:05+00:00", "2026-01-02T03:03:05+00:00",
                               std::nullopt, false};
  ApprovalAuditEntry retried = timed_out;
  // The name holds just modify_and_retry and not the advice passed in, so the feedback is set
  // separately on the next line.
  retried.decision = std::string(ApprovalDecision::modify_and_retry("use -la").name());
  retried.feedback = "use -la";
  retried.decided_by = "operator";
  retried.second_factor_used = true;
  const Json rows = audit_entries_json({timed_out, retried});
  // ASSERT guards the indexing of rows[0] and rows[1] below.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(dump_json(rows[0]),
            R"({"id":"e1","request_id":"r1","radur_id":"a1","tool_name":"shell_exec","description":"run",)"
            R"("action_summary":"ls","risk_level":"critical","decision":"timed_out","decided_by":null,)"
            R"("decided_at":"2026-01-02T03:04:05+00:00","requested_at":"2026-01-02T03:03:05+00:00",)"
            R"("feedback":null,"second_factor_used":false})");
  EXPECT_EQ(rows[1]["decision"], "modify_and_retry");
  EXPECT_EQ(rows[1]["feedback"], "use -la");
  EXPECT_EQ(rows[1]["second_factor_used"], true);
}

TEST(ApprovalRequests, CopiesAreDeepAndRiskNamesAreExact) {
  ApprovalRequest request;
  request.route_to.push_back(NotificationTarget{});
  ApprovalRequest copy = request;
  copy.route_to.clear();
  // The copy's list was cleared, so one remaining target proves that the two requests share no
  // storage.
  EXPECT_EQ(request.route_to.size(), 1u);
  EXPECT_EQ(risk_level_name(RiskLevel::Critical), "critical");
  EXPECT_EQ(risk_level_variant(RiskLevel::Critical), "Critical");
}

}  // namespace
}  // namespace corvexa::types
