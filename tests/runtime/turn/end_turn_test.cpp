// The end-of-turn predicates: silent markers under both rule versions, reply
// directives, scaffolding and progress leaks, the retry classification, the
// reasoning-only rescue and the final-text guard.

#include "runtime/turn/end_turn.h"

#include <gtest/gtest.h>

#include "runtime/turn/reply_directives.h"
#include "runtime/turn/silent_response.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::turn;
namespace {

// Each text is judged under both rule sets, because they disagree in both directions. The current
// rules ignore case and a trailing emoji, while the legacy rules accept "ok, no reply needed",
// which the current ones reject. Under both, a marker glued to an ASCII letter, as in xNO_REPLY,
// does not count, and blank or punctuation-only text is not silent.
TEST(SilentResponse, BothRuleVersions) {
  struct Case {
    std::string text;
    bool current;
    bool legacy;
  };
  const std::vector<Case> cases = {
      {"NO_REPLY", true, true},
      {"no_reply", true, false},
      {"No reply needed!", true, false},
      {"Thanks for the update. NO_REPLY", true, true},
      {"xNO_REPLY", false, false},
      {"foo_no_reply", false, false},
      {"ok, no reply needed", false, true},
      {"NO_REPLY 🙂", true, false},
      {"[no reply needed]", true, true},
      {"", false, false},
      {"   ", false, false},
      {"?!.", false, false},
      {"éNO_REPLY", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_silent_response_with_rules(c.text, true), c.current) << c.text;
    EXPECT_EQ(is_silent_response_with_rules(c.text, false), c.legacy) << c.text;
  }
  // The legacy boundary check treats é before the marker as part of a word but accepts a hyphen.
  // That explains the split verdict on the last row of the table.
  EXPECT_FALSE(legacy_ends_with_boundary("éNO_REPLY", "NO_REPLY"));
  EXPECT_TRUE(legacy_ends_with_boundary("-NO_REPLY", "NO_REPLY"));
}

// An unset variable selects the current rules. The values that switch them off match in any case
// but are not trimmed, so " off" leaves them on, as do unknown words and a byte that is not valid
// UTF-8.
TEST(SilentResponse, RuleVersionFromEnvironmentValue) {
  EXPECT_TRUE(silent_v2_from_env_value(std::nullopt));
  EXPECT_FALSE(silent_v2_from_env_value("OFF"));
  EXPECT_FALSE(silent_v2_from_env_value("0"));
  EXPECT_FALSE(silent_v2_from_env_value("False"));
  EXPECT_TRUE(silent_v2_from_env_value(" off"));
  EXPECT_TRUE(silent_v2_from_env_value("yes"));
  EXPECT_TRUE(silent_v2_from_env_value(std::string("\xff")));
}

// The directives are written in the order reply target, reply to current, silent. Each row pins
// both the cleaned text and what was extracted from it.
TEST(ReplyDirectives, Parsing) {
  struct Case {
    std::string answer;
    std::string text;
    ReplyDirectives directives;
  };
  // A closed tag is removed even when it is unknown or its reply id is blank, but then sets
  // nothing; an unclosed one stays in the text. Only the outer ends are trimmed, so "a
  // [[@current]] b" keeps both inner spaces. Of two reply tags the later wins.
  const std::vector<Case> cases = {
      {"Hello [[silent]]", "Hello", {std::nullopt, false, true}},
      {"Hi [[SILENT]]", "Hi", {std::nullopt, false, true}},
      {"[[reply:  msg-42  ]] Sure", "Sure", {"msg-42", false, false}},
      {"[[reply:   ]]Sure", "Sure", {}},
      {"[[ab]] x", "x", {}},
      {"a [[@current]] b", "a  b", {std::nullopt, true, false}},
      {"[[ open", "[[ open", {}},
      {"one [ bracket", "one [ bracket", {}},
      {"[[reply:a]] [[reply:b]] t", "t", {"b", false, false}},
  };
  for (const auto& c : cases) {
    const ParsedReply parsed = parse_directives(c.answer);
    EXPECT_EQ(parsed.text, c.text) << c.answer;
    EXPECT_EQ(parsed.directives, c.directives) << c.answer;
  }
}

// Two signs of a leak are covered. A user turn marker counts when a silent reply stands before it,
// not after ordinary text or at the very start. Prompt headings count in combination: Persona with
// a second heading is a leak, whereas Persona alone, or Today with Tasks, could be a normal
// answer.
TEST(EndTurnLeaks, CascadeMarkers) {
  EXPECT_TRUE(is_cascade_leak("NO_REPLY\n[User] what about tomorrow?"));
  EXPECT_FALSE(is_cascade_leak("Here is the plan.\n[User] what about tomorrow?"));
  EXPECT_FALSE(is_cascade_leak("[User] hello"));
  EXPECT_TRUE(is_cascade_leak("## Persona\nfriendly\n## Safety\nbe careful"));
  EXPECT_FALSE(is_cascade_leak("## Today\n## Tasks"));
  EXPECT_TRUE(is_cascade_leak("## Persona\n## Today"));
  EXPECT_FALSE(is_cascade_leak("## Persona alone"));
  // Many turn markers after silent-looking text: linear, and still found.
  std::string many;
  // No marker here follows a silent reply, so the verdict is false. With 50,000 of them,
  // rescanning all earlier text at each marker would take quadratic time.
  for (int i = 0; i < 50'000; ++i) many += "é\n[User] x";
  EXPECT_FALSE(is_cascade_leak(many));
}

// The text counts as progress when, once trimmed, it ends in three dots or the single ellipsis
// character and is short enough. 117 letters plus three dots make 120 and pass; 118 make 121 and
// fail.
TEST(EndTurnLeaks, ProgressLines) {
  EXPECT_TRUE(is_progress_text_leak("Checking the logs now..."));
  EXPECT_TRUE(is_progress_text_leak("..."));
  EXPECT_TRUE(is_progress_text_leak("  \u2026 "));
  EXPECT_FALSE(is_progress_text_leak(".."));
  EXPECT_FALSE(is_progress_text_leak(std::string(118, 'a') + "..."));
  EXPECT_TRUE(is_progress_text_leak(std::string(117, 'a') + "..."));
  EXPECT_FALSE(is_progress_text_leak("Done."));
}

// The members hold the state of the turn, and classify() copies them into a new input each time.
// Changes made by one step of a test stay in force for the next, so the order of the steps
// matters.
class Classify : public ::testing::Test {
 protected:
  // The default user message asks for no action, so the action-intent rule stays out of the way
  // unless a test passes its own request.
  EndTurnRetry classify(std::string_view text, std::string_view user = "hello") {
    EndTurnRetryInput input;
    input.text = text;
    input.tools = tools_;
    input.user_message = user;
    input.response = &response_;
    input.tool_executed_this_turn = tool_executed_;
    input.hallucination_nudged = hallucination_nudged_;
    input.action_nudged = action_nudged_;
    input.silent_allowed = silent_allowed_;
    return classify_end_turn_retry(input);
  }

  std::vector<types::ToolDefinition> tools_ = {{"send_mail", "Sends", Json::object()}};
  llm::CompletionResponse response_;
  bool tool_executed_ = false, hallucination_nudged_ = false, action_nudged_ = false, silent_allowed_ = false;
};

TEST_F(Classify, EmptyAnswers) {
  // The response still reports zero output tokens, which marks a failed call. With 3 tokens the
  // same blank text becomes an empty reply.
  EXPECT_EQ(classify("  "), EndTurnRetry::EmptySilentFailure);
  response_.usage.output_tokens = 3;
  EXPECT_EQ(classify(""), EndTurnRetry::EmptyReply);
  silent_allowed_ = true;
  EXPECT_EQ(classify(""), EndTurnRetry::EmptySilentAllowed);
  // A response that carries tool calls is not empty even without text, and neither is one whose
  // text was synthesized from thinking. Both are accepted without a retry.
  response_.tool_calls.push_back({"c1", "send_mail", Json::object()});
  EXPECT_EQ(classify(""), EndTurnRetry::Accept);
  response_.tool_calls.clear();
  response_.text_synthesized_from_thinking = true;
  EXPECT_EQ(classify(""), EndTurnRetry::Accept);
}

TEST_F(Classify, ClaimedAndRequestedActions) {
  EXPECT_EQ(classify("I'VE SENT the mail."), EndTurnRetry::HallucinatedAction);
  // The phrase is matched with the plain apostrophe only; the typographic one does not count as a
  // claim.
  EXPECT_EQ(classify("I\u2019ve sent the mail."), EndTurnRetry::Accept);
  EXPECT_EQ(classify("Ho inviato il messaggio"), EndTurnRetry::HallucinatedAction);
  // The request word must stand alone: punctuation around "send" is ignored, but "resend" does not
  // match.
  EXPECT_EQ(classify("Sure, here it is.", "Please send!"), EndTurnRetry::ActionIntent);
  EXPECT_EQ(classify("Sure, here it is.", "(send) it"), EndTurnRetry::ActionIntent);
  EXPECT_EQ(classify("Sure, here it is.", "resend it"), EndTurnRetry::Accept);
  // Once a tool has run, the claim may be true, so neither the claim nor the request triggers a
  // retry.
  tool_executed_ = true;
  EXPECT_EQ(classify("I've sent the mail.", "send it"), EndTurnRetry::Accept);
  tool_executed_ = false;
  hallucination_nudged_ = true;
  // With the claim nudge spent, the same answer is accepted; it does not fall through to the
  // action-intent retry although the user asked to send.
  EXPECT_EQ(classify("I've sent the mail.", "send it"), EndTurnRetry::Accept);
  hallucination_nudged_ = false;
  action_nudged_ = true;
  // The action nudge silences only its own rule, so a false claim is still caught after it.
  EXPECT_EQ(classify("I've sent the mail.", "send it"), EndTurnRetry::HallucinatedAction);
  EXPECT_EQ(classify("Sure.", "send it"), EndTurnRetry::Accept);
  // Without tools the model could not have acted, so retrying would achieve nothing.
  tools_.clear();
  action_nudged_ = false;
  EXPECT_EQ(classify("I've sent the mail.", "send it"), EndTurnRetry::Accept);
}

TEST(SynthesizeThinking, LastParagraphOrFallback) {
  llm::CompletionResponse response;
  // No content at all gives no text, which differs from blank thinking below: that yields the
  // fallback sentence.
  EXPECT_FALSE(synthesize_thinking_text(response));
  response.content.push_back(types::ContentBlock::Thinking{"First idea.\n\nThe answer is 42.\n\n", std::nullopt});
  EXPECT_EQ(synthesize_thinking_text(response), "The answer is 42.");
  response.content[0] = types::ContentBlock::Thinking{"  \n ", std::nullopt};
  EXPECT_EQ(synthesize_thinking_text(response), std::string(kReasoningOnlyFallback));
  // The rescue keeps the last 2,000 bytes of the final paragraph. 1,999 letters plus the two-byte
  // é make 2,001, so one leading b is dropped and 1,998 remain.
  response.content[0] = types::ContentBlock::Thinking{"x\n\n" + std::string(1999, 'b') + "é", std::nullopt};
  EXPECT_EQ(synthesize_thinking_text(response), std::string(1998, 'b') + "é");
  // Of 2,002 bytes the first two go, which removes the leading é as a whole.
  response.content[0] = types::ContentBlock::Thinking{"é" + std::string(2000, 'b'), std::nullopt};
  EXPECT_EQ(synthesize_thinking_text(response), std::string(2000, 'b'));
  // Visible text next to the thinking means there is nothing to rescue.
  response.content.push_back(types::ContentBlock::Text{"visible", std::nullopt});
  EXPECT_FALSE(synthesize_thinking_text(response));
}

// The sources are tried in order: the answer, then the accumulated text, then a fixed guard. Blank
// text counts as missing at each step, but accumulated text that is used keeps its spaces. The
// flag in second place decides which guard appears, depending on whether tools ran.
TEST(FinalizeEndTurnText, Fallbacks) {
  const llm::TokenUsage usage;
  EXPECT_EQ(finalize_end_turn_text("answer", false, "a", 0, usage, 1, "guard", "acc"), "answer");
  EXPECT_EQ(finalize_end_turn_text(" ", false, "a", 0, usage, 1, "guard", "  acc  "), "  acc  ");
  EXPECT_EQ(finalize_end_turn_text("", true, "a", 0, usage, 1, "guard", " "), kToolsExecutedGuardText);
  EXPECT_EQ(finalize_end_turn_text("", false, "a", 0, usage, 1, "guard", ""), kNoToolGuardText);
  EXPECT_EQ(kNoReplyApology.size(), 156u);
}

}  // namespace
}  // namespace corvexa::runtime
