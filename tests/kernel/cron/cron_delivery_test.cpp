// The cron delivery engine: one result per target in target order, files
// written or appended, webhooks posted with the configured header and their
// status judged, e-mail through the channel sender with its subject.

#include <gtest/gtest.h>

#include <mutex>

#include "core/fs.h"
#include "core/http/http_client.h"
#include "kernel/cron/cron_delivery.h"
#include "support/fake_openai_server.h"
#include "support/temp_dir.h"

namespace corvexa::kernel::cron {
namespace {

using T = types::CronDeliveryTarget;

// Stands in for the real channels and keeps what it was asked to send, for both the channel and
// the e-mail targets.
class RecordingSender final : public CronChannelSender {
 public:
  // The text is recorded before the outcome is chosen, so a send to "broken" is listed although it
  // fails. The two optional arguments are ignored.
  std::expected<void, std::string> send_channel_message(std::string_view channel, std::string_view recipient,
                                                        std::string_view text, const std::optional<std::string>&,
                                                        const std::optional<std::string>&) override {
    std::lock_guard lock(mutex);
    sent.push_back(std::string(channel) + "|" + std::string(recipient) + "|" + std::string(text));
    if (channel == "broken") return std::unexpected(std::string("no adapter"));
    return {};
  }
  std::mutex mutex;
  std::vector<std::string> sent;
};

TEST(CronDelivery, EveryTargetGetsOneResultInOrder) {
  testing::TempDir dir;
  testing::FakeOpenAiServer hook;
  // Answers are used in order: 204 for the first webhook call and 500 for the one in the second
  // delivery. A 204 also shows that success is not limited to status 200.
  hook.enqueue_json(Json::object(), 204);
  hook.enqueue_json(Json::object(), 500);
  auto sender = std::make_shared<RecordingSender>();
  // The directory is the base for file targets: out/log.txt is created below it, and a path that
  // climbs out of it is refused.
  const CronDeliveryEngine engine(sender, std::make_shared<const core::http::HttpClient>(), dir.path());
  const std::vector<T> targets = {
      T{T::LocalFile{"out/log.txt", true}},
      T{T::Webhook{hook.base_url() + "/a", std::string("Bearer s")}},
      T{T::Channel{"broken", "r", std::string("42"), std::nullopt}},
      T{T::Email{"a@b.c", std::string("{job} / {job}")}},
      T{T::LocalFile{"../escape.txt", false}},
  };
  auto results = engine.deliver("daily", "report", targets);
  ASSERT_EQ(results.size(), targets.size());
  EXPECT_EQ(results[0].target, "file:out/log.txt");
  EXPECT_TRUE(results[0].success);
  EXPECT_TRUE(results[1].success) << results[1].error.value_or("");
  EXPECT_EQ(results[2].target, "channel:broken -> r (thread=42)");
  // The sender's own error text is passed on unchanged, and the failure does not stop the e-mail
  // target that follows.
  EXPECT_EQ(results[2].error, "no adapter");
  EXPECT_TRUE(results[3].success);
  EXPECT_FALSE(results[4].success);
  EXPECT_TRUE(results[4].error->starts_with("path traversal rejected"));
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.txt"));

  const auto posted = hook.requests().at(0);
  EXPECT_EQ(posted.header("authorization"), "Bearer s");
  EXPECT_EQ(posted.json()["job"], "daily");
  EXPECT_EQ(posted.json()["output"], "report");
  {
    std::lock_guard lock(sender->mutex);
    // Both {job} marks in the subject are replaced, and a blank line separates the subject from
    // the output.
    EXPECT_NE(std::find(sender->sent.begin(), sender->sent.end(), "email|a@b.c|daily / daily\n\nreport"),
              sender->sent.end());
  }

  // Appending adds a line feed after each text; a second webhook answer of
  // 500 is a failure with the status and its reason.
  auto again = engine.deliver("daily", "second", {targets[0], T{T::Webhook{hook.base_url() + "/b", std::nullopt}}});
  // The first delivery left "report\n", and the second one adds to it instead of starting the file
  // again.
  EXPECT_EQ(core::read_file(dir.path() / "out" / "log.txt").value_or(""), "report\nsecond\n");
  EXPECT_EQ(again[1].error, "webhook returned HTTP 500 Internal Server Error");
  // Without a configured header the request carries none; nothing is carried over from the first
  // webhook.
  EXPECT_FALSE(hook.requests().at(1).header("authorization").has_value());

  // An engine can be built with a reason in place of a client. It still works, but a webhook
  // target fails with that reason as its error.
  const CronDeliveryEngine no_client(sender, std::string("HTTP client unavailable for cron fan-out: x"), dir.path());
  auto refused = no_client.deliver("daily", "x", {T{T::Webhook{hook.base_url(), std::nullopt}}});
  EXPECT_EQ(refused[0].error, "HTTP client unavailable for cron fan-out: x");
  EXPECT_TRUE(engine.deliver("daily", "x", {}).empty());
}

}  // namespace
}  // namespace corvexa::kernel::cron
