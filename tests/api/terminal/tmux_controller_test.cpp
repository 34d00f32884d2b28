// The tmux controller: its window list reader and input rules, and the
// commands it runs against the real tmux on a server of its own (a private
// TMUX_TMPDIR, so nothing here touches another tmux).

#include "api/terminal/tmux_controller.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::api::terminal {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(WindowList, ReadsTmuxLinesAndNamesTheBadOne) {
  const auto windows = parse_window_list("@3|2|build|logs|1\r\n\n   \n@12|+7| spaced |0\n");
  ASSERT_TRUE(windows) << windows.error().text;
  ASSERT_EQ(windows->size(), 2u);
  EXPECT_EQ((*windows)[0].id, "@3");
  EXPECT_EQ((*windows)[0].index, 2u);
  EXPECT_EQ((*windows)[0].name, "build|logs");
  EXPECT_TRUE((*windows)[0].active);
  EXPECT_EQ((*windows)[1].index, 7u);
  EXPECT_EQ((*windows)[1].name, " spaced ");
  EXPECT_FALSE((*windows)[1].active);
  EXPECT_EQ(window_json((*windows)[0]).dump(), R"({"id":"@3","index":2,"name":"build|logs","active":true})");

  const struct {
    std::string_view text;
    TmuxError::Kind kind;
    std::string_view message;
  } bad[] = {
      {"@3|x|name|0", TmuxError::Kind::InvalidIndex, R"(invalid window index "x")"},
      {"@3|-1|name|0", TmuxError::Kind::InvalidIndex, R"(invalid window index "-1")"},
      {"@3|4294967296|name|0", TmuxError::Kind::InvalidIndex, R"(invalid window index "4294967296")"},
      {"@3|2", TmuxError::Kind::MissingField, R"(missing window_name in tmux output: "@3|2")"},
      {"@3", TmuxError::Kind::MissingField, R"(missing window_index in tmux output: "@3")"},
      {"@3|2|name", TmuxError::Kind::MissingField, R"(missing window_active in tmux output: "@3|2|name")"},
      // The first bad line ends the parse; the good one before it is dropped.
      {"@1|0|ok|1\n@3|2", TmuxError::Kind::MissingField, R"(missing window_name in tmux output: "@3|2")"},
  };
  for (const auto& c : bad) {
    const auto parsed = parse_window_list(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().kind, c.kind) << c.text;
    EXPECT_EQ(parsed.error().text, c.message);
  }
}

TEST(WindowRules, IdsAndNames) {
  for (std::string_view good : {"@0", "@123456789"}) EXPECT_TRUE(validate_window_id(good)) << good;
  for (std::string_view bad : {"@", "3", "@1234567890", "@1a", "", "main:@1", "@-1"})
    EXPECT_FALSE(validate_window_id(bad)) << bad;

  const std::string cyrillic_64 = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "ж";
    return s;
  }();
  for (const std::string& good : {std::string(64, 'a'), std::string("café 2"), std::string("a:b.c"), cyrillic_64})
    EXPECT_TRUE(validate_window_name(good)) << good;
  for (const std::string& bad : {std::string(65, 'a'), cyrillic_64 + "ж", std::string(), std::string("a|b"),
                                 std::string("a\tb"), std::string("a\nb"), std::string("a\xc2\x85" "b"),
                                 std::string("a\x7f"), std::string("\xff")})
    EXPECT_FALSE(validate_window_name(bad)) << bad;
}

TEST(TmuxController, CheckedInputNeverReachesTmux) {
  // A program that does not exist: an input refused before any command
  // runs answers InvalidInput, never a start failure.
  const TmuxController tmux("/nonexistent/tmux", "main");
  for (const auto& result : {tmux.select_window("3"), tmux.kill_window("@1a"), tmux.rename_window("@1", "a|b")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, TmuxError::Kind::InvalidInput);
  }
  EXPECT_EQ(tmux.kill_window("main").error().text, R"(invalid window id "main": must match ^@[0-9]{1,9}$)");
  const auto named = tmux.new_window(std::string("x|y"));
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().text, R"(invalid window name "x|y": must match ^[A-Za-z0-9 ._-]{1,64}$)");
  // A valid id does reach the (missing) program.
  const auto spawned = tmux.select_window("@1");
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error().kind, TmuxError::Kind::SpawnFailed);
  EXPECT_TRUE(spawned.error().text.starts_with("failed to spawn tmux: ")) << spawned.error().text;
}

TEST(TmuxController, AvailabilityNeverFails) {
  EXPECT_FALSE(TmuxController::is_available("/nonexistent/tmux"));
  EXPECT_FALSE(TmuxController::is_available("/bin/false"));
  EXPECT_TRUE(TmuxController::is_available("tmux"));
}

TEST(TmuxController, AHungTmuxIsCutOffAtItsLimit) {
  TempDir dir;
  const auto program = dir / "tmux";
  testing::write_file(program, "#!/bin/sh\nexec sleep 60\n");
  ::chmod(program.c_str(), 0700);
  const TmuxController tmux(program.string(), "main");
  const auto listed = tmux.list_windows();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, TmuxError::Kind::TimedOut);
  EXPECT_EQ(listed.error().text, "tmux command timed out");
  const auto ensured = tmux.ensure_session();
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error().text, "tmux has-session timed out");
}

// A tmux server of the test's own, gone with the fixture.
class RealTmux : public ::testing::Test {
 protected:
  RealTmux() : env_({{"TMUX_TMPDIR", dir_.path().string()}}) {}
  ~RealTmux() override {
    auto kill = tmux_.base_cmd();
    kill.push_back("kill-server");
    (void)tmux_.run(kill);
  }

  TempDir dir_;
  ScopedEnv env_;
  TmuxController tmux_{"tmux", "main"};
};

TEST_F(RealTmux, WindowsOfTheSession) {
  ASSERT_TRUE(tmux_.ensure_session()) << tmux_.ensure_session().error().text;
  ASSERT_TRUE(tmux_.ensure_session());  // there already
  auto first = tmux_.list_windows();
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_EQ(first->size(), 1u);

  // A name with spaces is one argument, never split or interpreted.
  const auto made = tmux_.new_window(std::string("build logs; echo x"));
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_TRUE(validate_window_id(made->id)) << made->id;
  EXPECT_EQ(made->name, "build logs; echo x");
  const auto unnamed = tmux_.new_window(std::nullopt);
  ASSERT_TRUE(unnamed) << unnamed.error().text;

  ASSERT_TRUE(tmux_.rename_window(made->id, "renamed"));
  ASSERT_TRUE(tmux_.select_window(made->id));
  auto listed = tmux_.list_windows();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[1].id, made->id);
  EXPECT_EQ((*listed)[1].name, "renamed");
  EXPECT_TRUE((*listed)[1].active);

  ASSERT_TRUE(tmux_.kill_window(made->id));
  const auto gone = tmux_.select_window(made->id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, TmuxError::Kind::CommandFailed);
  EXPECT_TRUE(gone.error().text.starts_with("tmux exited with exit status: 1: ")) << gone.error().text;
  EXPECT_EQ(tmux_.list_windows()->size(), 2u);
}

}  // namespace
}  // namespace corvexa::api::terminal
