#include <gtest/gtest.h>

#include <string>

#include "api/stream/stream_dedup.h"

namespace corvexa::api {
namespace {

std::string paragraph(char seed) { return std::string("Paragraph ") + seed + " " + std::string(80, seed) + " end."; }

TEST(StreamDedup, LongRepeatsAreDuplicatesShortOnesNever) {
  StreamDedup dedup;
  const std::string short_text(63, 'x');
  EXPECT_FALSE(dedup.is_duplicate(short_text));
  dedup.record_sent(short_text);
  EXPECT_FALSE(dedup.is_duplicate(short_text));

  const std::string long_text = "first line\nsecond   line " + std::string(70, 'y');
  EXPECT_FALSE(dedup.is_duplicate(long_text));
  dedup.record_sent(long_text);
  EXPECT_TRUE(dedup.is_duplicate(long_text));
  EXPECT_TRUE(dedup.is_duplicate("  first line second line " + std::string(70, 'y') + "\t"));
  EXPECT_FALSE(dedup.is_duplicate("first line changed line " + std::string(70, 'y')));
  EXPECT_FALSE(dedup.is_duplicate(std::string(100, ' ')));
}

TEST(StreamDedup, CountsCharactersAndForgetsBeyondTheWindow) {
  StreamDedup dedup;
  std::string cyrillic;
  for (int i = 0; i < 64; ++i) cyrillic += "ж";
  dedup.record_sent(cyrillic);
  EXPECT_TRUE(dedup.is_duplicate(cyrillic));
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "ж";  // 80 bytes, 40 characters
  dedup.record_sent(forty);
  EXPECT_FALSE(dedup.is_duplicate(forty));

  StreamDedup window;
  window.record_sent(paragraph('a'));
  for (char c = '0'; c < '0' + 49; ++c) window.record_sent(paragraph(c));
  EXPECT_TRUE(window.is_duplicate(paragraph('a')));
  window.record_sent(paragraph('~'));
  EXPECT_FALSE(window.is_duplicate(paragraph('a')));
  EXPECT_EQ(StreamDedup::normalize("  a \n\t b  "), "a b");
}

}  // namespace
}  // namespace corvexa::api
