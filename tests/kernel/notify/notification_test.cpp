/*
 * Checks who receives a kernel notification, how its text is worded and how it is delivered. The
 * first tests call the routing functions directly on configuration built in memory. The later ones
 * boot a kernel from TOML text, give it a recording sender that accepts the channels named to it,
 * and compare what it kept, order included. The sender has to be set after boot_kernel and before
 * the notification, and a log capture has to be open before the call whose warnings it reads.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "kernel/notify/notification_routing.h"
#include "support/log_capture.h"
#include "support/recording_channel_sender.h"

namespace corvexa::kernel {
namespace {

using testing::KernelTest;
using testing::RecordingChannelSender;
using types::NotificationTarget;
using Sent = RecordingChannelSender::Sent;

// Leaves the third field, the thread id, empty. A target with a thread is spelled out in braces
// where it is needed, as {"telegram", "42", "7"} is.
NotificationTarget target(std::string channel, std::string recipient) { return {std::move(channel), std::move(recipient), {}}; }

types::RadurNotificationRule rule(std::string pattern, std::vector<std::string> events,
                                  std::vector<NotificationTarget> channels) {
  // The rule type takes its channels before its events, the reverse of this helper's parameters.
  return {std::move(pattern), std::move(channels), std::move(events)};
}

// The first non-empty answer wins: agent rules (all that apply, in rule
// order, duplicates kept), then the producer's target, then the event
// type's section-wide list.
TEST(NotificationRouting, RulesThenTheExplicitTargetThenTheEventTypesList) {
  const NotificationTarget approvals = target("slack", "#approvals");
  const NotificationTarget alerts = target("slack", "#alerts");
  const NotificationTarget a = target("telegram", "a");
  const NotificationTarget b = target("telegram", "b");
  const NotificationTarget chosen = target("discord", "chosen");
  types::NotificationConfig config;
  config.approval_channels = {approvals};
  config.alert_channels = {alerts};
  // The first rule catches task_failed for every agent, the second needs a name or id starting
  // with "social-", and the third lists no events. An empty event list matches nothing, which is
  // why task_completed below goes to the alerts and not to b.
  config.radur_rules = {rule("*", {"task_failed"}, {a}), rule("social-*", {"task_failed", "custom"}, {b, a}),
                        rule("*", {}, {b})};
  const std::string id = "8f14e45f-ceea-4b6e-9f7a-7f5d2c1f3a10";

  struct Case {
    std::string_view name;
    std::string radur_id;
    std::optional<std::string> radur_name;
    std::string event;
    std::optional<NotificationTarget> explicit_target;
    std::vector<NotificationTarget> expected;
  };
  // For social-bot, task_failed takes a from the first rule and then b, a from the second, giving
  // {a, b, a}. The event custom is missing from the first rule, so the same agent gets {b, a}.
  const std::vector<Case> cases = {
      {"a lone star catches every agent", id, std::nullopt, "task_failed", std::nullopt, {a}},
      {"two rules, both channels in order", id, "social-bot", "task_failed", std::nullopt, {a, b, a}},
      {"the name matches where the id does not", id, "social-bot", "custom", std::nullopt, {b, a}},
      {"no rule for the event: alerts", id, std::nullopt, "task_completed", std::nullopt, {alerts}},
      {"letter case matters", id, std::nullopt, "Task_Failed", std::nullopt, {}},
      {"the explicit target beats the list", id, std::nullopt, "health_check_failed", chosen, {chosen}},
      {"a rule beats the explicit target", id, std::nullopt, "task_failed", chosen, {a}},
      {"approvals go to the approval list", id, std::nullopt, "approval_requested", std::nullopt, {approvals}},
      {"an unknown type has no list", id, std::nullopt, "custom", std::nullopt, {}},
      {"the system only matches its own text", "system", std::nullopt, "model_migrated", std::nullopt, {alerts}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notify::resolve_notification_targets(config, c.radur_id, c.radur_name, c.event, c.explicit_target),
              c.expected)
        << c.name;
  }
  // A pattern written for the system's text applies to it.
  config.radur_rules = {rule("system", {"model_migrated"}, {b})};
  // The alert list is still set, so getting b alone shows that a matching rule replaces the list
  // and does not add to it.
  EXPECT_EQ(notify::resolve_notification_targets(config, "system", std::nullopt, "model_migrated", std::nullopt),
            std::vector<NotificationTarget>{b});
}

TEST(NotificationRouting, TheSessionIsNamedAtTheEndOfTheText) {
  const auto session = types::SessionId::parse("0b0c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d");
  ASSERT_TRUE(session);
  EXPECT_EQ(notify::notification_text("done", *session), "done [session=0b0c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d]");
  EXPECT_EQ(notify::notification_text("done", std::nullopt), "done");
}

// The section reads from config.toml in both shapes and keeps what it does
// not know out of the way; a rule lacking a key is refused.
TEST_F(KernelTest, TheNotificationSectionIsReadFromTheConfiguration) {
  boot_kernel(
      "[notification]\napproval_channels = [{channel_type = \"slack\", recipient = \"#ok\", thread = \"x\"}]\n"
      "alert_channels = [[\"telegram\", \"42\", \"7\"]]\n"
      "[[notification.radur_rules]]\nradur_pattern = \"ops-*\"\nevents = [\"task_failed\"]\n"
      "[[notification.radur_rules.channels]]\nchannel_type = \"discord\"\nrecipient = \"ops\"\n");
  const auto& section = kernel_->config_snapshot()->notification;
  // The key read for a thread is thread_id, so the stray thread = "x" leaves the target without
  // one.
  EXPECT_EQ(section.approval_channels, std::vector<NotificationTarget>{target("slack", "#ok")});
  EXPECT_EQ(section.alert_channels, (std::vector<NotificationTarget>{{"telegram", "42", "7"}}));
  ASSERT_EQ(section.radur_rules.size(), 1u);
  EXPECT_EQ(section.radur_rules[0], rule("ops-*", {"task_failed"}, {target("discord", "ops")}));

  testing::write_file(home_ / "config.toml", "[[notification.radur_rules]]\nradur_pattern = \"*\"\nchannels = []\n");
  // Boots directly, since the refusal itself is the result to inspect. The rule has a pattern and
  // an empty channel list, so the missing events key is what stops it.
  auto refused = kernel::boot(home_.path());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("missing field `events`"), std::string::npos) << refused.error().display();
}

// With slack first, a failure there shows whether telegram is still tried. The text ends with a
// line break because one test appends a rule table to it.
constexpr std::string_view kRoutedConfig =
    "[notification]\nalert_channels = [{channel_type = \"slack\", recipient = \"#down\"}, "
    "{channel_type = \"telegram\", recipient = \"42\", thread_id = \"t1\"}]\n";

// Every target is tried in order; one without a running adapter is logged
// and the next one still gets the text.
TEST_F(KernelTest, ANotificationReachesEachTargetInTurnAndAFailedOneIsLogged) {
  boot_kernel(std::string(kRoutedConfig));
  auto sender = std::make_shared<RecordingChannelSender>(std::set<std::string>{"telegram"});
  kernel_->set_channel_sender(sender);
  const auto session = types::SessionId::random();
  testing::LogCapture log(core::log::Level::Warn);
  // No rule and no explicit target apply, so the alert list is used: slack fails for want of an
  // adapter, then telegram gets the text with the session suffix in thread t1.
  kernel_->push_notification(assistant_id().to_string(), "task_failed", "turn failed", session);
  EXPECT_EQ(sender->sent(), (std::vector<Sent>{{"telegram", "42", "turn failed [session=" + session.to_string() + "]", "t1"}}));
  const std::string logged = log.text();
  EXPECT_NE(logged.find("Failed to push notification channel=slack recipient=#down error="), std::string::npos)
      << logged;
  EXPECT_NE(logged.find("Channel 'slack' not found"), std::string::npos) << logged;

  // A rule written against the agent's name applies to the id it is raised under.
  boot_kernel(std::string(kRoutedConfig) +
              "[[notification.radur_rules]]\nradur_pattern = \"assist*\"\nevents = [\"task_failed\"]\n"
              "channels = [{channel_type = \"telegram\", recipient = \"by-name\"}]\n");
  sender = std::make_shared<RecordingChannelSender>(std::set<std::string>{"telegram"});
  kernel_->set_channel_sender(sender);
  // The id is resolved to the name "assistant", which "assist*" matches; the rule's target then
  // replaces both alert channels. No session is passed, so the text has no suffix.
  kernel_->push_notification(assistant_id().to_string(), "task_failed", "again");
  EXPECT_EQ(sender->sent(), (std::vector<Sent>{{"telegram", "by-name", "again", std::nullopt}}));
  EXPECT_EQ(kernel_->notification_radur_name(assistant_id().to_string()), "assistant");
  EXPECT_EQ(kernel_->notification_radur_name("system"), std::nullopt);
}

// The migration notice is audited under the system and goes to the alert
// channels, worded with the two models between backquotes.
TEST_F(KernelTest, AModelMigrationIsAuditedAndAnnounced) {
  boot_kernel(std::string(kRoutedConfig));
  auto sender = std::make_shared<RecordingChannelSender>(std::set<std::string>{"slack", "telegram"});
  kernel_->set_channel_sender(sender);
  kernel_->notify_model_migrated("system", "openrouter", "free-a", "free-b",
                                 "the previous free model is no longer listed by the provider");
  const std::string text =
      "openrouter model migrated from `free-a` to `free-b`: the previous free model is no longer listed by the provider";
  EXPECT_EQ(sender->sent(), (std::vector<Sent>{{"slack", "#down", text, std::nullopt}, {"telegram", "42", text, "t1"}}));
  // Asks for the newest entry alone, so the migration must be the last thing audited once the
  // notices are out.
  const auto recent = kernel_->audit_log().recent(1);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].radur_id, "system");
  EXPECT_EQ(recent[0].action, memory::AuditAction::ConfigChange);
  EXPECT_EQ(recent[0].detail, text);
  EXPECT_EQ(recent[0].outcome, "success");
}

// Only the first user whose role is exactly "owner" is told, on each of its
// channels that has a running adapter; the others are skipped silently.
TEST_F(KernelTest, TheOwnerIsToldOnTheChannelsThatRun) {
  // boss is passed over because "Owner" differs in case, and bob because alice comes first. Of
  // alice's three bindings slack has no adapter in the sender, which leaves discord and telegram.
  boot_kernel(
      "[[users]]\nname = \"boss\"\nrole = \"Owner\"\n[users.channel_bindings]\ntelegram = \"0\"\n"
      "[[users]]\nname = \"alice\"\nrole = \"owner\"\n[users.channel_bindings]\ndiscord = \"d1\"\ntelegram = \"t1\"\n"
      "slack = \"s1\"\n"
      "[[users]]\nname = \"bob\"\nrole = \"owner\"\n[users.channel_bindings]\ntelegram = \"t2\"\n");
  auto sender = std::make_shared<RecordingChannelSender>(std::set<std::string>{"discord", "telegram"});
  kernel_->set_channel_sender(sender);
  testing::LogCapture log(core::log::Level::Warn);
  kernel_->notify_owner_bg("keys missing");
  // The notice is sent in the background, so the test waits for two messages before comparing.
  EXPECT_EQ(sender->wait_for(2),
            (std::vector<Sent>{{"discord", "d1", "keys missing", std::nullopt}, {"telegram", "t1", "keys missing", std::nullopt}}));
  kernel_->shutdown();
  // Counted after the shutdown, so a warning about the skipped slack binding would be caught even
  // if it came late.
  EXPECT_EQ(log.count("Failed to send owner notification"), 0u);
}

}  // namespace
}  // namespace corvexa::kernel
