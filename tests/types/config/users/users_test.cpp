// Reading a `[[users]]` row, its written forms, and the glyph check.

#include "types/config/users/users.h"

#include <gtest/gtest.h>

#include <string>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"

namespace corvexa::types {
namespace {

std::string json_error(std::string_view text) {
  auto read = core::serde::from_json<UserConfig>(text);
  return read ? "ok" : read.error().display();
}

TEST(UserConfigRead, DefaultsAndRefusalsFollowTheRowsKeys) {
  auto only_name = core::serde::from_json<UserConfig>(R"({"name":"ann","Name":5,"extra":{"x":1}})");
  ASSERT_TRUE(only_name) << only_name.error().display();
  EXPECT_EQ(only_name->role, "user");
  EXPECT_TRUE(only_name->channel_bindings.empty());
  EXPECT_FALSE(only_name->api_key_hash || only_name->emoji || only_name->budget || only_name->tool_policy);

  struct Case {
    std::string_view json;
    std::string_view error;  // "ok" when the row reads
  };
  const Case cases[] = {
      {R"({"role":"admin"})", "missing field `name`"},
      {R"({"Name":"ann"})", "missing field `name`"},
      {R"({"name":"ann","role":"superuser"})", "ok"},
      {R"({"name":"ann","role":""})", "ok"},
      {R"({"name":"ann","emoji":null,"api_key_hash":null})", "ok"},
      {R"(["ann"])", "ok"},
      {R"({"name":"ann","channel_bindings":{"telegram":"123456"}})", "ok"},
  };
  // The JSON reader adds where it stopped; the text before it is fixed.
  for (const Case& c : cases) EXPECT_TRUE(json_error(c.json).starts_with(c.error)) << c.json << ": " << json_error(c.json);
  // Refusals name no exact wording beyond the reader's own; they fail.
  for (std::string_view bad : {R"({"name":"ann","channel_bindings":{"telegram":123456}})",
                               R"({"name":"ann","role":null})", R"({"name":"ann","channel_bindings":null})",
                               R"({"name":"ann","role":5})", R"("ann")", R"([])"}) {
    EXPECT_NE(json_error(bad), "ok") << bad;
  }
}

TEST(UserConfigWrite, KeysFollowTheirClassesInDeclarationOrder) {
  UserConfig user;
  user.name = "ann";
  EXPECT_EQ(core::serde::to_json_value(user).dump(), R"({"name":"ann","role":"user","channel_bindings":{},"api_key_hash":null})");
  user.api_key_hash = "$argon2id$v=19$m=1,t=1,p=1$c2FsdA$aGFzaA";
  user.emoji = "A";
  const std::string json = core::serde::to_json_value(user).dump();
  EXPECT_NE(json.find(R"("api_key_hash":"$argon2id)"), std::string::npos) << json;
  EXPECT_TRUE(json.ends_with(R"("emoji":"A"})")) << json;
  auto back = core::serde::from_json<UserConfig>(json);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, user);

  GroupConfig group;
  group.name = "ops";
  EXPECT_EQ(core::serde::to_json_value(group).dump(), R"({"name":"ops"})");
}

TEST(ValidateEmoji, BoundsTheLengthAndRefusesInvisibleCharacters) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> stored;  // when accepted
    std::string error;                  // when refused
  };
  const std::string control = "emoji must not contain control or invisible/bidi formatting characters";
  const Case cases[] = {
      {std::nullopt, std::nullopt, {}},
      {"", std::nullopt, {}},
      {"   ", std::nullopt, {}},
      {" \U0001F98A ", "\U0001F98A", {}},
      {"\n\U0001F98A\n", "\U0001F98A", {}},
      {std::string(32, 'x'), std::string(32, 'x'), {}},
      {std::string(33, 'x'), std::nullopt, "emoji must be at most 32 characters; this one is 33"},
      // Joined family: five scalar values, all allowed.
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F468\u200D\U0001F469\u200D\U0001F467", {}},
      {"a\u00A0b", "a\u00A0b", {}},
      {"a\u200Cb", std::nullopt, control},
      {"a\uFEFFb", std::nullopt, control},
      {"a\u202Eb", std::nullopt, control},
      {"a\nb", std::nullopt, control},
      {"\U0001F3F4\U000E0067\U000E0062\U000E007F", std::nullopt, control},
      // The length test comes first.
      {std::string(40, 'x') + "\x01", std::nullopt, "emoji must be at most 32 characters; this one is 41"},
  };
  for (const Case& c : cases) {
    const auto result = validate_emoji(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, c.stored);
    } else {
      ASSERT_FALSE(result) << c.in.value_or("<none>");
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace corvexa::types
