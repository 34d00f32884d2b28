/*
 * Runs preprocess_image_files on requests with ImageFile blocks and checks which blocks remain. A
 * regular file beneath one of the request's roots becomes an Image block with base64 data; a
 * refused or missing one vanishes from the message and leaves a warning in the log. The first test
 * calls the function directly, the second through a helper that also counts those warnings. The
 * helper starts the process-wide log in a directory of its own, runs the call, shuts the log down
 * and only then reads the file, and that order has to stay.
 */
#include "llm/openai/media_preprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/fs.h"
#include "core/log.h"
#include "support/temp_dir.h"

namespace corvexa::llm::openai {
namespace {

using types::ContentBlock;

TEST(PreprocessImageFiles, InlinesReadableFilesAndDropsMissingOnes) {
  testing::TempDir dir;
  const auto pdf = dir / "doc.pdf";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is read below.
  std::ofstream(pdf, std::ios::binary) << "hello";
  CompletionRequest request;
  request.image_roots = {dir.path()};
  request.messages = std::vector<types::Message>{types::Message::user_with_blocks(
      {ContentBlock::ImageFile{"application/pdf", pdf.string()}, ContentBlock::ImageFile{"image/png", (dir / "gone.png").string()},
       ContentBlock::Text{"after", std::nullopt}})};
  const auto original = request.messages;
  preprocess_image_files(request);
  // The media type is carried over untouched, so a PDF is inlined as well. "aGVsbG8=" is the
  // base64 of "hello", and the text block moves up into the gap left by the missing file.
  EXPECT_EQ(*request.messages[0].content.blocks(),
            (std::vector<ContentBlock>{ContentBlock::Image{"application/pdf", "aGVsbG8="},
                                       ContentBlock::Text{"after", std::nullopt}}));
  EXPECT_EQ(original[0].content.blocks()->size(), 3u);  // other holders keep the unprocessed list
}

// Runs preprocess_image_files on one message of image-file blocks naming
// `paths`, and answers the blocks left and the warnings logged.
struct Outcome {
  std::vector<ContentBlock> blocks;
  std::size_t warnings = 0;
};

Outcome preprocess(const std::vector<std::filesystem::path>& roots, const std::vector<std::string>& paths,
                   std::stop_token stop = {}) {
  // A new directory for each call means the count covers the warnings of this call alone.
  testing::TempDir logs;
  EXPECT_TRUE(core::log::init(logs.path(), core::log::Level::Info).has_value());
  std::vector<ContentBlock> blocks;
  for (const auto& path : paths) blocks.push_back(ContentBlock::ImageFile{"image/png", path});
  CompletionRequest request;
  request.image_roots = roots;
  request.stop = stop;
  request.messages = std::vector<types::Message>{types::Message::user_with_blocks(std::move(blocks))};
  preprocess_image_files(request);
  core::log::shutdown();
  // An unreadable log becomes an empty string and so counts as zero warnings.
  const std::string text = core::read_file(logs / core::log::kDefaultLogFile).value_or("");
  Outcome outcome{*request.messages[0].content.blocks(), 0};
  for (auto at = text.find("ImageFile missing, skipping"); at != std::string::npos;
       at = text.find("ImageFile missing, skipping", at + 1)) {
    ++outcome.warnings;
  }
  return outcome;
}

TEST(PreprocessImageFiles, ReadsOnlyRegularFilesBeneathTheRequestRoots) {
  testing::TempDir dir;
  const auto uploads = dir / "uploads";
  const auto workspace = dir / "workspace";
  std::filesystem::create_directories(uploads / "folder");
  std::filesystem::create_directories(workspace);
  std::filesystem::create_directories(dir / "home");
  std::ofstream(uploads / "a.png", std::ios::binary) << "A";
  std::ofstream(workspace / "b.png", std::ios::binary) << "B";
  std::ofstream(dir / "home" / "config.toml") << "api_key = 'secret'";
  // The link lies beneath a root but its target does not, so a check of the path's text alone
  // would let it through.
  std::filesystem::create_symlink(dir / "home" / "config.toml", uploads / "link.png");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here: a
  // reader that opens it in the plain way would hang the test.
  ASSERT_EQ(::mkfifo((uploads / "fifo.png").c_str(), 0600), 0);
  {
    core::UniqueFd big(::open((uploads / "big.png").c_str(), O_WRONLY | O_CREAT, 0600));
    // The shift is done in off_t because 5 << 30 overflows an int; half of 5 GiB is 2.5 GiB.
    ASSERT_EQ(::ftruncate(big.get(), (off_t{5} << 30) / 2), 0);  // 2.5 GiB, sparse
    core::UniqueFd over(::open((uploads / "over.png").c_str(), O_WRONLY | O_CREAT, 0600));
    // One byte above the limit, to pin the boundary itself.
    ASSERT_EQ(::ftruncate(over.get(), static_cast<off_t>(kMaxImageFileBytes + 1)), 0);
  }

  // The same config file is named directly, through ".." from inside a root and through the link,
  // and must be refused each way.
  const std::vector<std::string> refused = {
      "/etc/passwd",
      (dir / "home" / "config.toml").string(),
      (uploads / ".." / "home" / "config.toml").string(),
      (uploads / "link.png").string(),
      (uploads / "folder").string(),
      (uploads / "fifo.png").string(),
      "/dev/zero",
      (uploads / "big.png").string(),
      (uploads / "over.png").string(),
  };
  // The refused paths come first, so the two good files also show that a refusal does not end the
  // loop.
  std::vector<std::string> paths = refused;
  paths.push_back((uploads / "a.png").string());
  paths.push_back((workspace / "b.png").string());
  const auto outcome = preprocess({uploads, workspace}, paths);
  // "QQ==" and "Qg==" are the base64 of "A" and "B", one file from each root.
  EXPECT_EQ(outcome.blocks, (std::vector<ContentBlock>{ContentBlock::Image{"image/png", "QQ=="},
                                                       ContentBlock::Image{"image/png", "Qg=="}}));
  EXPECT_EQ(outcome.warnings, refused.size());

  // Without roots nothing is read; a device is refused even beneath a root.
  EXPECT_TRUE(preprocess({}, {(uploads / "a.png").string()}).blocks.empty());
  EXPECT_TRUE(preprocess({"/dev"}, {"/dev/zero"}).blocks.empty());

  // A stopped request reads nothing more.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_TRUE(preprocess({uploads}, {(uploads / "a.png").string()}, stop.get_token()).blocks.empty());
}

}  // namespace
}  // namespace corvexa::llm::openai
