/*
 * Checks the page that is shown when the desktop program cannot connect. The page's script holds a
 * table pairing failure patterns with reason keys; the helpers here lift that table out of the
 * HTML and replay its lookup in C++, so the tests run against the rows the page really ships. One
 * test asks that each reason has wording in both languages, another provokes real server failures
 * and feeds their texts through the table, and the last checks how a failure is encoded into the
 * page's URL.
 */
#include "desktop/connection_page.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "api/server/daemon_files.h"
#include "api/server/embedded_server.h"
#include "desktop/startup_decision.h"
#include "support/temp_dir.h"

namespace corvexa::desktop {
namespace {

// One row of the page's table of failures: the pattern (a JavaScript
// regular expression, which std::regex's ECMAScript grammar reads alike for
// these) and the reason it is shown as.
struct Reason {
  std::regex pattern;
  std::string key;
};

std::vector<Reason> page_reasons() {
  const std::string page(connection_html());
  // A row looks like [/pattern/, "key"]. The dot does not cross a line break and .* is greedy, so
  // each row has to stay on its own line; two rows on one line would be read as a single pattern.
  const std::regex row(R"re(\[/(.*)/, "([a-z_]+)"\])re");
  std::vector<Reason> out;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), row); it != std::sregex_iterator(); ++it) {
    out.push_back({std::regex((*it)[1].str(), std::regex::ECMAScript), (*it)[2].str()});
  }
  return out;
}

// The reason the page gives `text`, and the value it fills in, as the
// page's script finds them (first match wins).
std::pair<std::string, std::string> reason_of(const std::vector<Reason>& reasons, const std::string& text) {
  for (const Reason& reason : reasons) {
    std::smatch match;
    // A search, not a full match, so a pattern may hit behind a prefix such as kLocalStartFailed.
    // The value is the first capture group; a pattern without a group has match.size() == 1 and
    // yields an empty value.
    if (std::regex_search(text, match, reason.pattern)) return {reason.key, match.size() > 1 ? match[1].str() : ""};
  }
  return {"unknown", ""};
}

TEST(ConnectionPage, EveryReasonIsWordedInBothLanguages) {
  const std::string page(connection_html());
  const std::size_t english = page.find("en: {");
  ASSERT_NE(english, std::string::npos);
  // Everything before "en: {" counts as the Russian side, so the Russian texts have to come first
  // in the page.
  const std::string russian_texts = page.substr(0, english);
  const std::string english_texts = page.substr(english, page.find("};", english) - english);
  auto keys = page_reasons();
  ASSERT_FALSE(keys.empty());
  // The fallback has no row in the table, yet it needs wording too. Its pattern is never run here.
  keys.push_back({std::regex("x"), "unknown"});
  for (const Reason& reason : keys) {
    // The colon ends the key, so a longer key that merely begins with this one cannot stand in for
    // it.
    const std::string entry = "reason_" + reason.key + ":";
    EXPECT_NE(russian_texts.find(entry), std::string::npos) << reason.key;
    EXPECT_NE(english_texts.find(entry), std::string::npos) << reason.key;
  }
}

// The texts the program really produces are the ones the page knows.
TEST(ConnectionPage, TheProgramsFailuresAreShownAsTheirReasons) {
  const auto reasons = page_reasons();
  testing::TempDir dir;
  // Port 0 lets the system pick a free port. The holder keeps it while the second start, in a home
  // of its own, asks for the same one, so the port and not the home is what clashes.
  auto holder = api::start_server(dir / "holder", "127.0.0.1:0");
  ASSERT_TRUE(holder) << holder.error();
  const std::string port = std::to_string((*holder)->port());
  auto taken = api::start_server(dir / "other", "127.0.0.1:" + port);
  ASSERT_FALSE(taken);
  std::filesystem::create_directories(dir / "locked");
  auto lock = api::acquire_daemon_lock(dir / "locked" / "daemon.lock");
  ASSERT_TRUE(lock) << lock.error();
  // The opposite set-up: any free port will do, but the test itself holds this home's lock.
  auto locked = api::start_server(dir / "locked", "127.0.0.1:0");
  ASSERT_FALSE(locked);
  (*holder)->shutdown();

  // The value is what the page puts into its wording: the port or address caught by the pattern,
  // empty for the other reasons.
  struct Case {
    std::string text;
    std::string key;
    std::string value;
  };
  const Case cases[] = {
      {std::string(kLocalStartFailed) + taken.error(), "port_in_use", port},
      {std::string(kLocalStartFailed) + locked.error(), "home_locked", ""},
      {std::string(kLocalStartFailed) + "the kernel did not boot", "start_failed", ""},
      {home_owned_message("http://127.0.0.1:4545"), "home_owned", "http://127.0.0.1:4545"},
      {validate_server_url("ftp://example.org").error(), "bad_scheme", ""},
      {validate_server_url("http://10.0.0.2:4545").error(), "plaintext_remote", ""},
      {validate_server_url("http://me@127.0.0.1:4545").error(), "userinfo", ""},
      {"something nobody foresaw", "unknown", ""},
  };
  for (const Case& c : cases) {
    const auto [key, value] = reason_of(reasons, c.text);
    EXPECT_EQ(key, c.key) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(ConnectionPage, TheFailureThatBringsThePageUpTravelsInItsUrl) {
  EXPECT_EQ(connection_page_url_for("Failed to start server: port 4545 is already in use"),
            "cvconnect://localhost/?error=Failed%20to%20start%20server%3A%20port%204545%20is%20already%20in%20use");
}

}  // namespace
}  // namespace corvexa::desktop
