// Models chosen in the settings of the four coding-agent tools: which source
// wins for each tool, which values count, where the Claude profile folder
// comes from, and when a model becomes a synthesized row.

#include "api/routes/providers/cli_configured_models.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::api::routes::providers {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Joining provider and model into one string lets a single comparison check the order, the source
// tool and the trimmed text together.
std::vector<std::string> ids(const std::vector<CliConfiguredModel>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.provider + "/" + m.model);
  return out;
}

class CliConfiguredModels : public ::testing::Test {
 protected:
  // Must stay declared before env_, whose initializer reads home_.path(): members are built in
  // declaration order.
  TempDir home_;
  ScopedEnv env_{{"HOME", home_.path().string()}, {"CODEX_HOME", std::nullopt},   {"CLAUDE_CONFIG_DIR", std::nullopt},
                 {"ANTHROPIC_MODEL", std::nullopt},  {"GEMINI_MODEL", std::nullopt}};
};

TEST_F(CliConfiguredModels, EachToolsFirstNonBlankSourceWinsInToolOrder) {
  EXPECT_TRUE(read_cli_configured_models(std::nullopt).empty());
  // The padded value comes back as gpt-5-codex, and the model under [profiles.x] must not displace
  // the top-level key.
  write_file(home_.path() / ".codex" / "config.toml", "model = \" gpt-5-codex \"\n[profiles.x]\nmodel = \"no\"\n");
  // A blank "model" does not stop the search: it falls through to env.ANTHROPIC_MODEL in the same
  // file, giving opus-4.
  write_file(home_.path() / ".claude" / "settings.json", R"({"model":"  ","env":{"ANTHROPIC_MODEL":"opus-4"}})");
  write_file(home_.path() / ".gemini" / "settings.json", R"({"model":{"name":"gemini-2.5-pro"}})");
  write_file(home_.path() / ".qwen" / "settings.json", R"({"model":{"name":"qwen3-coder"}})");
  EXPECT_EQ(ids(read_cli_configured_models(std::nullopt)),
            (std::vector<std::string>{"codex-cli/gpt-5-codex", "claude-code/opus-4", "gemini-cli/gemini-2.5-pro",
                                      "qwen-code/qwen3-coder"}));
  {
    // Overrides the fixture's environment for this block only. The padded " flash " is trimmed and
    // beats the settings file; indexes 1 and 2 hold because all four tools yield a model.
    ScopedEnv blanks{{"ANTHROPIC_MODEL", "   "}, {"GEMINI_MODEL", " flash "}};
    EXPECT_EQ(ids(read_cli_configured_models(std::nullopt))[1], "claude-code/opus-4") << "a blank variable is absent";
    EXPECT_EQ(ids(read_cli_configured_models(std::nullopt))[2], "gemini-cli/flash");
  }
  TempDir profile;
  write_file(profile.path() / "settings.json", R"({"model":"sonnet-4"})");
  // A profile folder passed by the caller takes the place of ~/.claude, which still says opus-4.
  EXPECT_EQ(ids(read_cli_configured_models(profile.path()))[1], "claude-code/sonnet-4");
  {
    // The folder is never created, so Codex yields nothing although ~/.codex/config.toml still
    // exists, and Claude moves to the front.
    ScopedEnv codex{{"CODEX_HOME", (home_.path() / "elsewhere").string()}};
    EXPECT_EQ(read_cli_configured_models(std::nullopt).front().provider, "claude-code") << "CODEX_HOME alone is read";
  }
  // Only an object with a non-blank name counts; a plain string, a blank name and broken JSON give
  // nullopt instead of an error.
  EXPECT_EQ(parse_gemini_style_settings_model(R"({"model":"plain-string"})"), std::nullopt);
  EXPECT_EQ(parse_gemini_style_settings_model(R"({"model":{"name":"  "}})"), std::nullopt);
  EXPECT_EQ(parse_gemini_style_settings_model("not json"), std::nullopt);
}

TEST_F(CliConfiguredModels, ClaudeProfileFolderComesFromAClaudeDefaultOnly) {
  // Set so that the nullopt results below also show that this variable is not used as a fallback
  // here.
  ScopedEnv config_dir{{"CLAUDE_CONFIG_DIR", "/elsewhere"}};
  types::DefaultModelConfig config;
  // Only the first folder is used, and its "~/" is resolved against HOME.
  config.cli_profile_dirs = {"~/work-profile", "/second"};
  for (const char* provider : {"claude-code", "claude_code"}) {
    config.provider = provider;
    EXPECT_EQ(claude_code_profile_config_dir(config), home_.path() / "work-profile") << provider;
  }
  // The folders are still set here, so the provider name alone causes the nullopt.
  config.provider = "claude";
  EXPECT_EQ(claude_code_profile_config_dir(config), std::nullopt);
  config.provider = "claude-code";
  config.cli_profile_dirs = {"/abs/profile"};
  EXPECT_EQ(claude_code_profile_config_dir(config), std::filesystem::path("/abs/profile"));
  config.cli_profile_dirs.clear();
  EXPECT_EQ(claude_code_profile_config_dir(config), std::nullopt);
}

TEST_F(CliConfiguredModels, ARowIsSynthesizedOnlyForAnUnknownModelThatMayBeListed) {
  const CliConfiguredModel model{"codex-cli", "Codex CLI", "gpt-5-codex"};
  EXPECT_FALSE(synthesized_cli_model_row(model, true, true, false).has_value());
  EXPECT_FALSE(synthesized_cli_model_row(model, false, false, true).has_value());
  const auto row = synthesized_cli_model_row(model, false, false, false);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ((*row)["id"], "codex-cli/gpt-5-codex");
  EXPECT_EQ((*row)["display_name"], "gpt-5-codex (Codex CLI)");
  EXPECT_EQ((*row)["available"], false);
  EXPECT_EQ((*row)["source"], "cli_config");
  // The exact count catches a field added or dropped by accident; currency is left out rather than
  // sent as null.
  EXPECT_EQ(row->size(), 22u);
  EXPECT_FALSE(row->contains("currency"));
}

}  // namespace
}  // namespace corvexa::api::routes::providers
