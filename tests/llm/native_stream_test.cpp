// The stream readers of the native drivers give the same reply wherever the
// body's chunks were cut: mid-event, mid-line and mid-character.

#include <gtest/gtest.h>

#include <functional>

#include "llm/anthropic/anthropic_driver.h"
#include "llm/gemini/gemini_wire.h"
#include "llm/ollama/ollama_driver.h"
#include "support/driver_stream.h"
#include "support/fake_anthropic_server.h"
#include "support/fake_gemini_server.h"
#include "support/fake_ollama_server.h"

namespace corvexa::llm {
namespace {

using testing::FakeAnthropicServer;
using testing::FakeGeminiServer;
using testing::FakeOllamaServer;

// Runs each native stream reader over one encoded body cut in several ways and requires equal
// results from every run. A case holds the body made by the provider's fake server, a callback
// that builds that provider's reader and feeds it the body, and the reply text expected. The test
// loops over the cases, compares the runs of a case with its first one, and then checks the text.
struct ReaderCase {
  std::string label;
  std::string wire;
  std::function<std::vector<CompletionResult>(const std::string&)> run;
  std::string text;
};

TEST(NativeStreamReaders, ChunkBoundariesDoNotChangeTheReply) {
  testing::FakeAnthropicReply anthropic{"Let me look that up \xE2\x80\x94 \xE2\x98\x80"};
  anthropic.thinking = "Consider the weather.";
  anthropic.tool_uses = {{"toolu_1", "get_weather", R"({"city":"Oslo"})"}};
  const std::vector<ReaderCase> cases = {
      {"anthropic", FakeAnthropicServer::event_stream(anthropic, testing::AnthropicStreamFault::None),
       [](const std::string& wire) {
         // The steps are the whole body, one byte and seven bytes. With one-byte steps a character
         // such as E2 98 80 arrives in three pieces, so the reader has to hold incomplete bytes
         // back until the rest comes.
         return testing::feed_in_steps(wire, {wire.size(), 1, 7}, [](StreamSender& tx) {
           return anthropic::AnthropicStream(tx, {}, "claude-sonnet-4-5");
         });
       },
       anthropic.text},
      {"gemini", FakeGeminiServer::event_stream(testing::FakeGeminiReply{"Sol \xE2\x98\x80 og vind", {}, "Hmm."}),
       [](const std::string& wire) {
         return testing::feed_in_steps(wire, {wire.size(), 1, 3},
                                       [](StreamSender& tx) { return gemini::GeminiStream(tx, {}); });
       },
       "Sol \xE2\x98\x80 og vind"},
      {"ollama", FakeOllamaServer::ndjson(testing::FakeOllamaReply{"Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x80 aus Oslo"},
                                          testing::OllamaStreamFault::None),
       [](const std::string& wire) {
         return testing::feed_in_steps(wire, {wire.size(), 1, 5},
                                       [](StreamSender& tx) { return ollama::OllamaStream(tx, {}); });
       },
       "Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x80 aus Oslo"},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto results = c.run(c.wire);
    for (const auto& result : results) {
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(*result, *results.front());
    }
    // Equality between runs would also hold if each run lost the same text, so the text itself is
    // pinned here.
    EXPECT_EQ(results.front()->text(), c.text);
  }
}

}  // namespace
}  // namespace corvexa::llm
