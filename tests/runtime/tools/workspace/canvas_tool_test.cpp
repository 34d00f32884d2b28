/*
 * Tests the canvas tool on two levels. The sanitizer is called directly with small fragments and
 * its output compared byte for byte. The fixture's tests go through the common tool dispatch with
 * a temporary workspace, so they also cover parameter checks, error prefixes, the document wrapped
 * around the fragment and the place it is saved. Refused calls are checked for what they leave on
 * disk as well as for their message.
 */
#include "runtime/tools/workspace/canvas_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/fs.h"
#include "runtime/tools/builtin/builtin_dispatch.h"
#include "support/temp_dir.h"

namespace corvexa::runtime::tools::workspace {
namespace {

TEST(CanvasSanitizer, KeepsSafeMarkupAndDropsTheRest) {
  // Unknown tags go but their text stays, while a refused attribute goes without its element. Link
  // targets are judged after entities are decoded: &#106; stands for "j", so that link is
  // recognised as javascript: and loses its href. Entities already in the text are not escaped a
  // second time.
  const struct {
    std::string html;
    std::string out;
  } cases[] = {
      {"<p onclick='x()' class='a'>Hi</p>", "<p class='a'>Hi</p>"},
      {"<a href='JaVaScRiPt:alert(1)'>x</a>", "<a>x</a>"},
      {"<a href='&#106;avascript:alert(1)'>x</a>", "<a>x</a>"},
      {"<a href='java&Tab;script:alert(1)'>x</a>", "<a>x</a>"},
      {"<a href=\"https://example.org/?a=1&amp;b=2\">x</a>", "<a href=\"https://example.org/?a=1&amp;b=2\">x</a>"},
      {"<img src='data:image/png;base64,AAAA'>", "<img src='data:image/png;base64,AAAA' />"},
      {"<img src='data:text/html,x'>", "<img />"},
      {"<div style='color:red' title=t>y</div>", "<div title=t>y</div>"},
      {"<marquee>hi</marquee>", "hi"},
      {"a < b", "a &lt; b"},
      {"a > b", "a &gt; b"},
      {"AT&T", "AT&amp;T"},
      {"&copy; &#169; &#xA9;", "&copy; &#169; &#xA9;"},
      {"x <!-- note --> y", "x  y"},
      {"<BR>", "<br />"},
      {"</P >", "</p>"},
      {"<>", "&lt;&gt;"},  // no tag name: both are text
  };
  for (const auto& c : cases) {
    // The empty last argument selects the built-in list of allowed tags.
    const auto out = sanitize_canvas_html(c.html, kCanvasDefaultMaxBytes, {});
    ASSERT_TRUE(out) << c.html << ": " << out.error();
    EXPECT_EQ(*out, c.out) << c.html;
  }
  // A configured list replaces the built-in one, letter case ignored.
  const std::vector<std::string> only_p = {"P"};
  // With only "P" allowed, the b tags are removed and their text "x" is kept.
  EXPECT_EQ(sanitize_canvas_html("<p><b>x</b></p>", kCanvasDefaultMaxBytes, only_p).value_or(""), "<p>x</p>");
  EXPECT_EQ(sanitize_canvas_html("x <!-- note", kCanvasDefaultMaxBytes, {}).error(), "Unclosed HTML comment");
  // Escaping grows the text: the limit holds for what is written.
  EXPECT_EQ(sanitize_canvas_html("<<<<", 10, {}).error(), "Sanitized HTML too large: 12 bytes (max 10)");
}

// Each call builds a fresh context, so a test can change the size limit without affecting the next
// call.
class CanvasToolTest : public ::testing::Test {
 protected:
  types::ToolResult call(const Json& input, std::size_t max_bytes = kCanvasDefaultMaxBytes) {
    ToolDispatchContext context;
    context.workspace_root = ws_;
    context.canvas.max_html_bytes = max_bytes;
    return builtin::dispatch_tool_call("call-1", "canvas_present", input, context);
  }
  testing::TempDir dir_;
  // Initialised from dir_, so it has to stay declared after it.
  std::filesystem::path ws_ = dir_.path();
};

TEST_F(CanvasToolTest, SavesAWholeDocumentInTheOutputFolder) {
  const auto result = call({{"html", "<h1>Plan</h1><p>Step & go</p>"}, {"title", "Q3 <plan>"}});
  ASSERT_FALSE(result.is_error) << result.content;
  const Json report = Json::parse(result.content);
  // The report gives the title as it was passed; only the copy inside the saved document is
  // escaped.
  EXPECT_EQ(report["title"], "Q3 <plan>");
  const std::filesystem::path saved = report["saved_to"].get<std::string>();
  EXPECT_EQ(saved.parent_path(), ws_ / "output");
  EXPECT_TRUE(saved.filename().string().starts_with("canvas_"));
  // The file name ends with the first 8 characters of the canvas id, which ties the report to the
  // file.
  EXPECT_TRUE(saved.filename().string().ends_with(report["canvas_id"].get<std::string>().substr(0, 8) + ".html"));
  const auto text = core::read_file(saved);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>Q3 &lt;plan&gt;</title></head>\n<body>\n"
            "<h1>Plan</h1><p>Step &amp; go</p>\n</body>\n</html>");
  // The size is that of the whole saved document, not of the fragment passed in.
  EXPECT_EQ(report["size_bytes"], text->size());
}

TEST_F(CanvasToolTest, RefusesDangerousOrOversizedInputAndWritesNothing) {
  // Messages are compared whole. In the last case 10 bytes of text pass the first limit, but the
  // surrounding document brings them to 113, so the same limit is applied twice.
  const struct {
    Json input;
    std::size_t max_bytes;
    std::string error;
  } cases[] = {
      {Json::object(), kCanvasDefaultMaxBytes, "Error: Missing required parameter 'html'"},
      {{{"html", ""}}, kCanvasDefaultMaxBytes, "Error: Invalid parameter 'html': Empty HTML content"},
      {{{"html", "<p>ok</p><SCRIPT>x</SCRIPT>"}}, kCanvasDefaultMaxBytes,
       "Error: Invalid parameter 'html': Forbidden HTML tag detected: <script"},
      {{{"html", "<p><iframe src=x>"}}, kCanvasDefaultMaxBytes,
       "Error: Invalid parameter 'html': Forbidden HTML tag detected: <iframe"},
      {{{"html", std::string(11, 'a')}}, 10, "Error: Invalid parameter 'html': HTML too large: 11 bytes (max 10)"},
      // Exactly the limit passes the fragment check but not the document's.
      {{{"html", std::string(10, 'a')}}, 10,
       "Error: Invalid parameter 'html': Full canvas document too large: 113 bytes (max 10)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.input, c.max_bytes).content, c.error) << c.input.dump();
  }
  // The error code keeps is_empty from throwing when the folder was never created. It then returns
  // false and the second half accepts the missing folder, so either no folder or an empty one
  // passes.
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(ws_ / "output", ec) || !std::filesystem::exists(ws_ / "output"));
}

// The canvas file is confined like every file tool's write.
TEST_F(CanvasToolTest, WritesOnlyInsideTheWorkspace) {
  testing::TempDir outside;
  // The link takes the place of the output folder before the call. Following it would put the file
  // outside the workspace, so the call must fail and the target stay empty.
  std::filesystem::create_directory_symlink(outside.path(), ws_ / "output");
  const auto linked = call({{"html", "<p>x</p>"}});
  EXPECT_TRUE(linked.is_error) << linked.content;
  EXPECT_TRUE(linked.content.starts_with("Error: Upstream error: Failed to create output directory: ")) << linked.content;
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));

  // Without a workspace root the tool refuses to write instead of choosing some other folder.
  ToolDispatchContext no_workspace;
  const auto refused = builtin::dispatch_tool_call("call-2", "canvas_present", {{"html", "<p>x</p>"}}, no_workspace);
  EXPECT_TRUE(refused.is_error) << refused.content;
  EXPECT_NE(refused.content.find("Workspace sandbox not configured"), std::string::npos) << refused.content;
}

}  // namespace
}  // namespace corvexa::runtime::tools::workspace
