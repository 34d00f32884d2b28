// The redaction every trajectory text passes: credentials, tokens and blobs
// become markers, the workspace root a placeholder, and tool inputs are
// walked with a depth limit.

#include <gtest/gtest.h>

#include <string>

#include "kernel/trajectory/trajectory_redaction.h"

namespace corvexa::kernel {
namespace {

struct RedactionCase {
  std::string name;
  std::string root;  // empty: no workspace root
  std::string input;
  std::string expected;
};

class RedactText : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(RedactText, GivesTheRedactedText) {
  const auto& c = GetParam();
  RedactionPolicy policy;
  if (!c.root.empty()) policy.workspace_root = c.root;
  EXPECT_EQ(redact_text(policy, c.input), c.expected);
}

const std::string kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactText,
    ::testing::Values(
        RedactionCase{"BearerOfSixteen", "", "Authorization: Bearer abcdefghijklmnop",
                      "Authorization: <REDACTED:CREDENTIAL>"},
        RedactionCase{"BearerOfFifteenKept", "", "Authorization: Bearer abcdefghijklmno",
                      "Authorization: Bearer abcdefghijklmno"},
        RedactionCase{"ApiKeyAnyCase", "", "set API_KEY: 0123456789abcdefXYZ now", "set <REDACTED:CREDENTIAL> now"},
        RedactionCase{"ApiDashKey", "", "api-key=0123456789abcdefXYZ", "<REDACTED:CREDENTIAL>"},
        RedactionCase{"JwtBeforeKeyWord", "", "token " + kJwt + " end", "token <REDACTED:JWT> end"},
        RedactionCase{"JwtAfterBearer", "", "Bearer " + kJwt, "Bearer <REDACTED:JWT>"},
        RedactionCase{"JwtAlone", "", "see " + kJwt, "see <REDACTED:JWT>"},
        RedactionCase{"CommitIdKept", "", "commit 0123456789abcdef0123456789abcdef01234567",
                      "commit 0123456789abcdef0123456789abcdef01234567"},
        RedactionCase{"DigestKept", "", std::string(64, 'a'), std::string(64, 'a')},
        RedactionCase{"BlobWithPadding", "", "data " + std::string(20, 'Q') + std::string(20, 'z') + "== tail",
                      "data <REDACTED:BLOB> tail"},
        RedactionCase{"PathBelowRoot", "/home/u/proj/", "open /home/u/proj/src/a.txt", "open <WORKSPACE>/src/a.txt"},
        RedactionCase{"LongerNameKept", "/home/u/proj", "open /home/u/project", "open /home/u/project"},
        RedactionCase{"InsidePathKept", "/home/u/proj", "x/home/u/proj", "x/home/u/proj"},
        RedactionCase{"WindowsRootBothForms", "C:\\Users\\u\\proj", "a C:/Users/u/proj/x b C:\\Users\\u\\proj\\y",
                      "a <WORKSPACE>/x b <WORKSPACE>\\y"},
        RedactionCase{"SlashRoot", "/", "cat /etc/passwd https://example.org/a",
                      "cat <WORKSPACE>/etc/passwd https://example.org/a"},
        RedactionCase{"NothingMatches", "/srv/w", "plain words", "plain words"}),
    [](const auto& info) { return info.param.name; });

TEST(RedactText, AnEmptyRootReplacesNothingAndCredentialsCanBeLeftOn) {
  RedactionPolicy policy;
  policy.workspace_root = std::filesystem::path();
  policy.redact_credentials = false;
  EXPECT_EQ(redact_text(policy, "/a token=abcdefghijklmnopqrst"), "/a token=abcdefghijklmnopqrst");
}

TEST(TrimWorkspaceRoot, DropsTrailingSeparatorsButNeverTheWholeRoot) {
  EXPECT_EQ(trim_workspace_root("/home/u/proj//"), "/home/u/proj");
  EXPECT_EQ(trim_workspace_root("C:\\w\\"), "C:\\w");
  EXPECT_EQ(trim_workspace_root("/"), "/");
}

TEST(RedactJson, RedactsStringValuesNotKeysAndCutsDeepNesting) {
  const RedactionPolicy policy;
  Json input = Json::object();
  input["api_key"] = "token=abcdefghijklmnopqrstu";
  input["n"] = 3;
  input["list"] = Json::array({"secret: abcdefghijklmnopqrstu", true, nullptr});
  const Json out = redact_json(policy, input);
  EXPECT_EQ(out["api_key"], "<REDACTED:CREDENTIAL>");
  EXPECT_EQ(out["n"], 3);
  EXPECT_EQ(out["list"], Json::array({"<REDACTED:CREDENTIAL>", true, nullptr}));
  EXPECT_EQ(out.begin().key(), "api_key");

  // 200 levels: the container at depth 128 is the first replaced.
  Json deep = "leaf";
  for (int i = 0; i < 200; ++i) deep = Json::array({std::move(deep)});
  const Json cut = redact_json(policy, deep);
  const Json* at = &cut;
  for (std::size_t depth = 0; depth < 128; ++depth) {
    ASSERT_TRUE(at->is_array()) << "depth " << depth;
    at = &(*at)[0];
  }
  EXPECT_EQ(*at, "<REDACTED:TOO_DEEP>");
}

}  // namespace
}  // namespace corvexa::kernel
