/*
 * Checks the optional dump of outgoing request bodies to files: when it is switched on, what is
 * written, with which permissions, and how links are treated. Each test works in its own temporary
 * directory, and dumps() finds the results by their file name prefix.
 */
#include "llm/openai/request_trace.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "support/file_probe.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvexa::llm::openai {
namespace {

namespace fs = std::filesystem;
using corvexa::testing::mode_of;

// With the error code overload, a folder that does not exist gives an empty list instead of an
// exception.
std::vector<fs::path> dumps(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().starts_with("radur-ostrel-request-")) out.push_back(e.path());
  return out;
}


TEST(RequestDump, SwitchedByPresenceAndWritesIndentedJsonPrivatelyUnderTheHome) {
  testing::TempDir home;
  {
    testing::ScopedEnv env{{"RADUR_OSTREL_DUMP_REQUEST", std::nullopt}};
    EXPECT_FALSE(request_dump_enabled());
  }
  // The variable is set but empty, and dumping must still be on: presence decides, not content.
  testing::ScopedEnv env{{"RADUR_OSTREL_DUMP_REQUEST", ""}, {"RADUR_OSTREL_HOME", home.path().string()}};
  EXPECT_TRUE(request_dump_enabled());
  dump_outbound_body(Json::parse(R"({"model":"m","messages":[]})"));
  const fs::path folder = home.path() / kRequestDumpFolder;
  const auto written = dumps(folder);
  ASSERT_EQ(written.size(), 1u);
  std::stringstream text;
  text << std::ifstream(written[0]).rdbuf();
  // Keys keep their order, indentation is two spaces, and no newline follows the last brace.
  EXPECT_EQ(text.str(), "{\n  \"model\": \"m\",\n  \"messages\": []\n}");
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(written[0]), 0600u);
}

TEST(RequestDump, NeverFollowsLinks) {
  testing::TempDir root;
  const fs::path outside = root.path() / "outside";
  fs::create_directory(outside);
  // A folder that is a link elsewhere is refused.
  fs::create_directory_symlink(outside, root.path() / "linked");
  dump_outbound_body_in(root.path() / "linked", Json::object());
  EXPECT_TRUE(dumps(outside).empty());
  // A link planted under a dump's name is replaced, its target left alone.
  const fs::path folder = root.path() / "dumps";
  fs::create_directory(folder);
  // Set explicitly, because the mode left by create_directory depends on the umask.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path victim = outside / "victim";
  std::ofstream(victim) << "keep";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // The dump's name carries a millisecond timestamp that cannot be known beforehand, so links are
  // planted for the next three seconds; the dump has to start within that window to meet one.
  for (auto t = ms; t < ms + 3000; ++t) fs::create_symlink(victim, folder / fmt::format("radur-ostrel-request-{}.json", t));
  dump_outbound_body_in(folder, Json{{"secret", "prompt"}});
  std::stringstream kept;
  kept << std::ifstream(victim).rdbuf();
  EXPECT_EQ(kept.str(), "keep");
}

}  // namespace
}  // namespace corvexa::llm::openai
