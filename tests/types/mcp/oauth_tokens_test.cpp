// OAuth token answers and the OAuth template of an MCP catalogue entry.

#include <gtest/gtest.h>

#include <string>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "types/mcp/mcp_catalog_entry.h"
#include "types/mcp/oauth_tokens.h"

namespace corvexa::types {
namespace {

TEST(OAuthTokens, DefaultsNullsAndExtraKeys) {
  auto only = oauth_tokens_from_json(R"({"access_token":"a","id_token":"x"})");
  ASSERT_TRUE(only) << only.error().display();
  // With the access token alone, the type falls back to Bearer, the lifetime to 0 and the scope to
  // empty text; the unknown id_token is skipped.
  EXPECT_EQ(*only, (OAuthTokens{"a", std::nullopt, "Bearer", 0, ""}));
  // A null refresh token reads like an absent one, because that field is optional.
  EXPECT_EQ(oauth_tokens_from_json(R"({"access_token":"a","refresh_token":null})"), *only);
  // A default covers an absent key, not a null one, so null for expires_in or token_type is
  // refused. A repeated key and text after the object fail as well.
  for (const char* bad : {R"({"access_token":"a","expires_in":null})", R"({"refresh_token":"r"})",
                          R"({"access_token":"a","access_token":"b"})", R"({"access_token":"a"} x)",
                          R"({"access_token":"a","token_type":null})"}) {
    EXPECT_FALSE(oauth_tokens_from_json(bad)) << bad;
  }
  const std::string json = serde::to_json(*only);
  EXPECT_EQ(json, R"({"access_token":"a","refresh_token":null,"token_type":"Bearer","expires_in":0,"scope":""})");
  // The span below only points at these bytes, so they are held in a named string that outlives
  // the call.
  const std::string bytes = json;
  EXPECT_EQ(oauth_tokens_from_json(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())),
            *only);
}

TEST(OAuthTemplate, EveryKeyIsRequired) {
  // The extra key x is ignored.
  auto full = serde::from_toml<OAuthTemplate>(
      "provider = \"github\"\nscopes = [\"repo\"]\nauth_url = \"https://a\"\ntoken_url = \"https://t\"\nx = 1\n");
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->scopes, std::vector<std::string>{"repo"});
  // The empty scopes list counts as present, which leaves token_url as the one missing key.
  auto missing = serde::from_toml<OAuthTemplate>("provider = \"github\"\nscopes = []\nauth_url = \"https://a\"\n");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("missing field `token_url`"), std::string::npos);
}

}  // namespace
}  // namespace corvexa::types
