#include "llm/openai/request_trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/scoped_env.h"

namespace corvexa::llm {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> dumps() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    if (e.path().filename().string().starts_with("radur-ostrel-request-")) out.push_back(e.path());
  return out;
}

TEST(RequestDump, SwitchedByPresenceAndWritesIndentedJson) {
  {
    testing::ScopedEnv env{{"RADUR_OSTREL_DUMP_REQUEST", std::nullopt}};
    EXPECT_FALSE(request_dump_enabled());
  }
  testing::ScopedEnv env{{"RADUR_OSTREL_DUMP_REQUEST", ""}};
  EXPECT_TRUE(request_dump_enabled());
  const auto before = dumps();
  dump_outbound_body(Json::parse(R"({"model":"m","messages":[]})"));
  auto after = dumps();
  std::erase_if(after, [&](const fs::path& p) { return std::ranges::find(before, p) != before.end(); });
  ASSERT_EQ(after.size(), 1u);
  std::stringstream text;
  text << std::ifstream(after[0]).rdbuf();
  EXPECT_EQ(text.str(), "{\n  \"model\": \"m\",\n  \"messages\": []\n}");
  fs::remove(after[0]);
}

}  // namespace
}  // namespace corvexa::llm
