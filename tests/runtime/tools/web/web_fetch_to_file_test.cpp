// web_fetch_to_file through the dispatch's handler, against pages served on
// loopback (exempted from the address guard): the file and its summary, the
// byte cap, and the refusals that leave the workspace untouched.

#include "runtime/tools/web/web_fetch_to_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/digest.h"
#include "core/fs.h"
#include "support/fake_openai_server.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools;
using namespace corvexa::runtime::tools::web;
namespace {

using testing::FakeOpenAiServer;

class WebFetchToFile : public ::testing::Test {
 protected:
  WebFetchToFile() {
    // Resolved here because the summary reports a resolved path; a temporary directory reached
    // through a symlink would otherwise not compare equal.
    context_.workspace_root = std::filesystem::canonical(workspace_.path());
    context_.ssrf_allowed_hosts = {"127.0.0.1"};
  }
  types::ToolResult fetch(Json input) { return web_fetch_to_file_dispatch("call-1", input, context_); }
  std::string page() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/doc"; }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(workspace_.path())) {
      names.push_back(std::filesystem::relative(entry.path(), workspace_.path()).string());
    }
    // Directory iteration has no fixed order, so the names are sorted to allow an exact
    // comparison. Directories are listed too, which exposes a parent folder left behind by a
    // refusal.
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir workspace_;
  FakeOpenAiServer server_;
  ToolDispatchContext context_;
};

TEST_F(WebFetchToFile, TheBodyGoesToTheFileAndTheModelReadsASummary) {
  server_.enqueue_status(200, "paper body");
  // The "papers" folder does not exist yet; the fetch has to create it.
  const auto result = fetch(Json{{"url", page()}, {"dest_path", "papers/a.pdf"}});
  ASSERT_FALSE(result.is_error) << result.content;
  const Json summary = Json::parse(result.content);
  EXPECT_EQ(summary["path"], (*context_.workspace_root / "papers" / "a.pdf").string());
  EXPECT_EQ(summary["bytes"], 10);
  // The hash is of the body as served, and the file is read back below to show that the same bytes
  // reached the disk.
  EXPECT_EQ(summary["sha256"], core::sha256_hex("paper body"));
  EXPECT_EQ(summary["status"], 200);
  EXPECT_EQ(core::read_file(workspace_.path() / "papers" / "a.pdf").value(), "paper body");
  // The full listing also proves that no temporary file is left beside the result.
  EXPECT_EQ(files(), (std::vector<std::string>{"papers", "papers/a.pdf"}));
}

TEST_F(WebFetchToFile, RefusalsWriteNothing) {
  // The page "nine bytes" is 10 bytes long, so it breaks this cap of 8.
  context_.web_fetch_max_file_bytes = 8;
  // A single reply is enough, as only the first case needs a page; the others are refused for
  // their input.
  server_.enqueue_status(200, "nine bytes");
  struct Case {
    Json input;
    std::string part;  // of the answer
  };
  // The destination must stay inside the workspace, whether it tries to leave by ".." or by an
  // absolute path. The manifest is protected in its upper-case spelling too, which would name the
  // same file on a case-insensitive file system.
  const std::vector<Case> cases = {
      {Json{{"url", page()}, {"dest_path", "big.bin"}}, "Response body exceeded 8 bytes; nothing was written"},
      {Json{{"dest_path", "x"}}, "Missing 'url' parameter"},
      {Json{{"url", page()}, {"dest_path", "../outside.bin"}}, "'..'"},
      {Json{{"url", page()}, {"dest_path", "/etc/passwd"}}, "passwd"},
      {Json{{"url", page()}, {"dest_path", "RADUR.TOML"}}, "own manifest"},
      {Json{{"url", "http://10.0.0.1/doc"}, {"dest_path", "x.bin"}}, "SSRF blocked"},
      {Json{{"url", page() + "?api_key=abc123"}, {"dest_path", "x.bin"}}, "Taint violation: "},
      {Json{{"url", page()}}, "Missing required parameter 'dest_path'"},
  };
  for (const Case& c : cases) {
    const auto result = fetch(c.input);
    EXPECT_TRUE(result.is_error) << c.input.dump();
    EXPECT_NE(result.content.find(c.part), std::string::npos) << c.input.dump() << " -> " << result.content;
  }
  // Checked once after all cases, so a file or folder left by any of them fails the test.
  EXPECT_TRUE(files().empty());
  // A smaller per-call cap applies; a larger one does not raise the configured cap.
  EXPECT_EQ(fetch_file_cap(Json{{"max_bytes", 4}}, 8), 4u);
  // The lower of the two limits wins, so a call can tighten the configured cap but not loosen it.
  EXPECT_EQ(fetch_file_cap(Json{{"max_bytes", 99}}, 8), 8u);
  // A negative or fractional request is ignored, not clamped or rounded: 2.5 gives 8, not 2.
  EXPECT_EQ(fetch_file_cap(Json{{"max_bytes", -1}}, 8), 8u);
  EXPECT_EQ(fetch_file_cap(Json{{"max_bytes", 2.5}}, 8), 8u);
}

}  // namespace
}  // namespace corvexa::runtime
