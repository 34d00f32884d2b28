// A message to the daemon's assistant that the intent classifier places
// with a template is answered by a specialist spawned from it, on the
// blocking and the streamed road; a short follow-up stays with it, and a
// message to any other agent is never classified.

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/http_wire.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

// Tells classifier requests from the rest by a phrase in their body. It must match the daemon's
// prompt: otherwise such requests would be answered with the plain reply and classifier_requests
// would stay at 0.
constexpr std::string_view kClassifierMark = "You are an intent classifier";

// Runs the daemon with its own assistant, a "coder" template and one unrelated agent, all on the
// fake provider. Because the scripted replies are the same for whichever agent asks, the tests
// tell who answered by the prompts and the number of classifier requests.
class DaemonAssistantRouting : public AgentDaemonTest {
 protected:
  void SetUp() override {
    // Both files are written before start_with so that the daemon finds them at boot. The default
    // model points at the fake provider too, which keeps agents the test didn't define off a real
    // one.
    write_file(home_.path() / "config.toml", "[default_model]\nprovider = \"fake-local\"\nmodel = \"gpt-4o\"\n"
                                             "base_url = \"" + provider_.base_url() + "\"\n");
    // The name is what the classifier's answer chooses, and the system prompt is the sentence the
    // tests look for to prove that the specialist ran the turn.
    write_file(home_.path() / "workspaces" / "agents" / "coder" / "radur.toml",
               "name = \"coder\"\ndescription = \"Writes and fixes code\"\n\n[model]\nprovider = \"fake-local\"\n"
               "model = \"gpt-4o\"\nbase_url = \"" + provider_.base_url() +
                   "\"\nsystem_prompt = \"You are the coder.\"\n");
    start_with(agent_manifest("helper"));
    // The assistant isn't spawned by the test, so its id is looked up by name; radur_ stays the id
    // of "helper".
    for (const auto& agent : listed_agents()) {
      if (agent.value("name", "") == "assistant") assistant_ = agent.value("id", "");
    }
    ASSERT_FALSE(assistant_.empty()) << "no default assistant";
  }

  Json listed_agents() const {
    const WireResponse listed = http_get(port_, "/api/agents");
    EXPECT_EQ(listed.status, 200u) << listed.body;
    const Json body = Json::parse(listed.body, nullptr, false);
    // Takes the list either as a bare array or under "items".
    return body.is_array() ? body : body["items"];
  }

  // Classifier requests get `choice`; every other request (turns, titles)
  // gets `reply`.
  void script(const std::string& choice, const std::string& reply, int count) {
    for (int i = 0; i < count; ++i) {
      // What to answer is decided when a request arrives, so the script doesn't depend on the
      // order of classifier, turn and title requests. The strings are captured by copy because the
      // responders run after script has returned.
      provider_.enqueue_responder([choice, reply](const RecordedRequest& request) {
        const bool classifier = request.body.find(kClassifierMark) != std::string::npos;
        if (classifier) return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion(choice));
        // A streamed turn gets its text, finish and usage as separate events. The match is on
        // compact JSON, with no space after the colon.
        if (request.body.find("\"stream\":true") != std::string::npos) {
          return FakeOpenAiServer::sse({FakeOpenAiServer::text_chunk(reply), FakeOpenAiServer::finish_chunk("stop"),
                                        FakeOpenAiServer::usage_chunk(8, 2)});
        }
        return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion(reply));
      });
    }
  }

  std::size_t classifier_requests() const {
    std::size_t n = 0;
    // Each comparison adds 0 or 1. The total covers the whole test, so a later check compares it
    // with the earlier count.
    for (const auto& request : provider_.requests()) n += request.body.find(kClassifierMark) != std::string::npos;
    return n;
  }

  Json post_message(const std::string& agent, const std::string& text) {
    const auto answers = http_exchange(
        port_, post_request("/api/agents/" + agent + "/message", "application/json", Json{{"message", text}}.dump()));
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return {};
    EXPECT_EQ(answers[0].status, 200u) << answers[0].body;
    return Json::parse(answers[0].body, nullptr, false);
  }

  std::string assistant_;
};

TEST_F(DaemonAssistantRouting, TheSpecialistAnswersTheAssistantsMessages) {
  // Three messages and one classification take at least four replies; the others leave room for
  // further requests such as titles.
  script("coder", "Coder here.", 8);
  const Json first = post_message(assistant_, "please write a parser for the log files");
  EXPECT_EQ(first.value("response", ""), "Coder here.") << first.dump();
  EXPECT_EQ(classifier_requests(), 1u);

  bool spawned = false;
  for (const auto& agent : listed_agents()) spawned = spawned || agent.value("name", "") == "coder";
  EXPECT_TRUE(spawned) << listed_agents().dump();
  // The turn ran on the specialist's prompt.
  bool coder_prompt = false;
  // The reply text would be the same from any agent, so the coder's prompt in a turn request is
  // the evidence of the routing.
  for (const auto& request : provider_.turn_requests()) {
    coder_prompt = coder_prompt || request.body.find("You are the coder.") != std::string::npos;
  }
  EXPECT_TRUE(coder_prompt);

  // A short follow-up stays with the specialist without asking again.
  const Json second = post_message(assistant_, "and tests too");
  EXPECT_EQ(second.value("response", ""), "Coder here.") << second.dump();
  // Still 1: the follow-up was answered without another classifier request.
  EXPECT_EQ(classifier_requests(), 1u);

  // Another agent's messages are never classified.
  const Json helper = post_message(radur_, "please write a parser for the log files");
  EXPECT_EQ(helper.value("response", ""), "Coder here.") << helper.dump();
  EXPECT_EQ(classifier_requests(), 1u);
}

TEST_F(DaemonAssistantRouting, AStreamedMessageIsRoutedToo) {
  script("coder", "Streamed by the coder.", 6);
  // Read as raw text because the answer is a stream of events. The closing event and the reply are
  // both searched for, and a failure prints just the first 600 characters.
  const std::string wire = raw_http_exchange(
      port_, post_request("/api/agents/" + assistant_ + "/message/stream", "application/json",
                          Json{{"message", "please fix the failing build script"}}.dump()));
  EXPECT_NE(wire.find("event: done"), std::string::npos) << wire.substr(0, 600);
  EXPECT_NE(wire.find("Streamed by the coder."), std::string::npos) << wire.substr(0, 600);
  EXPECT_EQ(classifier_requests(), 1u);
  bool coder_prompt = false;
  for (const auto& request : provider_.turn_requests()) {
    coder_prompt = coder_prompt || request.body.find("You are the coder.") != std::string::npos;
  }
  EXPECT_TRUE(coder_prompt);
}

}  // namespace
}  // namespace corvexa::testing
