#include "llm/openai/media_preprocess.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace corvexa::llm::openai {
namespace {

using types::ContentBlock;

TEST(PreprocessImageFiles, InlinesReadableFilesAndDropsMissingOnes) {
  testing::TempDir dir;
  const auto pdf = dir / "doc.pdf";
  std::ofstream(pdf, std::ios::binary) << "hello";
  CompletionRequest request;
  request.messages = std::vector<types::Message>{types::Message::user_with_blocks(
      {ContentBlock::ImageFile{"application/pdf", pdf.string()}, ContentBlock::ImageFile{"image/png", (dir / "gone.png").string()},
       ContentBlock::Text{"after", std::nullopt}})};
  const auto original = request.messages;
  preprocess_image_files(request);
  EXPECT_EQ(*request.messages[0].content.blocks(),
            (std::vector<ContentBlock>{ContentBlock::Image{"application/pdf", "aGVsbG8="},
                                       ContentBlock::Text{"after", std::nullopt}}));
  EXPECT_EQ(original[0].content.blocks()->size(), 3u);  // other holders keep the unprocessed list
}

}  // namespace
}  // namespace corvexa::llm::openai
