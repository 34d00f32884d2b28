// The integration installer on a booted kernel: a catalogue template becomes
// a server entry naming its variables, supplied credentials it requires go to
// the vault as given, and the variables no place holds are reported missing;
// the catalogue is read anew for each install, and an unusable vault is
// passed over unless a credential has to be stored.

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/serde/serde.h"
#include "kernel/kernel_fixture.h"
#include "kernel/mcp/integration_installer.h"
#include "kernel/mcp/mcp_subsystem.h"
#include "kernel/vault/shared_vault.h"

namespace corvexa::kernel {
namespace {

constexpr std::string_view kNotes = R"(id = "notes"
name = "Notes"
description = "Notes server"
category = "productivity"
[transport]
type = "http"
url = "https://notes.example/mcp"
[[required_env]]
name = "NOTES_TOKEN"
label = "Notes token"
help = "h"
[[required_env]]
name = "NOTES_SPACE"
label = "Space"
help = "h"
[[required_env]]
name = "NOTES_REGION"
label = "Region"
help = "h"
[[headers]]
name = "Authorization"
value = "Bearer ${NOTES_TOKEN}"
[oauth]
provider = "notes"
auth_url = "https://notes.example/authorize"
token_url = "https://notes.example/token"
scopes = []
)";

class IntegrationInstaller : public testing::KernelTest {
 protected:
  void SetUp() override {
    testing::write_file(home_ / "mcp" / "catalog" / "notes.toml", kNotes);
    // `.env` holds one of the variables, with an empty value.
    testing::write_file(home_ / ".env", "# settings\nNOTES_SPACE=\n");
    KernelTest::SetUp();
  }

  testing::ScopedEnv vault_env_{{"CORVEXA_VAULT_KEY", core::base64_encode(std::string(32, '\x07'))},
                          {"RADUR_OSTREL_VAULT_KEY", std::nullopt},
                          {"NOTES_TOKEN", std::nullopt},
                          {"NOTES_SPACE", std::nullopt},
                          {"NOTES_REGION", "   "}};
};

TEST_F(IntegrationInstaller, StoresRequiredCredentialsAndReportsWhatIsMissing) {
  auto outcome = install_integration(
      *kernel_, "notes", {{"NOTES_TOKEN", " sk-notes "}, {"UNDECLARED", "sk-x"}, {"NOTES_REGION", "  "}});
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(kernel_->vault().get("NOTES_TOKEN"), " sk-notes ");
  EXPECT_EQ(kernel_->vault().get("UNDECLARED"), std::nullopt);
  EXPECT_EQ(kernel_->vault().get("NOTES_REGION"), std::nullopt);
  // A blank environment value holds nothing; an empty `.env` value counts.
  EXPECT_EQ(outcome->missing_credentials, std::vector<std::string>{"NOTES_REGION"});
  EXPECT_EQ(outcome->status, IntegrationStatus::NeedsCredentials);
  EXPECT_EQ(outcome->message, "Notes installed but needs credentials: Region (NOTES_REGION)");
  EXPECT_EQ(core::serde::to_json(outcome->server),
            R"({"name":"notes","template_id":"notes","transport":{"type":"http","url":"https://notes.example/mcp"},)"
            R"("timeout_secs":30,"env":["NOTES_TOKEN","NOTES_SPACE","NOTES_REGION"],)"
            R"("headers":["Authorization: Bearer ${NOTES_TOKEN}"],"oauth":{"auth_url":"https://notes.example/authorize",)"
            R"("token_url":"https://notes.example/token","client_id":null,"client_secret_env":null,"scopes":[],)"
            R"("user_scopes":[]},"taint_scanning":true})");
}

TEST_F(IntegrationInstaller, ReadsTheCatalogueAnewAndRefusesUnknownIds) {
  auto unknown = install_integration(*kernel_, "plain", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "MCP catalog entry not found: plain");
  testing::write_file(home_ / "mcp" / "catalog" / "plain.toml",
                      "id = \"plain\"\nname = \"Plain\"\ndescription = \"d\"\ncategory = \"devtools\"\n"
                      "[transport]\ntype = \"stdio\"\ncommand = \"plain-mcp\"\nargs = [\"--quiet\"]\n");
  // Credentials of a template that requires none are all ignored.
  auto outcome = install_integration(*kernel_, "plain", {{"ANY", "value"}});
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->status, IntegrationStatus::Ready);
  EXPECT_EQ(outcome->message, "Plain added. MCP tools will be available as mcp_plain_*.");
  EXPECT_FALSE(outcome->server.oauth);
  EXPECT_EQ(kernel_->vault().get("ANY"), std::nullopt);
  EXPECT_NE(kernel_->mcp().catalog()->get("plain"), nullptr);
}

TEST_F(IntegrationInstaller, AVaultThatCannotBeOpenedIsNeededOnlyToStore) {
  // A vault file that no key opens (the boot itself refuses one, so it
  // appears while the daemon runs).
  testing::write_file(home_ / "vault.enc", "not a vault");
  auto stored = install_integration(*kernel_, "notes", {{"NOTES_TOKEN", "sk"}});
  ASSERT_FALSE(stored);
  EXPECT_EQ(to_integration_error(stored.error()).display(), "Vault error: No vault configured");
  auto bare = install_integration(*kernel_, "notes", {});
  ASSERT_TRUE(bare) << bare.error().display();
  EXPECT_EQ(bare->missing_credentials, (std::vector<std::string>{"NOTES_TOKEN", "NOTES_REGION"}));
}

TEST(IntegrationErrors, KeepTheirKindOrCarryTheWholeText) {
  using E = ExtensionError;
  struct Case {
    E error;
    std::string display;
  };
  const Case cases[] = {
      {E(E::Kind::CatalogEntryNotFound, "x"), "MCP catalog entry not found: x"},
      {E(E::Kind::AlreadyConfigured, "x"), "MCP server already configured: x"},
      {E::vault("No vault configured"), "Vault error: No vault configured"},
      {E::key_mismatch("bad"), "Vault error: Vault key mismatch: bad"},
      {E::vault_locked(), "Vault error: Vault locked \u2014 unlock with vault key or CORVEXA_VAULT_KEY env var"},
      {E(E::Kind::Io, "disk"), "Install failed: IO error: disk"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_integration_error(c.error).display(), c.display);
}

}  // namespace
}  // namespace corvexa::kernel
