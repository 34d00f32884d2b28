/*
 * Feeds small handmade image files to the image tool through the common dispatch and reads back
 * its JSON report. The helpers build just enough header bytes for a format to be recognised, and
 * the fixture writes them into a workspace below a temporary folder. The tests cover format and
 * size detection, refused files, the preview and file size limits at their exact byte, and the
 * text form of a size.
 */
#include "runtime/tools/workspace/image_analyze.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/tools/builtin/builtin_dispatch.h"
#include "support/temp_dir.h"

namespace corvexa::runtime::tools::workspace {
namespace {

// Takes ints so that values above 127 can be listed without a narrowing error. Zero bytes are
// kept, since the string grows one byte at a time.
std::string bytes_of(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Yields 24 bytes: 16 fixed ones, then width and height in four bytes each, high byte first. A
// width of 640 is written as 00 00 02 80.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  std::string out = bytes_of({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
  return out;
}

class ImageAnalyzeTest : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so ws_ is already set. The folder must
  // exist before put can write to it.
  ImageAnalyzeTest() { std::filesystem::create_directories(ws_); }
  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(ws_ / name, std::ios::binary) << bytes;
  }
  // The call through the dispatch, as a model makes it.
  types::ToolResult call(const Json& input) {
    ToolDispatchContext context;
    context.workspace_root = ws_;
    return builtin::dispatch_tool_call("call-1", "image_analyze", input, context);
  }
  testing::TempDir dir_;
  // The workspace is a subfolder, so "../outside.png" really points outside it. The parent path is
  // resolved first, so a link in the temporary path does not get into the comparison of paths.
  std::filesystem::path ws_ = std::filesystem::weakly_canonical(dir_.path()) / "ws";
};

TEST_F(ImageAnalyzeTest, ReportsTheFormatTheContentShowsAndTheSizeFromTheHeader) {
  std::string progressive_jpeg = bytes_of({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00});
  // The height comes before the width here, high byte first: 0x01E0 is 480 and 0x0280 is 640.
  progressive_jpeg += bytes_of({0xFF, 0xC2, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03, 0x00, 0x00});
  // The width and height follow with the low byte first. The height is negative, and the report
  // must give it as 600.
  std::string bottom_up_bmp = "BM" + std::string(16, '\0');
  bottom_up_bmp += bytes_of({0x20, 0x03, 0x00, 0x00, 0xA8, 0xFD, 0xFF, 0xFF});  // 800, -600
  const struct {
    std::string name;
    std::string bytes;
    std::string format;
    // Without a value the format is still reported, but the width must be absent from the report,
    // not zero or null.
    std::optional<std::pair<int, int>> size;
  } cases[] = {
      {"real.jpg", png_header(640, 480), "png", std::pair{640, 480}},  // a PNG named .jpg is a PNG
      {"short.png", png_header(1, 1).substr(0, 20), "png", std::nullopt},
      {"photo.JPG", progressive_jpeg, "jpeg", std::pair{640, 480}},
      {"cut.jpeg", bytes_of({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A}), "jpeg", std::nullopt},
      {"anim.gif", "GIF89a" + bytes_of({0x40, 0x01, 0xC8, 0x00}), "gif", std::pair{320, 200}},
      {"flip.bmp", bottom_up_bmp, "bmp", std::pair{800, 600}},
      {"pic.webp", "RIFF" + std::string(4, '\0') + "WEBPVP8 ", "webp", std::nullopt},
      {"draw.svg", " \n\t<?xml version=\"1.0\"?>\n<svg xmlns=\"x\"/>", "svg", std::nullopt},
  };
  for (const auto& c : cases) {
    put(c.name, c.bytes);
    const auto result = call({{"path", c.name}});
    ASSERT_FALSE(result.is_error) << c.name << ": " << result.content;
    const Json report = Json::parse(result.content);
    EXPECT_EQ(report["path"], c.name);
    EXPECT_EQ(report["format"], c.format) << c.name;
    EXPECT_EQ(report["file_size_bytes"], c.bytes.size());
    if (c.size) {
      EXPECT_EQ(report["width"], c.size->first) << c.name;
      EXPECT_EQ(report["height"], c.size->second) << c.name;
    } else {
      EXPECT_FALSE(report.contains("width")) << c.name;
    }
    // These files are all small, so the preview covers each one whole.
    EXPECT_EQ(report["base64_preview_bytes"], c.bytes.size());
    EXPECT_FALSE(report.contains("prompt"));
  }
}

TEST_F(ImageAnalyzeTest, RefusesWhatItCannotOrMustNotRead) {
  put("tiny.png", "abc");
  // Valid PNG content under a .txt name is refused, so extension and content both have to pass.
  put("notes.txt", png_header(1, 1));
  // The three bytes in front of the tag are not skipped, so the content is not recognised as SVG.
  put("bom.svg", "\xEF\xBB\xBF<svg/>");
  // More than 600 bytes come before the svg tag, too far in for the format check to find it.
  put("late.svg", "<?xml version=\"1.0\"?>" + std::string(600, ' ') + "<svg/>");
  const struct {
    Json input;
    std::string error;
  } cases[] = {
      {Json::object(), "Error: Missing required parameter 'path'"},
      {{{"path", 7}}, "Error: Missing required parameter 'path'"},
      {{{"path", "tiny.png"}}, "Error: Invalid parameter 'path': File 'tiny.png' does not match any recognized image format"},
      {{{"path", "notes.txt"}}, "Error: Invalid parameter 'path': File extension '.txt' is not a supported image format"},
      {{{"path", "bom.svg"}}, "Error: Invalid parameter 'path': File 'bom.svg' does not match any recognized image format"},
      {{{"path", "late.svg"}}, "Error: Invalid parameter 'path': File 'late.svg' does not match any recognized image format"},
  };
  for (const auto& c : cases) {
    const auto result = call(c.input);
    EXPECT_TRUE(result.is_error) << c.input.dump();
    EXPECT_EQ(result.content, c.error) << c.input.dump();
  }
  // Paths that leave the workspace are checked only for failing, not for the wording of the error.
  EXPECT_TRUE(call({{"path", "../outside.png"}}).is_error);
  EXPECT_TRUE(call({{"path", "/etc/hostname.png"}}).is_error);
}

TEST_F(ImageAnalyzeTest, PreviewIsWholeUpToItsLimitAndThenAPrefix) {
  for (const std::size_t size : {kImagePreviewWholeBytes, kImagePreviewWholeBytes + 1}) {
    // The 24 is the length of png_header's result, so the file has exactly the wanted size. The
    // two must change together.
    put("big.png", png_header(2, 2) + std::string(size - 24, 'x'));
    const Json report = Json::parse(call({{"path", "big.png"}, {"prompt", "what is it?"}}).content);
    const bool whole = size == kImagePreviewWholeBytes;
    EXPECT_EQ(report["base64_preview_truncated"], !whole) << size;
    // One byte over the limit does not cut just that byte: the preview drops to the smaller
    // partial size.
    EXPECT_EQ(report["base64_preview_bytes"], whole ? size : kImagePreviewPartialBytes) << size;
    EXPECT_EQ(report["prompt"], "what is it?");
    EXPECT_TRUE(report["note"].is_string());
    // Holds for both sizes, because the one extra byte disappears in rounding to one decimal.
    EXPECT_EQ(report["file_size_human"], "512.0 KB");
  }
  // The size limit holds to the byte (sparse files: nothing is written).
  for (const std::uint64_t size : {kImageAnalyzeMaxBytes, kImageAnalyzeMaxBytes + 1}) {
    put("huge.png", png_header(3, 3));
    // Growing the file leaves the PNG header at its start, so only the size can decide the
    // outcome.
    std::filesystem::resize_file(ws_ / "huge.png", size);
    const auto result = call({{"path", "huge.png"}});
    if (size == kImageAnalyzeMaxBytes) {
      EXPECT_FALSE(result.is_error) << result.content;
    } else {
      EXPECT_EQ(result.content, "Error: Invalid parameter 'path': File 'huge.png' is 52428801 bytes, exceeding the "
                                "52428800 byte limit");
    }
  }
  // An empty prompt is no prompt.
  EXPECT_FALSE(Json::parse(call({{"path", "big.png"}, {"prompt", ""}}).content).contains("note"));
}

TEST(ImageSizeText, UsesOneDecimalAboveBytes) {
  // 1536 / 1024 gives 1.5, and 104858 bytes are just over a tenth of a megabyte, which gives 3.1.
  // Below 1024 there is no decimal.
  const struct {
    std::uint64_t size;
    std::string text;
  } cases[] = {{1023, "1023 B"}, {1536, "1.5 KB"}, {3 * 1024 * 1024 + 104858, "3.1 MB"}};
  for (const auto& c : cases) EXPECT_EQ(human_file_size(c.size), c.text);
}

}  // namespace
}  // namespace corvexa::runtime::tools::workspace
