#include "core/log.h"

#include "core/fs.h"
#include "support/file_probe.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

namespace corvexa::core::log {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using corvexa::testing::mode_of;

// Every test that sends events to a file returns logging to stderr after.
class LogFile : public ::testing::Test {
 protected:
  ~LogFile() override { shutdown(); }

  std::string written() {
    shutdown();
    return read_file(dir_ / kDefaultLogFile).value_or("");
  }

  testing::TempDir dir_;
};

struct Displayable {
  std::string display() const { return "shown"; }
};

TEST(LogFields, QuotesOnlyValuesThatNeedIt) {
  const std::filesystem::path path = "/tmp/a b";
  EXPECT_EQ(format_event("agent spawned",
                         {{"name", "coder"},
                          {"count", 3},
                          {"ratio", 0.5},
                          {"enabled", true},
                          {"empty", ""},
                          {"spaced", "two words"},
                          {"eq", "a=b"},
                          {"multi", "line\none \"q\""},
                          {"path", path},
                          {"error", Displayable{}},
                          {"text", std::string("\xd0\xbf\xd1\x80")}}),
            "agent spawned name=coder count=3 ratio=0.5 enabled=true empty=\"\" "
            "spaced=\"two words\" eq=\"a=b\" multi=\"line\\none \\\"q\\\"\" path=\"/tmp/a b\" "
            "error=shown text=\xd0\xbf\xd1\x80");
}

TEST(LogLevels, ParseNamesInAnyCase) {
  EXPECT_EQ(parse_level("DEBUG"), Level::Debug);
  EXPECT_EQ(parse_level("warning"), Level::Warn);
  EXPECT_EQ(parse_level("Off"), Level::Off);
  EXPECT_EQ(parse_level("corvexa=debug"), std::nullopt);
}

TEST_F(LogFile, WritesEventsAtOrAboveTheChosenLevel) {
  ASSERT_TRUE(init(dir_.path(), Level::Debug).has_value());
  event(Level::Trace, "too chatty");
  event(Level::Debug, "cache miss", {{"key", "k1"}});
  event(Level::Error, "write failed", {{"path", "/x"}});
  const std::string text = written();
  EXPECT_THAT(text, AllOf(HasSubstr(" debug cache miss key=k1\n"),
                          HasSubstr(" error write failed path=/x\n"), Not(HasSubstr("too chatty"))));
  // Lines start with a UTC time stamp.
  EXPECT_THAT(text.substr(0, 30), ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z .*)"));
}

TEST_F(LogFile, LevelComesFromTheLogVariableUnderTheProgramPrefixes) {
  {
    testing::ScopedEnv env{{"RADUR_OSTREL_LOG", "error"}, {"CORVEXA_LOG", "trace"}};
    ASSERT_TRUE(init(dir_.path()).has_value());
  }
  event(Level::Warn, "quiet warning");
  event(Level::Error, "loud error");
  EXPECT_THAT(written(), AllOf(HasSubstr("loud error"), Not(HasSubstr("quiet warning"))));
}

TEST_F(LogFile, UnknownLevelNameFallsBackToInfoWithAWarning) {
  {
    testing::ScopedEnv env{{"RADUR_OSTREL_LOG", std::nullopt}, {"CORVEXA_LOG", "loud"}};
    ASSERT_TRUE(init(dir_.path()).has_value());
  }
  event(Level::Debug, "hidden");
  event(Level::Info, "shown");
  EXPECT_THAT(written(), AllOf(HasSubstr(" warning unknown log level, using info value=loud\n"),
                               HasSubstr(" info shown\n"), Not(HasSubstr("hidden"))));
}

TEST_F(LogFile, OnceReportsASubjectUntilItIsForgotten) {
  ASSERT_TRUE(init(dir_.path(), Level::Info).has_value());
  EXPECT_TRUE(once("registry:/a", Level::Warn, "legacy folder", {{"path", "/a"}}));
  EXPECT_FALSE(once("registry:/a", Level::Warn, "legacy folder", {{"path", "/a"}}));
  EXPECT_TRUE(once("registry:/b", Level::Warn, "legacy folder", {{"path", "/b"}}));
  forget("registry:/a");
  EXPECT_TRUE(once("registry:/a", Level::Warn, "legacy folder", {{"path", "/a"}}));
  forget("registry:/a");
  forget("registry:/b");
  const std::string text = written();
  std::size_t count = 0;
  for (auto at = text.find("path=/a"); at != std::string::npos; at = text.find("path=/a", at + 1)) ++count;
  EXPECT_EQ(count, 2u);
}


TEST_F(LogFile, FolderIsPrivateAndTheFileIs0600EvenUnderAnOpenUmask) {
  const mode_t old_mask = ::umask(0);
  const auto logs = dir_ / "home" / "logs";
  const auto made = init(logs, Level::Info);
  ::umask(old_mask);
  ASSERT_TRUE(made.has_value()) << made.error().display();
  event(Level::Info, "hello");
  EXPECT_EQ(mode_of(logs), 0700u);
  EXPECT_EQ(mode_of(logs / kDefaultLogFile), 0600u);
  shutdown();

  // An older, wider file and folder are narrowed.
  ASSERT_EQ(::chmod(logs.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((logs / kDefaultLogFile).c_str(), 0644), 0);
  ASSERT_TRUE(init(logs, Level::Info).has_value());
  EXPECT_EQ(mode_of(logs), 0700u);
  EXPECT_EQ(mode_of(logs / kDefaultLogFile), 0600u);
}

TEST_F(LogFile, ALinkInPlaceOfTheFileIsRefusedNotFollowed) {
  const auto target = dir_ / "elsewhere";
  ASSERT_TRUE(atomic_write(target, "untouched").has_value());
  std::filesystem::create_symlink(target, dir_ / kDefaultLogFile);
  const auto made = init(dir_.path(), Level::Info);
  ASSERT_FALSE(made.has_value());
  event(Level::Error, "must not land in the link's target");
  EXPECT_EQ(read_file(target).value(), "untouched");
}

TEST(LogRedactUrl, DropsUserInformationQueryAndFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:token@api.example.com/v1/chat?key=sk-1#frag", "https://api.example.com/v1/chat"},
      {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1"},
      {"https://k@host", "https://host"},
      {"https://host/path@not-user", "https://host/path@not-user"},
      {"https://host?x=a@b", "https://host"},
      {"https://a:b@c@host:1/p", "https://host:1/p"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(redact_url(url), shown) << url;
}

TEST(LogFallback, BeforeInitOnlyWarningsReachStderr) {
  shutdown();
  ::testing::internal::CaptureStderr();
  event(Level::Info, "not shown");
  event(Level::Warn, "disk almost full", {{"free", "1%"}});
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(text, AllOf(HasSubstr(" warning disk almost full free=1%"), Not(HasSubstr("not shown"))));
}

TEST(LogRedact, KeepsAShortPrefixOfLongSecretsOnly) {
  EXPECT_EQ(redact("sk-abcdefghijklmnop"), "sk-a***");
  EXPECT_EQ(redact("short-key"), "***");
  EXPECT_EQ(redact(""), "***");
  EXPECT_EQ(redact("\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"), "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe***");
}

}  // namespace
}  // namespace corvexa::core::log
