// The digest a reset keeps of a wiped session, written by the
// `[llm.auxiliary] session_summary` chain: the chain's model is shown the
// transcript under the fixed instruction and its answer is stored; when the
// chain fails or answers nothing the counts-only digest is stored instead.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "kernel/sessions/session_summary.h"
#include "kernel/sessions/session_wipe.h"
#include "memory/knowledge/kv_store.h"

namespace corvexa::kernel {
namespace {

using testing::FakeOpenAiServer;
using types::ContentBlock;
using types::Message;

class SessionSummaryChainTest : public testing::KernelTest {
 protected:
  void SetUp() override {
    // With retries at 0 a failed call costs one request, which the exact request count in the test
    // relies on. The base URL is only known once the fake server runs, so the configuration is
    // built here.
    boot_kernel("[provider_urls]\nfake-local = \"" + server_.base_url() +
                "\"\n\n[provider_max_retries]\nfake-local = 0\n\n"
                "[llm.auxiliary]\nsession_summary = [\"fake-local:digest-model\"]\n");
  }

  // Saves the session straight to the store without running a turn, so no model request is made
  // and the replies queued on the fake server stay for the digest.
  memory::Session stored(const types::RadurId& owner, std::vector<Message> messages) {
    memory::Session session = memory::Session::create(owner);
    for (auto& message : messages) session.push_message(std::move(message));
    EXPECT_TRUE(kernel_->memory_substrate()->save_session(session));
    return session;
  }

  // The digest stored for `session`, waited for while the background job runs.
  std::optional<std::string> digest_of(const types::RadurId& radur, const types::SessionId& session) {
    // Up to 400 tries 50 ms apart, so about 20 seconds before giving up with no value.
    for (int i = 0; i < 400; ++i) {
      auto value = memory::KvStore(kernel_->memory_substrate()->pool()).get(radur, "session_" + session.to_string());
      // A read error and a key not yet written are treated alike: both lead to another try.
      if (value && *value) return (*value)->get<std::string>();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
};

TEST_F(SessionSummaryChainTest, TheChainWritesTheDigestAndAFailedCallLeavesTheCountsOnly) {
  struct Case {
    std::string label;
    FakeOpenAiServer::Reply reply;
    std::string digest_start;
  };
  // The first reply has blanks and a newline around its text, and the stored digest must begin at
  // the dash. The other two, a 400 error and a blank answer, must both end in the counts-only
  // digest, known by its heading.
  const std::vector<Case> cases = {
      {"an answer is stored trimmed", FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion(
                                                                            "  - Planned the trip to Bergen.\n  ")),
       "- Planned the trip to Bergen."},
      {"a failed call falls back", FakeOpenAiServer::json_reply(400, FakeOpenAiServer::error_body("nope", "invalid")),
       "Session on "},
      {"an empty answer falls back", FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion(" ")),
       "Session on "},
  };
  const auto radur = spawn();
  for (const Case& c : cases) {
    // The reply has to be queued before the wipe, because the background job may call the model as
    // soon as the wipe starts it.
    server_.enqueue(c.reply);
    const std::size_t before = server_.requests().size();
    Message call = Message::assistant("");
    // Text and a tool call share one assistant message here, so the transcript must put them on
    // one line under a single role label.
    call.content = types::MessageContent::Blocks{
        ContentBlock::Text{"Looking it up."}, ContentBlock::ToolUse{"t1", "web_search", Json{{"q", "ferry"}}, {}}};
    const auto session =
        stored(radur, {Message::user("Plan the trip to Bergen."), std::move(call), Message::assistant("Booked.")});
    ASSERT_TRUE(wipe_sessions(*kernel_, radur, session.id, true)) << c.label;

    const auto digest = digest_of(radur, session.id);
    ASSERT_TRUE(digest) << c.label;
    EXPECT_TRUE(digest->starts_with(c.digest_start)) << c.label << ": " << *digest;

    // Read only after the digest has appeared: by then the model call behind it is over, so the
    // count is settled.
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1) << c.label;
    const Json body = requests.back().json();
    EXPECT_EQ(body["model"], "digest-model") << c.label;
    ASSERT_GE(body["messages"].size(), 2u) << c.label;
    EXPECT_EQ(body["messages"][0]["role"], "system");
    // The instruction goes in the system message, apart from the transcript, which is in the
    // second message.
    EXPECT_EQ(body["messages"][0]["content"], std::string(kSummarySystemPrompt));
    const std::string prompt = body["messages"][1]["content"].get<std::string>();
    EXPECT_TRUE(prompt.starts_with("Radur: helper\nSession: " + session.id.to_string() + "\n\n")) << prompt;
    EXPECT_NE(prompt.find("user: Plan the trip to Bergen.\n\nassistant: Looking it up. "
                          "[tool_use: web_search({\"q\":\"ferry\"})]\n\nassistant: Booked."),
              std::string::npos)
        << prompt;
  }
}

TEST(SessionSummaryTranscript, KeepsTheNewestBytesOnACharacterBoundary) {
  std::string old_part;
  // 15,000 characters make 30,000 bytes. With the 30,002 bytes of new_part the input passes
  // 60,000, so the old text has to lose its beginning.
  for (int i = 0; i < 15'000; ++i) old_part += "\xC3\xA9";  // two bytes each: the cut falls inside one
  const std::string new_part = std::string(30'000, 'n') + "\xC3\xA9";
  const std::string transcript =
      render_summary_transcript({Message::user(old_part), Message::user("  "), Message::assistant(new_part)});
  EXPECT_LE(transcript.size(), kSummaryTranscriptMaxBytes);
  // The newest message survives whole, label included: 11 bytes for the label and 30,002 for the
  // text. Only older text gives way.
  EXPECT_TRUE(transcript.ends_with("assistant: " + new_part));
  // The cut never leaves half a character at the start.
  EXPECT_NE(static_cast<unsigned char>(transcript.front()) & 0xC0, 0x80);
  // The label with its space, followed by the two blanks of the message, would give exactly this
  // text.
  EXPECT_EQ(transcript.find("user:   "), std::string::npos) << "a blank message is left out";
}

}  // namespace
}  // namespace corvexa::kernel
