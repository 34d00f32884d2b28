/*
 * Drives memory_reason through a kernel whose default model is the fixture's local server,
 * covering both the refusals and one answered call. Each test that needs its own limits boots
 * again with a [reasoning] section, then compares either the refusal text or the fields of the
 * JSON answer. Calls are counted per caller key, so a test that counts them takes a fresh key
 * first.
 */
#include "kernel/reasoning/memory_reason.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"

namespace corvexa::testing {
namespace {

using kernel::memory_reason;
using memory::reasoning::ReasoningLevel;

class MemoryReasonGate : public KernelTest {
 protected:
  void boot_with(const std::string& reasoning) {
    boot_kernel("[default_model]\nprovider = \"fake-local\"\nmodel = \"gpt-4o\"\nbase_url = \"" + server_.base_url() +
                "\"\n\n[reasoning]\n" + reasoning + "\n");
  }
  // A caller key no other test uses: the call log lives as long as the
  // process.
  static std::string fresh_key() { return types::RadurId::random().to_string(); }

  // Returns an empty string when the call is answered after all, so the caller's text comparison
  // fails too instead of reading an error that isn't there.
  std::string refusal(std::string_view level, const std::optional<std::string>& radur) {
    auto answer = memory_reason(kernel_, "anything", level, radur, std::nullopt);
    EXPECT_FALSE(answer) << (answer ? answer->dump() : "");
    return answer ? std::string() : answer.error().display();
  }
};

TEST(ReasoningLevels, ParseIgnoresAsciiCaseOnly) {
  EXPECT_EQ(kernel::parse_level("HIGH"), ReasoningLevel::High);
  EXPECT_EQ(kernel::parse_level("minimal"), ReasoningLevel::Minimal);
  // Blanks are not trimmed, longer words do not match by prefix, and an accented letter is not
  // folded to its plain form.
  for (std::string_view none : {" high", "maximum", "", "médium"}) EXPECT_EQ(kernel::parse_level(none), std::nullopt);
}

// Runs on the fixture's own configuration, without boot_with, so the switch is at its default.
TEST_F(MemoryReasonGate, SwitchedOffEveryLevelIsUnavailable) {
  for (std::string_view level : {"minimal", "high"}) {
    EXPECT_EQ(refusal(level, fresh_key()), "memory reasoning is not enabled ([reasoning] enabled = false) not available");
  }
}

TEST_F(MemoryReasonGate, CeilingApprovalAndCallRateAreCheckedInOrder) {
  boot_with("enabled = true\nmax_level = \"max\"\nmax_calls_per_minute = 2");
  const std::string key = fresh_key();
  EXPECT_EQ(refusal("max", key), "Capability denied: Max-level reasoning requires approval (require_approval_for_max = true)");
  // The refused call above used a slot; a text that is no UUID reaches the
  // engine as no agent.
  EXPECT_TRUE(memory_reason(kernel_, "anything", "minimal", key, std::nullopt));
  // With a limit of 2, the refused max call and the answered minimal call fill the minute, so this
  // third call is turned away.
  EXPECT_TRUE(refusal("minimal", key).starts_with(
      "Resource quota exceeded: memory_reason rate limit: called 2 times in the last minute (max 2)."));
  // Keys differing in letter case are different callers.
  std::string upper = key;
  // The cast matters because std::toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(memory_reason(kernel_, "anything", "minimal", upper, std::nullopt));

  // Approval for max is still required by default here, so getting the ceiling's text shows that
  // the ceiling is tested before the approval.
  boot_with("enabled = true\nmax_level = \"deepest\"\nmax_calls_per_minute = 0");
  // An unknown ceiling acts as High.
  EXPECT_EQ(refusal("max", std::nullopt), "Invalid input: reasoning level 'max' exceeds configured max_level 'deepest'");
}

TEST_F(MemoryReasonGate, MaxLevelAsksTheDefaultModelAtTheDeliberateTemperature) {
  // A limit of 0 calls per minute does not block the call, which is answered below.
  boot_with("enabled = true\nmax_level = \"max\"\nrequire_approval_for_max = false\nmax_calls_per_minute = 0\n"
            "max_output_tokens = 300");
  // The 1000 and 100 tokens cost 0.015 and 0.075 per thousand, so the estimate is 0.015 + 0.0075 =
  // 0.0225.
  server_.enqueue_chat("deep answer", {}, FakeOpenAiServer::Usage{1000, 100});
  auto answer = memory_reason(kernel_, "why?", "max", fresh_key(), std::nullopt);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ((*answer)["answer"], "deep answer");
  EXPECT_EQ((*answer)["level"], "max");
  // Reported usage is charged at the Max rates.
  EXPECT_DOUBLE_EQ((*answer)["estimated_cost_usd"].get<double>(), 100.0 / 1000 * 0.075 + 1000.0 / 1000 * 0.015);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json body = requests[0].json();
  // The tolerance admits a temperature that was rounded to single precision on its way into the
  // request.
  EXPECT_NEAR(body["temperature"].get<double>(), 0.2, 1e-6);
  EXPECT_EQ(body.value("max_tokens", body.value("max_completion_tokens", Json())), 300) << body.dump();
}

}  // namespace
}  // namespace corvexa::testing
