// PATCH /api/memory/config on the built daemon: the memory settings written
// into config.toml (rewritten whole: comments go, keys sorted), the running
// configuration reloaded, the answer giving what now holds; values of the
// wrong type change nothing, and a non-table `[memory]` refuses the write.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/fs.h"
#include "core/json.h"
#include "support/daemon_suite.h"
#include "support/suite_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

// A daemon is started from a seeded config.toml, and PATCH requests are judged by three views of
// the result: the answer itself, the file's text on disk and a later GET. The helpers share the
// one SuiteDaemon made in SetUp and take its port and home from it. The key below is written into
// the seeded file and sent as the bearer token, so both must stay the same.
constexpr std::string_view kMaster = "e2e-memory-config-0123456789abcdef";

// The seed holds what the first test expects to vanish: a comment and two embedding keys. The
// model name differs from the default, so falling back to the default can be seen.
std::string seeded_config() {
  return "# operator notes\napi_key = \"" + std::string(kMaster) +
         "\"\n[memory]\nembedding_model = \"custom-embed\"\nembedding_api_key_env = \"MY_EMBED_KEY\"\n";
}

class MemoryConfigPatch : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_ = std::make_unique<SuiteDaemon>(CORVEXA_DAEMON_PATH, seeded_config());
    ASSERT_NE(daemon_->port(), 0) << daemon_->error_output();
  }
  // The line ends with its own CRLF because it is spliced into a raw header block.
  std::string auth() const { return "Authorization: Bearer " + std::string(kMaster) + "\r\n"; }
  WireResponse patch(const Json& body) const {
    // The body is serialized once, so the Content-Length counts exactly the bytes that are sent.
    const std::string text = body.dump();
    const auto answers = http_exchange(
        daemon_->port(), "PATCH /api/memory/config HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth() +
                             "Content-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
                             "\r\nConnection: close\r\n\r\n" + text);
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? WireResponse{} : answers[0];
  }
  Json get() const {
    const auto answer = http_get(daemon_->port(), "/api/memory/config", auth());
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return Json::parse(answer.body, nullptr, false);
  }
  // An unreadable file gives an empty text, which would satisfy the searches for absent keys; the
  // searches for present ones catch that case.
  std::string config_text() const { return core::read_file(daemon_->home() / "config.toml").value_or(""); }

  std::unique_ptr<SuiteDaemon> daemon_;
};

TEST_F(MemoryConfigPatch, SettingsAreWrittenReloadedAndAnswered) {
  // Null removes a key, the integer 1 stands for a float setting, 0 is an accepted `max_retrieve`,
  // and "yes" is a wrong type among valid neighbours.
  const auto answer = patch({{"embedding_model", nullptr},
                             {"embedding_api_key_env", nullptr},
                             {"decay_rate", 1},
                             {"proactive_memory",
                              {{"max_retrieve", 0}, {"enabled", false}, {"extraction_model", nullptr},
                               {"auto_retrieve", "yes"}}}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json body = Json::parse(answer.body);
  EXPECT_EQ(body["status"], "applied") << body;
  EXPECT_TRUE(body["reload_error"].is_null());
  // With the seeded "custom-embed" removed, the default model shows through.
  EXPECT_EQ(body["embedding_model"], "text-embedding-3-small");
  EXPECT_TRUE(body["embedding_api_key_env"].is_null());
  // JSON numbers compare by value, so an integer 1 would pass here too; the search for "decay_rate
  // = 1.0" in the file settles the written form.
  EXPECT_EQ(body["decay_rate"], 1.0);
  EXPECT_EQ(body["proactive_memory"]["max_retrieve"], 0);
  EXPECT_EQ(body["proactive_memory"]["enabled"], false);
  // The string "yes" was passed over without refusing the rest of the request, and the setting
  // stays true.
  EXPECT_EQ(body["proactive_memory"]["auto_retrieve"], true);
  EXPECT_TRUE(body["proactive_memory"]["extraction_model"].is_null());

  // The file: rewritten from its parsed form, the removed keys gone.
  const std::string text = config_text();
  EXPECT_EQ(text.find("# operator notes"), std::string::npos) << text;
  EXPECT_EQ(text.find("embedding_model"), std::string::npos) << text;
  EXPECT_EQ(text.find("MY_EMBED_KEY"), std::string::npos) << text;
  EXPECT_NE(text.find("decay_rate = 1.0"), std::string::npos) << text;
  const auto enabled = text.find("enabled = false");
  const auto max_retrieve = text.find("max_retrieve = 0");
  ASSERT_NE(enabled, std::string::npos) << text;
  // `npos` is the largest value, so without this check a missing `max_retrieve` would pass the
  // order comparison below.
  ASSERT_NE(max_retrieve, std::string::npos) << text;
  EXPECT_LT(enabled, max_retrieve) << "keys in byte order\n" << text;

  // The running configuration took it.
  const Json live = get();
  EXPECT_EQ(live["embedding_model"], "text-embedding-3-small");
  EXPECT_EQ(live["proactive_memory"]["max_retrieve"], 0);
  EXPECT_EQ(live["proactive_memory"]["enabled"], false);

  // Values of the wrong type or range change nothing.
  const auto ignored =
      patch({{"decay_rate", "fast"}, {"proactive_memory", {{"max_retrieve", -1}, {"enabled", "no"}}}});
  // Unusable values do not fail the request: it still answers 200, with the values left by the
  // first patch.
  ASSERT_EQ(ignored.status, 200u) << ignored.body;
  const Json kept = Json::parse(ignored.body);
  EXPECT_EQ(kept["decay_rate"], 1.0);
  EXPECT_EQ(kept["proactive_memory"]["max_retrieve"], 0);
  EXPECT_EQ(kept["proactive_memory"]["enabled"], false);
}

TEST_F(MemoryConfigPatch, ANonTableMemoryEntryRefusesTheWrite) {
  const std::string broken = "api_key = \"" + std::string(kMaster) + "\"\nmemory = 3\n";
  // The file is replaced while the daemon is already running on the seeded settings, so the
  // refusal shows that PATCH looks at the file on disk and not only at the loaded configuration.
  write_file(daemon_->home() / "config.toml", broken);
  // 0.5 is a number as the setting expects, which leaves the shape of the file as the reason for
  // the refusal.
  const auto answer = patch({{"decay_rate", 0.5}});
  EXPECT_EQ(answer.status, 400u) << answer.body;
  EXPECT_NE(answer.body.find("config.toml has a non-table `[memory]` entry; expected a table"), std::string::npos)
      << answer.body;
  // The comparison covers the whole text, so even a reformatted but equivalent file would fail.
  EXPECT_EQ(config_text(), broken);
}

}  // namespace
}  // namespace corvexa::testing
