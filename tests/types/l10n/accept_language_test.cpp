/*
 * Checks how an Accept-Language header is reduced to "ru" or "en". Entries are weighed by q, those
 * that decide nothing are skipped, and English is the answer when none decides or the header as a
 * whole is refused.
 */
#include "types/l10n/accept_language.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace corvexa::types::l10n {
namespace {

TEST(AcceptLanguage, TakesTheHighestRankedEntryThatDecides) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ru", "ru"},
      {"ru-RU,ru;q=0.9,en-US;q=0.8,en;q=0.7", "ru"},
      {"en-US,en;q=0.9,ru;q=0.8", "en"},
      {"en;q=0.5, ru;q=0.8", "ru"},
      {"ru;q=0.5, en;q=0.8", "en"},
      {"de, fr;q=0.9, ru;q=0.1", "ru"},       // entries that decide nothing are passed over
      {"en-GB, ru;q=0.5", "ru"},              // only exactly "en" decides English
      {"EN, ru", "en"},
      {"ru;q=0.8, en;q=0.8", "ru"},           // equal q keep header order
      {"en;q=0.8, RU-by;q=0.8", "en"},
      {"ru;q=abc, en;q=0.9", "ru"},           // an unreadable q counts as 1
      {"en;q=2, ru;q=0.9", "en"},
      {"ru ; Q = 0.3 , en ; q=0.2", "ru"},
      {"ru;level=1;q=0.4, en;q=0.5", "en"},
      {"ru;q=0, en;q=0.1", "en"},             // q=0 means not acceptable
      {"ru;q=0.000", "en"},
      {"*", "en"},
      {"", "en"},
      {"ru_RU", "en"},
      {"\tru", "ru"},
      {",,,ru", "ru"},
      {"de", "en"},
  };
  for (const auto& [header, language] : cases) {
    EXPECT_EQ(language_from_accept_language(header), language) << '"' << header << '"';
  }
}

// One unreadable byte rejects the whole header, even when a good "ru" entry stands before it.
TEST(AcceptLanguage, EnglishForAbsentOversizedOrUnreadableHeaders) {
  EXPECT_EQ(language_from_accept_language(std::nullopt), "en");
  EXPECT_EQ(language_from_accept_language("ru\x7f"), "en");
  EXPECT_EQ(language_from_accept_language("ru, \xd1\x80\xd1\x83"), "en");
  EXPECT_EQ(language_from_accept_language("ru\n"), "en");
  std::string oversized = "ru";
  // Padding with spaces changes only the length, so the two checks isolate the limit: one byte
  // over gives English, while exactly kMaxAcceptLanguageBytes is still read.
  oversized.resize(kMaxAcceptLanguageBytes + 1, ' ');
  EXPECT_EQ(language_from_accept_language(oversized), "en");
  oversized.resize(kMaxAcceptLanguageBytes);
  EXPECT_EQ(language_from_accept_language(oversized), "ru");
}

}  // namespace
}  // namespace corvexa::types::l10n
