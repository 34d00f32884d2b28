// "radur_send" as the model reaches it: which kernel send it picks, and the
// refusals that stop a message before it leaves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/handle/radur_control.h"
#include "runtime/tools/agents/radur_roster_tools.h"
#include "support/fake_kernel_handle.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::handle;
using namespace corvexa::runtime::tools::agents;
namespace {

// This ID belongs to the sender in every known-caller case, so using it as the target as well
// makes a message to oneself.
constexpr std::string_view kCaller = "11111111-1111-4111-8111-111111111111";

// Records which send the tool chose and answers it by name.
class RecordingControl : public testing::FakeKernelHandle {
 public:
  // The limit of 3 puts the boundary within reach of the tests: a caller at depth 2 may send, one
  // at depth 3 may not.
  RecordingControl() { max_call_depth = 3; }
  // Each entry begins with a word for the override that ran, followed by the target, the message
  // and whatever key it received. Comparing the whole list therefore checks the choice of send,
  // its arguments and that there was exactly one send.
  std::vector<std::string> calls;

  std::expected<std::string, types::CorvexaError> send_to_radur(std::string_view target, std::string m) override {
    calls.push_back("plain " + std::string(target) + " " + m);
    // Every override has a reply of its own, so the tool's answer also shows which send it came
    // from.
    return std::string("plain reply");
  }
  std::expected<std::string, types::CorvexaError> send_to_radur_as(std::string_view target, std::string m) override {
    calls.push_back("as " + std::string(target) + " " + m);
    return std::string("as reply");
  }
  std::expected<std::string, types::CorvexaError> send_to_radur_with_key(std::string_view target, std::string m,
                                                                         std::string_view key) override {
    calls.push_back("key " + std::string(target) + " " + m + " " + std::string(key));
    return std::string("key reply");
  }
  std::expected<std::string, types::CorvexaError> send_to_radur_as_with_key(std::string_view target, std::string m,
                                                                            std::string_view key) override {
    calls.push_back("as-key " + std::string(target) + " " + m + " " + std::string(key));
    return std::string("as-key reply");
  }
  std::expected<DelegationStarted, types::CorvexaError> send_to_radur_async_tracked(
      std::string_view target, std::string m, std::optional<std::string> key,
      std::optional<std::string> chat) override {
    // A missing key or chat is written as "-", which keeps "not passed" visible in the compared
    // string.
    calls.push_back("async " + std::string(target) + " " + m + " " + key.value_or("-") + " " + chat.value_or("-"));
    // The target "inline" scripts a kernel that ran the request at once. With false as the second
    // value the tool must return the text as it stands; with true it must wrap "task-7" in the
    // JSON note about a delegation.
    if (target == "inline") return DelegationStarted{"ran inline", false};
    return DelegationStarted{"task-7", true};
  }
};

// Only the depth varies between known callers. The chat stays "chat-1", so it can be recognised
// when it reaches the tracked asynchronous send.
RadurSendCaller caller_at(std::uint32_t depth) {
  return RadurSendCaller{std::string(kCaller), std::string("chat-1"), depth};
}

TEST(RadurSendTool, ChoosesTheKernelSendByCallerKeyAndMode) {
  // Without a known caller the tool uses the plain send, or the keyed one when a key is given. A
  // known caller who sets "async" to false gets the matching "as" variant. A known caller who
  // gives no usable "async" gets the tracked delegation, which takes the key and the chat as
  // optional values.
  const struct {
    Json input;
    bool known_caller;
    std::string call;
    std::string answer;
  } cases[] = {
      {{{"radur_id", "beta"}, {"message", "hi"}}, false, "plain beta hi", "plain reply"},
      {{{"radur_id", "beta"}, {"message", "hi"}, {"conversation_key", "k"}}, false, "key beta hi k", "key reply"},
      {{{"radur_id", "beta"}, {"message", "hi"}, {"async", false}}, true, "as beta hi", "as reply"},
      {{{"radur_id", "beta"}, {"message", "hi"}, {"async", false}, {"conversation_key", "k"}},
       true,
       "as-key beta hi k",
       "as-key reply"},
      // A key that is not a string is ignored; so is an "async" that is no
      // boolean, and the default for a known caller is the delegation.
      {{{"radur_id", "beta"}, {"message", "hi"}, {"async", "false"}, {"conversation_key", 4}},
       true,
       "async beta hi - chat-1",
       R"({"task_id":"task-7","status":"delegated","note":"Delegation started asynchronously; the target's reply will be delivered to this session when it completes. Do not wait — continue or end your turn."})"},
      {{{"radur_id", "inline"}, {"message", "hi"}, {"conversation_key", "k"}}, true, "async inline hi k chat-1",
       "ran inline"},
  };
  for (const auto& c : cases) {
    RecordingControl kernel;
    // A default-constructed caller stands for an unknown one.
    const RadurSendCaller caller = c.known_caller ? caller_at(0) : RadurSendCaller{};
    auto answer = tool_radur_send(c.input, &kernel, caller);
    ASSERT_TRUE(answer) << c.input << ": " << answer.error().display();
    EXPECT_EQ(*answer, c.answer) << c.input;
    // The recorder is new for each case, so a one-element list means that no second send took
    // place.
    EXPECT_EQ(kernel.calls, std::vector<std::string>{c.call}) << c.input;
  }
}

// Both the message and the conversation key are screened for secrets, and the error names the
// field concerned. The case at depth 9 breaks two rules, sending to oneself and exceeding the
// depth of 3; the expected text shows that the self check is reported first. A message that is the
// number 7 counts as missing, and explicit async needs a known caller.
TEST(RadurSendTool, RefusalsComeBeforeAnySend) {
  const struct {
    Json input;
    RadurSendCaller caller;
    std::string error;
  } cases[] = {
      {{{"message", "hi"}}, caller_at(0), "Missing required parameter 'radur_id'"},
      {{{"radur_id", "beta"}, {"message", 7}}, caller_at(0), "Missing required parameter 'message'"},
      {{{"radur_id", std::string(kCaller)}, {"message", "hi"}},
       caller_at(9),
       "Invalid parameter 'radur_id': radur_send: an agent cannot send a message to itself"},
      {{{"radur_id", "beta"}, {"message", "use Authorization: Bearer abc"}},
       caller_at(0),
       "Permission denied: Taint violation (message): taint violation: label 'Secret' from source 'llm_tool_call' is "
       "not allowed to reach sink 'radur_message'"},
      {{{"radur_id", "beta"}, {"message", "hi"}, {"conversation_key", "api_key=abcdef"}},
       caller_at(0),
       "Permission denied: Taint violation (conversation_key): taint violation: label 'Secret' from source "
       "'llm_tool_call' is not allowed to reach sink 'radur_message'"},
      // The depth limit holds in both modes: at 3 with the limit 3 nothing
      // more may nest.
      {{{"radur_id", "beta"}, {"message", "hi"}},
       caller_at(3),
       "Permission denied: Inter-agent call depth exceeded (max 3). A->B->C chain is too deep. Use the task queue "
       "instead."},
      {{{"radur_id", "beta"}, {"message", "hi"}, {"async", false}},
       caller_at(4),
       "Permission denied: Inter-agent call depth exceeded (max 3). A->B->C chain is too deep. Use the task queue "
       "instead."},
      {{{"radur_id", "beta"}, {"message", "hi"}, {"async", true}},
       RadurSendCaller{},
       "Invalid parameter 'async': async radur_send requires a known caller agent context"},
  };
  for (const auto& c : cases) {
    RecordingControl kernel;
    auto answer = tool_radur_send(c.input, &kernel, c.caller);
    ASSERT_FALSE(answer) << c.input;
    EXPECT_EQ(answer.error().display(), c.error) << c.input;
    // The error text alone would not show that nothing was sent, so the empty list is checked as
    // well.
    EXPECT_TRUE(kernel.calls.empty()) << c.input;
  }
  RecordingControl kernel;
  auto below = tool_radur_send(Json{{"radur_id", "beta"}, {"message", "hi"}}, &kernel, caller_at(2));
  EXPECT_TRUE(below) << "one level below the limit may still send";
  // The input is complete and the depth is fine, so the null handle is the only reason left for a
  // refusal.
  EXPECT_EQ(tool_radur_send(Json{{"radur_id", "b"}, {"message", "m"}}, nullptr, caller_at(0)).error().display(),
            "Kernel handle unavailable");
}

}  // namespace
}  // namespace corvexa::runtime
