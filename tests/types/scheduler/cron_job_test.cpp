// The cron job record's JSON forms and the checks a job passes before it is
// stored.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/serde/serde.h"
#include "support/temp_dir.h"
#include "support/write_file.h"
#include "types/scheduler/cron_job.h"

namespace corvexa::types {
namespace {

namespace fs = std::filesystem;

template <class T>
std::string round_trip(std::string_view text) {
  auto read = serde::from_json<T>(text);
  if (!read) return "error: " + read.error().display();
  return serde::to_json(*read);
}

TEST(CronJobRecord, WrittenFormsFillTheirDefaults) {
  const std::pair<std::string_view, std::string_view> actions[] = {
      {R"({"message":"hi","kind":"radur_turn","extra":1})",
       R"({"kind":"radur_turn","message":"hi","model_override":null,"timeout_secs":null})"},
      {R"(["workflow","nightly"])", R"({"kind":"workflow","workflow_id":"nightly","input":null,"timeout_secs":null})"},
      {R"({"kind":"system_event","text":""})", R"({"kind":"system_event","text":""})"},
      {R"({"kind":"radur_turn","message":"x","pre_script":{"argv":["a.sh"]}})",
       R"({"kind":"radur_turn","message":"x","model_override":null,"timeout_secs":null,"pre_script":{"argv":["a.sh"]}})"},
  };
  for (const auto& [in, out] : actions) EXPECT_EQ(round_trip<CronAction>(in), out) << in;

  const std::pair<std::string_view, std::string_view> targets[] = {
      {R"({"type":"local_file","path":"reports/out.md"})", R"({"type":"local_file","path":"reports/out.md","append":false})"},
      {R"({"type":"webhook","url":"u"})", R"({"type":"webhook","url":"u","auth_header":null})"},
      {R"({"type":"channel","channel_type":"telegram","recipient":"r"})",
       R"({"type":"channel","channel_type":"telegram","recipient":"r"})"},
      {R"({"type":"email","to":"a"})", R"({"type":"email","to":"a","subject_template":null})"},
  };
  for (const auto& [in, out] : targets) EXPECT_EQ(round_trip<CronDeliveryTarget>(in), out) << in;

  EXPECT_EQ(round_trip<CronDelivery>(R"({"kind":"last_channel","channel":"x"})"), R"({"kind":"last_channel"})");
  EXPECT_EQ(round_trip<CronSchedule>(R"({"expr":"0 */6 * * *","kind":"cron"})"),
            R"({"kind":"cron","expr":"0 */6 * * *","tz":null})");
}

TEST(CronJobRecord, ReadersRefuseWhatTheFormsDoNotAllow) {
  const std::string_view refused[] = {
      R"({"kind":"Radur_Turn","message":"hi"})",
      R"({"kind":"workflow","workflow_id":"w","input":{"a":1}})",
      R"({"kind":"radur_turn","message":"x","timeout_secs":1.5})",
      R"({"kind":"radur_turn","message":"x","timeout_secs":-1})",
      R"({"kind":"radur_turn","message":"x","pre_script":{"argv":["a"],"shell":"sh"}})",
      R"({"kind":"radur_turn","kind":"radur_turn","message":"x"})",
  };
  for (auto text : refused) EXPECT_FALSE(serde::from_json<CronAction>(text)) << text;
  EXPECT_FALSE(serde::from_json<CronDeliveryTarget>(R"({"kind":"email","to":"a"})"));
  EXPECT_FALSE(serde::from_json<CronDeliveryTarget>(R"({"type":"local_file","path":"p","append":null})"));
  EXPECT_FALSE(serde::from_json<CronDelivery>(R"({"kind":"channel","channel":"telegram"})"));
  EXPECT_FALSE(serde::from_json<CronSchedule>(R"({"kind":"every","every":300})"));
}

TEST(CronJobRecord, AJobWritesTwelveOrFourteenMembers) {
  const std::string text = R"({"id":"6f1c2a9e-1d7b-4c55-9a57-0d5e2f1b3c4d","radur_id":"0b0e4c55-9a57-4d5e-8f1b-3c4d6f1c2a9e",
    "name":"n","enabled":true,"schedule":{"kind":"every","every_secs":300},"action":{"kind":"system_event","text":"t"},
    "delivery":{"kind":"none"},"created_at":"2025-01-01T02:00:00+02:00"})";
  auto job = serde::from_json<CronJob>(text);
  ASSERT_TRUE(job) << job.error().display();
  Json written = serde::to_json_value(*job);
  EXPECT_EQ(written.size(), 12u);
  EXPECT_EQ(written["created_at"], "2025-01-01T00:00:00Z");
  EXPECT_TRUE(written["delivery_targets"].is_array());
  EXPECT_TRUE(written["peer_id"].is_null());
  job->session_mode = SessionMode::New;
  job->owner = Principal::user("alice");
  EXPECT_EQ(serde::to_json_value(*job).size(), 14u);
  EXPECT_FALSE(serde::from_json<CronJob>(R"({"id":"6f1c2a9e-1d7b-4c55-9a57-0d5e2f1b3c4d"})"));
}

CronJob valid_job() {
  CronJob job;
  job.name = "Nightly report-2_x";
  job.schedule.value = CronSchedule::Every{3600};
  job.action.value = CronAction::SystemEvent{"tick"};
  return job;
}

TEST(CronJobValidation, EachCheckRefusesWithItsMessage) {
  struct Case {
    std::string name;
    std::function<void(CronJob&)> change;
    std::optional<std::string> expected;
  };
  using T = CronDeliveryTarget;
  const std::vector<Case> cases = {
      {"valid", [](CronJob&) {}, std::nullopt},
      {"Cyrillic name", [](CronJob& j) { j.name = "Отчёт за день"; }, std::nullopt},
      {"dot in name", [](CronJob& j) { j.name = "a.b"; },
       "name may only contain alphanumeric characters, spaces, hyphens, and underscores"},
      {"129-byte name", [](CronJob& j) { j.name = std::string(43 * 3, 'x'); }, "name too long (129 chars, max 128)"},
      {"every 59", [](CronJob& j) { j.schedule.value = CronSchedule::Every{59}; }, "every_secs too small (59, min 60)"},
      {"every 86401", [](CronJob& j) { j.schedule.value = CronSchedule::Every{86401}; },
       "every_secs too large (86401, max 86400)"},
      {"six fields", [](CronJob& j) { j.schedule.value = CronSchedule::Cron{"0 0 * * * *", std::nullopt}; },
       "cron expression must have exactly 5 fields (got 6): \"0 0 * * * *\""},
      {"weekday name", [](CronJob& j) { j.schedule.value = CronSchedule::Cron{"0 9 * * MON", std::nullopt}; },
       "cron field 4 contains invalid characters: \"MON\""},
      {"blank expression", [](CronJob& j) { j.schedule.value = CronSchedule::Cron{"   ", std::nullopt}; },
       "cron expression must not be empty"},
      {"past at", [](CronJob& j) { j.schedule.value = CronSchedule::At{core::now_utc() - std::chrono::seconds(1)}; },
       "scheduled time must be in the future"},
      {"turn timeout 9", [](CronJob& j) { j.action.value = CronAction::RadurTurn{.message = "m", .timeout_secs = 9}; },
       "timeout_secs too small (9, min 10)"},
      {"workflow timeout 0", [](CronJob& j) { j.action.value = CronAction::Workflow{"w", std::nullopt, 0}; },
       "workflow timeout_secs must be > 0"},
      {"empty pre-check", [](CronJob& j) { j.action.value = CronAction::RadurTurn{.message = "m", .pre_check_script = ""}; },
       "pre_check_script: script path must not be empty"},
      {"dangerous env",
       [](CronJob& j) {
         j.action.value = CronAction::RadurTurn{.message = "m", .pre_script = PreScript{{"a"}, std::nullopt, {{"path", "/x"}}}};
       },
       "pre_script.env contains dangerous key `path` that would defeat the path allowlist"},
      {"loopback webhook", [](CronJob& j) { j.delivery.value = CronDelivery::Webhook{"http://127.0.0.1/x"}; },
       "webhook host '127.0.0.1' is not allowed (loopback / unspecified / private / link-local / metadata)"},
      {"decimal loopback", [](CronJob& j) { j.delivery.value = CronDelivery::Webhook{"http://2130706433/x"}; },
       "webhook host '127.0.0.1' is not allowed (loopback / unspecified / private / link-local / metadata)"},
      {"mapped metadata", [](CronJob& j) { j.delivery.value = CronDelivery::Webhook{"http://[::ffff:169.254.169.254]/"}; },
       "webhook host '::ffff:169.254.169.254' is not allowed (loopback / unspecified / private / link-local / metadata)"},
      {"internal name", [](CronJob& j) { j.delivery.value = CronDelivery::Webhook{"https://db.corp.internal/"}; },
       "webhook host 'db.corp.internal' is not allowed (loopback / metadata / .internal)"},
      {"ftp", [](CronJob& j) { j.delivery.value = CronDelivery::Webhook{"ftp://example.com/"}; },
       "webhook URL scheme 'ftp' is not allowed, only http/https"},
      {"shared but public range", [](CronJob& j) { j.delivery.value = CronDelivery::Webhook{"http://100.63.255.255/"}; },
       std::nullopt},
      {"third target", [](CronJob& j) {
         j.delivery_targets = {T{T::Email{"a@b.c", std::nullopt}}, T{T::LocalFile{"reports/out.md", false}},
                               T{T::Webhook{"http://localhost/", std::nullopt}}};
       },
       "delivery_targets[2]: webhook host 'localhost' is not allowed (loopback / metadata / .internal)"},
      {"absolute file", [](CronJob& j) { j.delivery_targets = {T{T::LocalFile{"/etc/x", false}}}; },
       "delivery_targets[0]: LocalFile path must be workspace-relative, not absolute (/etc/x)"},
      {"drive path", [](CronJob& j) { j.delivery_targets = {T{T::LocalFile{"c:/x", false}}}; },
       "delivery_targets[0]: LocalFile path must be workspace-relative (c:/x)"},
      {"climbing path", [](CronJob& j) { j.delivery_targets = {T{T::LocalFile{"a/../b", false}}}; },
       "delivery_targets[0]: LocalFile path must not contain '..' (a/../b)"},
      {"dotted name is no climb", [](CronJob& j) { j.delivery_targets = {T{T::LocalFile{"..hidden", false}}}; },
       std::nullopt},
      {"blank channel type", [](CronJob& j) { j.delivery_targets = {T{T::Channel{" ", "r", {}, {}}}}; },
       "delivery_targets[0]: channel_type must not be empty"},
  };
  for (const auto& c : cases) {
    CronJob job = valid_job();
    c.change(job);
    EXPECT_EQ(job.validate_with_home(0, std::nullopt), c.expected) << c.name;
  }
  EXPECT_EQ(valid_job().validate_with_home(49, std::nullopt), std::nullopt);
  EXPECT_EQ(valid_job().validate_with_home(50, std::nullopt), "radur already has 50 jobs (max 50)");
}

TEST(CronJobValidation, ScriptsAreConfinedToTheScriptsRoot) {
  testing::TempDir home;
  fs::create_directories(home.path() / "scripts");
  testing::write_file(home.path() / "scripts" / "ok.sh", "#!/bin/sh\n");
  testing::write_file(home.path() / "outside.sh", "#!/bin/sh\n");
  fs::create_symlink(home.path() / "outside.sh", home.path() / "scripts" / "link.sh");
  auto turn = [](std::string script) {
    CronJob job = valid_job();
    job.action.value = CronAction::RadurTurn{.message = "m", .pre_script = PreScript{{std::move(script)}, {}, {}}};
    return job;
  };
  EXPECT_EQ(turn("ok.sh").validate_with_home(0, home.path()), std::nullopt);
  const auto climbed = turn("../outside.sh").validate_with_home(0, home.path());
  ASSERT_TRUE(climbed);
  EXPECT_TRUE(climbed->starts_with("pre_script: script binary `")) << *climbed;
  EXPECT_NE(climbed->find("is outside the scripts allowlist"), std::string::npos);
  EXPECT_NE(turn("link.sh").validate_with_home(0, home.path())->find("outside the scripts allowlist"), std::string::npos);
  EXPECT_NE(turn("missing.sh").validate_with_home(0, home.path())->find("does not exist"), std::string::npos);
  EXPECT_EQ(turn("missing.sh").validate_with_home(0, std::nullopt), std::nullopt);
}

TEST(CronJobValidation, MaskedHeadersAreShownAndKept) {
  using T = CronDeliveryTarget;
  const std::vector<T> stored = {T{T::Webhook{"https://a.example/", "Bearer s"}}, T{T::Webhook{"https://b.example/", {}}}};
  const auto shown = mask_delivery_targets(stored);
  EXPECT_EQ(shown[0].get_if<T::Webhook>()->auth_header, std::string(kMaskedAuthHeader));
  EXPECT_FALSE(shown[1].get_if<T::Webhook>()->auth_header.has_value());
  const auto back = unmask_delivery_targets(shown, stored);
  EXPECT_EQ(back, stored);
}

}  // namespace
}  // namespace corvexa::types
