/*
 * Tests the preparation of a home directory: seeding a fresh one with its configuration, secrets
 * and gateway file, and migrating the config.toml of an older one. The small helpers read files
 * back, parse them and look up values by path, so checks rest on parsed TOML where layout does not
 * matter and on raw bytes where it does. Both operations must be repeatable without changing
 * anything the second time. Seeding also puts the state secret into the process environment, which
 * is shared by the tests and therefore cleaned up after each one.
 */
#include "desktop/home_seed.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/env.h"
#include "core/fs.h"
#include "core/toml/to_value.h"
#include "desktop/home_migration.h"
#include "support/temp_dir.h"

namespace corvexa::desktop {
namespace {

namespace fs = std::filesystem;
using core::serde::Value;

// A missing file reads as empty text, so a check that needs the file to exist has to look for
// content or test for it separately.
std::string read(const fs::path& path) { return core::read_file(path).value_or(""); }

// Binary mode keeps line ends as given, which the "\r\n" case depends on. The stream closes on
// return, so the code under test sees the whole text.
void write(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

unsigned mode_of(const fs::path& path) {
  // Zeroed first, so a failed stat gives mode 0, which cannot pass for 0600.
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Drops the file type bits: a regular file's 0100600 becomes 0600.
  return st.st_mode & 0777;
}

// The value at a dotted path of the parsed text; null when absent.
Value at(const std::string& text, std::initializer_list<std::string_view> path) {
  auto root = core::toml::parse_to_value(text);
  // Text that does not parse also ends up as null, the same answer as for an absent key.
  if (!root) return Value::null();
  const Value* value = &*root;
  // Steps through tables only. An array on the way gives null, so callers fetch a provider list
  // whole and index it themselves.
  for (auto key : path) {
    if (!value->is_map()) return Value::null();
    value = core::serde::find(value->as_map(), key);
    if (value == nullptr) return Value::null();
  }
  // Returned by value, because the pointer leads into the local parse result.
  return *value;
}

// Absent and non-string values both become an empty string, so comparing with a non-empty text
// also proves that the key is there.
std::string text_at(const std::string& text, std::initializer_list<std::string_view> path) {
  const Value value = at(text, path);
  return value.is_string() ? value.as_string() : std::string();
}

std::string state_secret_of(const std::string& secrets) {
  const std::string key = std::string(kStateSecretKey) + "=";
  const auto pos = secrets.find(key);
  if (pos == std::string::npos) return {};
  // Takes the text between the '=' and the line end. For a key "K=" in "K=abc\n" the newline is at
  // 5, so the count is 5 - 0 - 2 = 3. Without a newline the count becomes huge and substr stops at
  // the end of the text.
  return secrets.substr(pos + key.size(), secrets.find('\n', pos) - pos - key.size());
}

// Gives each test its own temporary home and removes the environment variables that the tests set
// directly or through seeding.
class HomeSeedTest : public ::testing::Test {
 protected:
  // Runs even when a fatal assertion has ended the test early, so a leftover secret or issuer
  // cannot leak into the next one.
  ~HomeSeedTest() override {
    core::env_forget(kStateSecretKey);
    core::env_forget("OSTREL_ISSUER_URL");
  }
  testing::TempDir home_;
};

TEST_F(HomeSeedTest, AFreshHomeGetsTheBoxedConfigAStateSecretAndTheGatewayFile) {
  ASSERT_TRUE(seed_official_home(home_.path()));
  const std::string config = read(home_ / "config.toml");
  EXPECT_TRUE(config.starts_with("# Radur Ostrel — boxed first-run config\n"));
  EXPECT_TRUE(config.ends_with("required = [\"url\"] }\n"));
  EXPECT_EQ(mode_of(home_ / "config.toml"), 0600u);
  EXPECT_EQ(mode_of(home_ / "secrets.env"), 0600u);
  EXPECT_TRUE(fs::exists(home_ / "providers" / "ostrel.toml"));

  const std::string password = text_at(config, {"dashboard_pass"});
  EXPECT_EQ(password.size(), kDashboardPasswordLength);
  // npos means that no character lies outside the alphabet.
  EXPECT_EQ(password.find_first_not_of(kPasswordAlphabet), std::string::npos) << password;
  const std::string api_key = text_at(config, {"api_key"});
  EXPECT_EQ(api_key.size(), 44u);
  EXPECT_TRUE(api_key.ends_with("="));
  EXPECT_EQ(text_at(config, {"default_model", "provider"}), "ostrel");
  EXPECT_EQ(text_at(config, {"skills", "promotion", "api_base_url"}), std::string(kOstrelGitUrl) + "/api/v1");
  EXPECT_EQ(text_at(config, {"media", "custom_stt", "base_url"}), std::string(kOstrelGatewayUrl) + "/audio/transcriptions");
  const Value providers = at(config, {"external_auth", "providers"});
  // These two checks are fatal because the line below takes the array and its first element
  // without looking.
  ASSERT_TRUE(providers.is_array());
  ASSERT_EQ(providers.as_array().size(), 1u);
  EXPECT_EQ(core::serde::find(providers.as_array()[0].as_map(), "issuer_url")->as_string(), kOfficialIssuerUrl);

  const std::string secrets = read(home_ / "secrets.env");
  EXPECT_TRUE(secrets.starts_with("# OIDC state HMAC — do not share\nCORVEXA_STATE_SECRET="));
  const std::string secret = state_secret_of(secrets);
  EXPECT_EQ(secret.size(), 44u);
  // The two keys must be drawn separately; reusing one value for both would fail here.
  EXPECT_NE(secret, api_key);
  // The running process gets the same secret that was written to disk, without having to load the
  // file again.
  EXPECT_EQ(core::env_get(kStateSecretKey), secret);

  // A second run changes nothing: the first-run file is already migrated.
  const std::string provider_file = read(home_ / "providers" / "ostrel.toml");
  ASSERT_TRUE(seed_official_home(home_.path()));
  // Comparing whole files shows that the password, API key and secret are not drawn anew, which
  // would replace credentials already in use.
  EXPECT_EQ(read(home_ / "config.toml"), config);
  EXPECT_EQ(read(home_ / "secrets.env"), secrets);
  EXPECT_EQ(read(home_ / "providers" / "ostrel.toml"), provider_file);
}

TEST_F(HomeSeedTest, TheIssuerComesTrimmedFromTheEnvironmentUnlessBlank) {
  core::env_set("OSTREL_ISSUER_URL", "  https://id.example.test  ");
  // Builds the configuration afresh on every call, so each check sees the environment as it is at
  // that moment.
  auto issuer = [] {
    const Value providers = at(boxed_config_toml(), {"external_auth", "providers"});
    return core::serde::find(providers.as_array()[0].as_map(), "issuer_url")->as_string();
  };
  EXPECT_EQ(issuer(), "https://id.example.test");
  core::env_set("OSTREL_ISSUER_URL", "   ");
  // Three spaces trim down to nothing, which counts as unset and brings back the official address.
  EXPECT_EQ(issuer(), kOfficialIssuerUrl);
}

TEST_F(HomeSeedTest, TheStateSecretLineIsAppendedOnlyWhenMissing) {
  struct Case {
    std::string before;
    bool appended;
    std::string kept_prefix;  // what the new text begins with
  };
  // A line counts as present when the name, after optional leading spaces, is directly followed by
  // '='. An empty value is enough to keep it, while a space before the '=' makes it a different
  // line and a new one is added. "A=1" without a line end must get one first, or the added comment
  // would join that line.
  const std::vector<Case> cases = {
      {"", true, "# OIDC state HMAC"},
      {"A=1", true, "A=1\n# OIDC state HMAC"},
      {"A=1\n", true, "A=1\n# OIDC state HMAC"},
      {"  CORVEXA_STATE_SECRET=kept\n", false, "  CORVEXA_STATE_SECRET=kept\n"},
      {"CORVEXA_STATE_SECRET=\r\n", false, "CORVEXA_STATE_SECRET=\r\n"},
      {"CORVEXA_STATE_SECRET =spaced\n", true, "CORVEXA_STATE_SECRET =spaced\n# OIDC state HMAC"},
  };
  for (const auto& c : cases) {
    const fs::path file = home_ / "secrets.env";
    // The cases share one home, so each starts by clearing the previous file; the empty case then
    // runs with no file at all.
    fs::remove(file);
    if (!c.before.empty()) write(file, c.before);
    // An earlier case may have set the variable, which would make the last check of a case that
    // appends nothing fail.
    core::env_forget(kStateSecretKey);
    ensure_state_secret(home_.path());
    const std::string after = read(file);
    EXPECT_TRUE(after.starts_with(c.kept_prefix)) << c.before << " -> " << after;
    EXPECT_EQ(after != c.before, c.appended) << c.before;
    // The variable is set together with an appended line. A line that was already there is left
    // alone and not exported by this call.
    EXPECT_EQ(core::env_get(kStateSecretKey).has_value(), c.appended) << c.before;
  }
}

TEST_F(HomeSeedTest, AConfigThatIsNotTomlEndsTheSeedingUntouched) {
  // A key without a value is invalid TOML.
  write(home_ / "config.toml", "api_listen = \n");
  const auto seeded = seed_official_home(home_.path());
  ASSERT_FALSE(seeded);
  EXPECT_NE(seeded.error().find("TOML parse error"), std::string::npos) << seeded.error();
  // The user's broken file has to survive byte for byte so that it can still be repaired by hand.
  EXPECT_EQ(read(home_ / "config.toml"), "api_listen = \n");
}

// The migration of an older home, one config.toml at a time.
class HomeMigrationTest : public ::testing::Test {
 protected:
  // Migrates `text`; answers whether it was rewritten, and the new text.
  std::pair<bool, std::string> migrate(std::string_view text) {
    write(file(), text);
    // A failed migration is recorded as a test failure and then reported as unchanged, so the
    // calling test can go on.
    auto changed = migrate_existing_home(file());
    EXPECT_TRUE(changed) << changed.error();
    return {changed.value_or(false), read(file())};
  }
  fs::path file() const { return home_ / "config.toml"; }

  // A missing list, or one that is not an array, comes back empty, so size checks fail cleanly.
  std::vector<Value> providers(const std::string& text) const {
    const Value list = at(text, {"external_auth", "providers"});
    return list.is_array() ? list.as_array() : std::vector<Value>{};
  }
  static std::string key_of(const Value& table, std::string_view key) {
    const Value* value = core::serde::find(table.as_map(), key);
    // The marker tells an absent or non-string value apart from an empty string, which matters
    // where blank entries are filled in.
    return value != nullptr && value->is_string() ? value->as_string() : std::string("<none>");
  }

  testing::TempDir home_;
};

TEST_F(HomeMigrationTest, AnUnbrandedHomeGetsSignInRegistryAndEmbeddingsWithItsCommentsKept) {
  const auto [changed, text] = migrate(
      "# my settings\nlog_level = \"debug\" # chatty\n\n[default_model]\nprovider = \"ostrel\"\n"
      "model = \"x\"\n\n[memory]\nembedding_model = \"all-MiniLM-L6-v2\"\n");
  ASSERT_TRUE(changed);
  EXPECT_TRUE(text.starts_with("# my settings\nlog_level = \"debug\" # chatty\n")) << text;
  EXPECT_EQ(at(text, {"external_auth", "enabled"}).as_bool(), true);
  EXPECT_EQ(at(text, {"external_auth", "require_email_verified"}).as_bool(), true);
  const auto list = providers(text);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(key_of(list[0], "client_id"), kOfficialClientId);
  EXPECT_EQ(key_of(list[0], "redirect_url"), "http://127.0.0.1:4545/api/auth/callback");
  EXPECT_EQ(text_at(text, {"registry", "registry_host"}), kOstrelGitUrl);
  // This earlier model name is replaced although the file spells it out, unlike "my-model" in the
  // test of the user's own choices.
  EXPECT_EQ(text_at(text, {"memory", "embedding_model"}), "bge-m3");
  EXPECT_EQ(text_at(text, {"memory", "embedding_provider"}), "ostrel");
  // The test created the file with default permissions; the 0600 comes from the migration.
  EXPECT_EQ(mode_of(file()), 0600u);

  // Idempotent: the second run finds nothing to do and leaves the bytes.
  const auto [again, same] = migrate(text);
  EXPECT_FALSE(again);
  EXPECT_EQ(same, text);
}

TEST_F(HomeMigrationTest, TheUsersOwnChoicesAreKept) {
  // A custom provider: the sign-in step is skipped; the others still run.
  auto [changed, text] = migrate(
      "[external_auth]\nenabled = true\n\n[[external_auth.providers]]\nid = \"google\"\nclient_id = \"abc\"\n"
      "issuer_url = \"https://accounts.google.com\"\n");
  // The change comes from the registry step, which runs although the sign-in step was skipped for
  // the custom provider.
  EXPECT_TRUE(changed);
  ASSERT_EQ(providers(text).size(), 1u);
  EXPECT_EQ(key_of(providers(text)[0], "id"), "google");
  EXPECT_EQ(text_at(text, {"registry", "registry_repo"}), kOstrelRegistryRepo);

  // A registry of its own, a non-brand default provider and the official
  // entry already enabled: nothing to do.
  std::tie(changed, text) = migrate(
      "[registry]\nregistry_repo = \"me/mine\"\n[default_model]\nprovider = \"openai\"\n[external_auth]\n"
      "enabled = true\n[[external_auth.providers]]\nid = \"ostrel\"\nclient_id = \"radur-ostrel\"\n"
      "issuer_url = \"https://accounts.ostrel.ai\"\n");
  // registry_repo alone marks the registry as the user's own; no host is added beside it. With
  // "openai" as the default provider the embedding step does not apply.
  EXPECT_FALSE(changed);

  // An explicit embedding model under the brand provider stays.
  std::tie(changed, text) = migrate(
      "[registry]\nregistry_host = \"h\"\n[default_model]\nprovider = \"ostrel\"\n[memory]\n"
      "embedding_model = \"my-model\"\n[external_auth]\nenabled = true\n[[external_auth.providers]]\n"
      "id = \"ostrel\"\nclient_id = \"radur-ostrel\"\nissuer_url = \"https://accounts.ostrel.ai\"\n");
  // Here the host alone is enough to keep the registry step away.
  EXPECT_FALSE(changed);

  // A registry host that is not a string counts as unset.
  std::tie(changed, text) = migrate("[registry]\nregistry_host = 1\n");
  EXPECT_TRUE(changed);
  EXPECT_EQ(text_at(text, {"registry", "registry_host"}), kOstrelGitUrl);
}

TEST_F(HomeMigrationTest, AnOstrelEntryIsFilledInPlaceAndNeverDoubled) {
  // Blank and padded values are neither custom nor official: filled in place.
  for (const char* entry : {"id = \"ostrel\"\nclient_id = \"\"\nissuer_url = \"\"\n",
                            "id = \"ostrel\"\nclient_id = \"  radur-ostrel  \"\n"}) {
    // The entry sits between two others, so the order of the result shows whether it was filled
    // where it stood or moved.
    const auto [changed, text] = migrate(std::string("[[external_auth.providers]]\nid = \"other\"\n\n"
                                                     "[[external_auth.providers]]\n") +
                                         entry + "\n[[external_auth.providers]]\nid = \"last\"\n");
    ASSERT_TRUE(changed);
    const auto list = providers(text);
    // Still three: a fourth would mean that the official entry was appended beside the existing
    // one.
    ASSERT_EQ(list.size(), 3u) << text;
    EXPECT_EQ(key_of(list[0], "id"), "other");
    // The neighbouring entry must not pick up the values meant for the second one.
    EXPECT_EQ(key_of(list[0], "client_id"), "<none>");
    EXPECT_EQ(key_of(list[1], "client_id"), kOfficialClientId) << text;
    EXPECT_EQ(key_of(list[1], "issuer_url"), kOfficialIssuerUrl);
    EXPECT_EQ(key_of(list[2], "id"), "last");
  }

  // Enabled off with the official entry present: only the two flags change.
  const auto [changed, text] = migrate(
      "[external_auth]\nenabled = false\n[[external_auth.providers]]\nid = \"ostrel\"\n"
      "client_id = \"radur-ostrel\"\nissuer_url = \"https://accounts.ostrel.ai\"\ndisplay_name = \"Mine\"\n");
  ASSERT_TRUE(changed);
  ASSERT_EQ(providers(text).size(), 1u);
  // A name the user gave the official entry outlives the rewrite.
  EXPECT_EQ(key_of(providers(text)[0], "display_name"), "Mine");
  EXPECT_EQ(at(text, {"external_auth", "enabled"}).as_bool(), true);
}

TEST_F(HomeMigrationTest, AnInlineProviderListKeepsItsEntries) {
  // The list is written as an inline array here and not as [[external_auth.providers]] tables, so
  // the official entry has to be added to that form without losing what it holds.
  const auto [changed, text] =
      migrate("[external_auth]\nproviders = [{ id = \"work\", display_name = \"Work\" }]\n");
  ASSERT_TRUE(changed);
  const auto list = providers(text);
  ASSERT_EQ(list.size(), 2u) << text;
  EXPECT_EQ(key_of(list[0], "display_name"), "Work");
  EXPECT_EQ(key_of(list[1], "client_id"), kOfficialClientId);
}

TEST(CustomOidcPair, ComparesExactlyAndIgnoresEmptyValues) {
  EXPECT_FALSE(is_custom_oidc_pair("", ""));
  EXPECT_FALSE(is_custom_oidc_pair("radur-ostrel", kOfficialIssuerUrl));
  // One differing half makes the pair custom even when the other is empty. Case counts here, and
  // in the next line a trailing slash is difference enough.
  EXPECT_TRUE(is_custom_oidc_pair("Radur-Ostrel", ""));
  EXPECT_TRUE(is_custom_oidc_pair("", "https://accounts.ostrel.ai/"));
}

}  // namespace
}  // namespace corvexa::desktop
