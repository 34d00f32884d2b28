#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <map>

#include "core/base64.h"
#include "core/fs.h"
#include "core/json.h"
#include "kernel/boot/boot.h"
#include "kernel/vault/credential_vault.h"
#include "kernel/vault/env_files.h"
#include "kernel/vault/keyring_file.h"
#include "kernel/vault/master_key.h"
#include "kernel/vault/shared_vault.h"
#include "kernel/vault/vault_crypto.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvexa::kernel {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

// The OS credential store, as a map the test controls.
class FakeOsStore : public master_key::OsKeyringStore {
 public:
  std::optional<std::string> secret;
  bool reachable = true;
  std::expected<std::optional<std::string>, std::string> load() override {
    if (!reachable) return std::unexpected(std::string("no session bus"));
    return secret;
  }
  std::expected<void, std::string> store(std::string_view value) override {
    if (!reachable) return std::unexpected(std::string("no session bus"));
    secret = std::string(value);
    return {};
  }
};

std::string fresh_key_text() { return core::base64_encode(std::string(32, '\x07')); }

// Every test gets its own data directory, no key in the environment and a
// fake OS store; the OS store is switched on unless a test says otherwise.
class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override { master_key::set_os_keyring_store_for_testing(store_); }
  void TearDown() override { master_key::set_os_keyring_store_for_testing(nullptr); }

  TempDir dir_;
  ScopedEnv env_{{"XDG_DATA_HOME", (dir_ / "data").string()},
                 {"CORVEXA_VAULT_KEY", std::nullopt},
                 {"RADUR_OSTREL_VAULT_KEY", std::nullopt},
                 {"CORVEXA_VAULT_NO_KEYRING", std::nullopt}};
  std::shared_ptr<FakeOsStore> store_ = std::make_shared<FakeOsStore>();
};

TEST_F(VaultTest, MasterKeyTextsAndSwitches) {
  EXPECT_TRUE(master_key::decode_master_key(fresh_key_text()));
  const std::string no_pad = fresh_key_text().substr(0, 43);
  auto bad = master_key::decode_master_key(no_pad);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("Key decode failed: "));
  auto short_key = master_key::decode_master_key(core::base64_encode(std::string(31, 'a')));
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error().text(), "Invalid key length: expected 32, got 31");

  for (const auto& [value, use] : std::map<std::string, bool>{{" TRUE ", false}, {"1", false}, {"yes", true}, {"0", true}}) {
    ScopedEnv off{{"CORVEXA_VAULT_NO_KEYRING", value}};
    EXPECT_EQ(master_key::should_use_os_keyring(), use) << value;
  }

  // The primary prefix wins; a blank value counts as unset.
  const std::string other = core::base64_encode(std::string(32, '\x01'));
  ScopedEnv both{{"RADUR_OSTREL_VAULT_KEY", other}, {"CORVEXA_VAULT_KEY", fresh_key_text()}};
  EXPECT_EQ(master_key::resolve_from_sources(), std::string(32, '\x01'));
  ScopedEnv blank{{"RADUR_OSTREL_VAULT_KEY", "   "}};
  EXPECT_EQ(master_key::resolve_from_sources(), std::string(32, '\x07'));
}

TEST_F(VaultTest, AKeyInASwitchedOffStoreMovesToTheKeyringFileOnce) {
  ScopedEnv off{{"CORVEXA_VAULT_NO_KEYRING", "1"}};
  store_->secret = fresh_key_text();
  LogCapture logs;
  EXPECT_EQ(master_key::resolve_from_sources(), std::string(32, '\x07'));
  EXPECT_EQ(logs.count("Migrated master key from OS keyring to file-based store"), 1u);
  ASSERT_TRUE(fs::exists(keyring_file::keyring_path()));
  struct stat st {};
  ASSERT_EQ(::stat(keyring_file::keyring_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  store_->secret.reset();  // the file alone answers now
  EXPECT_EQ(master_key::resolve_from_sources(), std::string(32, '\x07'));
  const std::string text = core::read_file(keyring_file::keyring_path()).value();
  EXPECT_TRUE(text.ends_with("}"));
  EXPECT_EQ(Json::parse(text)["version"], 3);
}

TEST_F(VaultTest, WithTheStoreOnAndHoldingAKeyNoKeyringFileIsMade) {
  store_->secret = fresh_key_text();
  EXPECT_EQ(master_key::resolve_from_sources(), std::string(32, '\x07'));
  EXPECT_FALSE(fs::exists(keyring_file::keyring_path()));
  store_->secret.reset();
  auto none = master_key::resolve_from_sources();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ExtensionError::Kind::VaultLocked);
}

TEST_F(VaultTest, KeyringFileFormatsAndMachineBinding) {
  ASSERT_TRUE(keyring_file::store_keyring_key_to_file("key-text"));
  const auto keep = [](std::string_view key) { return keyring_file::store_keyring_key_to_file(key); };
  EXPECT_EQ(keyring_file::load_keyring_key_from_file(keep), "key-text");

  // Another machine id: the file no longer unwraps.
  const std::string id = core::read_file(keyring_file::machine_id_path()).value();
  ASSERT_EQ(id.size(), 32u);
  ASSERT_TRUE(core::atomic_write(keyring_file::machine_id_path(), std::string(32, 'x')));
  auto moved = keyring_file::load_keyring_key_from_file(keep);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().starts_with("decrypt: ")) << moved.error();

  // A damaged machine id is reported and left alone.
  ASSERT_TRUE(core::atomic_write(keyring_file::machine_id_path(), std::string(31, 'x')));
  LogCapture logs;
  keyring_file::machine_fingerprint();
  EXPECT_EQ(logs.count("has unexpected length (31 bytes, expected 32)"), 1u);
  EXPECT_EQ(core::read_file(keyring_file::machine_id_path())->size(), 31u);
  ASSERT_TRUE(core::atomic_write(keyring_file::machine_id_path(), id));

  // Version 2 migrates to 3; the legacy form migrates too.
  ASSERT_TRUE(keyring_file::write_v2_for_testing("old-key"));
  EXPECT_EQ(keyring_file::load_keyring_key_from_file(keep), "old-key");
  EXPECT_EQ(Json::parse(core::read_file(keyring_file::keyring_path()).value())["version"], 3);
  ASSERT_TRUE(core::atomic_write(keyring_file::keyring_path(), keyring_file::legacy_encode_for_testing("ancient")));
  EXPECT_EQ(keyring_file::load_keyring_key_from_file(keep), "ancient");
  EXPECT_EQ(keyring_file::load_keyring_key_from_file(keep), "ancient");

  ASSERT_TRUE(core::atomic_write(keyring_file::keyring_path(),
                                 R"({"version": 4, "salt": "", "nonce": "", "ciphertext": ""})"));
  EXPECT_EQ(keyring_file::load_keyring_key_from_file(keep).error(), "Unsupported keyring file version: 4");
}

TEST_F(VaultTest, MachineMaterialPrefersTheMachineIdOverTheBootId) {
  TempDir root;
  fs::create_directories(root / "proc/sys/kernel/random");
  ASSERT_TRUE(core::atomic_write(root / "proc/sys/kernel/random/boot_id", "boot\n"));
  EXPECT_NE(keyring_file::collect_os_machine_id_material(root.path()).find("boot"), std::string::npos);
  fs::create_directories(root / "etc");
  ASSERT_TRUE(core::atomic_write(root / "etc/machine-id", "abc \n"));
  const std::string material = keyring_file::collect_os_machine_id_material(root.path());
  EXPECT_NE(material.find("abc"), std::string::npos);
  EXPECT_EQ(material.find("boot"), std::string::npos);
  EXPECT_EQ(material.find("abc "), std::string::npos);  // trailing white space is trimmed
}

TEST_F(VaultTest, SetCreatesTheVaultAndAnotherHandleReadsIt) {
  const fs::path path = dir_ / "home" / "vault.enc";
  {
    CredentialVault vault(path);
    ASSERT_TRUE(vault.set("openai", "sk-1"));
    ASSERT_TRUE(vault.set("anthropic", "sk-2"));
    EXPECT_TRUE(store_->secret.has_value());  // the generated key went to the OS store
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string bytes = core::read_file(path).value();
  EXPECT_TRUE(bytes.starts_with("MDV1{"));
  EXPECT_EQ(bytes.find("sk-1"), std::string::npos);

  CredentialVault again(path);
  ASSERT_TRUE(again.unlock());
  EXPECT_EQ(again.get("openai"), "sk-1");
  EXPECT_EQ(again.get(kVaultSentinelName), std::string(kVaultSentinelValue));
  auto keys = again.list_keys();
  std::ranges::sort(keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"anthropic", "openai"}));
  EXPECT_FALSE(again.set(kVaultSentinelName, "x"));
  EXPECT_FALSE(again.remove(kVaultSentinelName));

  const std::string before = core::read_file(path).value();
  EXPECT_EQ(again.remove("absent"), false);
  EXPECT_EQ(core::read_file(path).value(), before);
  EXPECT_EQ(again.remove("openai"), true);
  EXPECT_NE(core::read_file(path).value(), before);

  // The file is bound to its path.
  const fs::path copy = dir_ / "elsewhere.enc";
  fs::copy_file(path, copy);
  CredentialVault moved(copy);
  auto refused = moved.unlock();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Decryption failed: ")) << refused.error().display();
  EXPECT_FALSE(moved.changed_since_failed_load());
}

// While alive, no file of this process may grow past a few bytes, so every
// save fails (as a full disk would) while the vault file can still be read.
class FileSizeCap {
 public:
  FileSizeCap() {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit capped = saved_;
    capped.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(VaultTest, AChangeThatCannotBeSavedIsUndoneInMemory) {
  const fs::path path = dir_ / "home" / "vault.enc";
  CredentialVault vault(path);
  ASSERT_TRUE(vault.set("kept", "old"));
  const std::string before = core::read_file(path).value();
  {
    FileSizeCap cap;
    EXPECT_FALSE(vault.set("kept", "new")) << "replacing";
    EXPECT_FALSE(vault.set("added", "value")) << "adding";
    EXPECT_FALSE(vault.remove("kept")) << "removing";
  }
  EXPECT_EQ(core::read_file(path).value(), before);
  EXPECT_EQ(vault.get("kept"), "old");
  EXPECT_EQ(vault.get("added"), std::nullopt);
  EXPECT_EQ(vault.list_keys(), std::vector<std::string>{"kept"});
}

TEST(EnvFiles, LinesReadAsNameAndValue) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::string>> parsed;
  };
  using P = std::pair<std::string, std::string>;
  const std::vector<Case> cases = {
      {"A=1", P{"A", "1"}},
      {"A =  spaced value  ", P{"A", "spaced value"}},
      {"A=", P{"A", ""}},
      {"=1", std::nullopt},
      {"no equals", std::nullopt},
      {"A=x=y", P{"A", "x=y"}},
      {"A=v # tail", P{"A", "v # tail"}},
      {"export A=1", P{"export A", "1"}},
      {R"(A="a\nb")", P{"A", "a\nb"}},
      {R"(A='a\nb')", P{"A", R"(a\nb)"}},
      {R"(A="a\tb")", P{"A", R"(a\tb)"}},
      {R"(A="a\"b\\c\r")", P{"A", "a\"b\\c\r"}},
      {R"(A="ends\")", P{"A", "ends\\"}},
      {R"(A="")", P{"A", ""}},
      {R"(A=" in ")", P{"A", " in "}},
      {R"(A="open)", P{"A", R"("open)"}},
      {R"(A=")", P{"A", "\""}},
      {std::string("A=x\0y", 5), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_env_line(c.line), c.parsed) << c.line;

  TempDir dir;
  const fs::path file = dir / "x.env";
  ASSERT_TRUE(core::atomic_write(file, "# c\r\n  \r\nA=1\r\nB = '2' \r\nA=3\nlast=4"));
  EXPECT_EQ(read_env_file(file), (std::vector<P>{{"A", "1"}, {"B", "2"}, {"A", "3"}, {"last", "4"}}));
  ASSERT_TRUE(core::atomic_write(file, "A=\xff\n"));
  EXPECT_TRUE(read_env_file(file).empty()) << "not UTF-8";
}

TEST_F(VaultTest, DamagedFilesAreRefusedWithTheirReason) {
  ScopedEnv key{{"CORVEXA_VAULT_KEY", fresh_key_text()}};
  const fs::path path = dir_ / "vault.enc";
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", "Unrecognized vault file format"},
      {"XYZ", "Unrecognized vault file format"},
      {R"({"version": 2, "salt": "", "nonce": "", "ciphertext": ""})", "Unsupported vault version: 2"},
      {R"(MDV1{"version": 1, "nonce": "", "ciphertext": ""})", "Vault file parse failed: missing field `salt`"},
      {R"({"version": 1, "salt": "AAAAAAAAAAAAAAAAAAAAAA==", "nonce": "AAAA", "ciphertext": ""})",
       "nonce must be 12 bytes, got 3"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(core::atomic_write(path, c.bytes));
    CredentialVault vault(path);
    auto loaded = vault.unlock();
    ASSERT_FALSE(loaded) << c.bytes;
    EXPECT_EQ(loaded.error().text(), c.text) << c.bytes;
  }
  CredentialVault absent(dir_ / "none.enc");
  EXPECT_EQ(absent.remove("x").error().kind(), ExtensionError::Kind::VaultLocked);
  EXPECT_FALSE(fs::exists(dir_ / "none.enc"));
}

// A vault file written the way the vault writes one, with any secrets.
void write_vault(const fs::path& path, const std::string& key, const Json& secrets) {
  const std::string salt(16, 's'), nonce(12, 'n');
  const std::string file_key = vault_crypto::argon2id_derive(key, salt).value();
  const std::string plain = dump_json(Json{{"secrets", secrets}});
  const std::string aad = std::string("\x01\x00\x00\x00", 4) + path.string();
  const std::string sealed = vault_crypto::seal(file_key, nonce, plain, aad).value();
  const Json file{{"version", 1},
                  {"salt", core::base64_encode(salt)},
                  {"nonce", core::base64_encode(nonce)},
                  {"ciphertext", core::base64_encode(sealed)},
                  {"schema_version", 1}};
  ASSERT_TRUE(core::atomic_write(path, "MDV1" + dump_json(file, 2)));
}

TEST_F(VaultTest, TheSentinelIsVerifiedBackfilledOrRefused) {
  ScopedEnv key{{"CORVEXA_VAULT_KEY", fresh_key_text()}};
  const fs::path path = dir_ / "vault.enc";
  const std::string raw(32, '\x07');

  write_vault(path, raw, Json{{"openai", "sk"}});  // a vault from before the sentinel
  {
    CredentialVault vault(path);
    ASSERT_TRUE(vault.unlock());
    LogCapture logs;
    ASSERT_TRUE(vault.verify_or_install_sentinel());
    EXPECT_EQ(logs.count("Vault sentinel missing — backfilling"), 1u);
  }
  CredentialVault reread(path);
  ASSERT_TRUE(reread.unlock());
  EXPECT_EQ(reread.get(kVaultSentinelName), std::string(kVaultSentinelValue));
  EXPECT_EQ(reread.get("openai"), "sk");
  EXPECT_TRUE(reread.verify_or_install_sentinel());

  const std::string foreign(100, 'z');
  write_vault(path, raw, Json{{std::string(kVaultSentinelName), foreign}});
  CredentialVault newer(path);
  ASSERT_TRUE(newer.unlock());
  auto refused = newer.verify_or_install_sentinel();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ExtensionError::Kind::VaultKeyMismatch);
  EXPECT_NE(refused.error().text().find("saw \"" + std::string(40, 'z') + "\"."), std::string::npos)
      << refused.error().text();
}

TEST_F(VaultTest, BootRefusesAVaultItCannotOpenAndWarnsWithoutAKey) {
  TempDir home;
  {
    ScopedEnv key{{"CORVEXA_VAULT_KEY", fresh_key_text()}};
    CredentialVault vault(home / "vault.enc");
    ASSERT_TRUE(vault.init());
  }
  {
    ScopedEnv wrong{{"CORVEXA_VAULT_KEY", core::base64_encode(std::string(32, '\x02'))}};
    auto refused = boot(home.path());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("Vault unlock failed at boot (Vault error: Decryption failed"),
              std::string::npos)
        << refused.error().display();
  }
  LogCapture logs;
  auto booted = boot(home.path());
  ASSERT_TRUE(booted) << booted.error().display();
  EXPECT_EQ(logs.count("but no master key is resolvable"), 1u);
  (*booted)->shutdown();
}

}  // namespace
}  // namespace corvexa::kernel

namespace corvexa::kernel {
namespace {

class SharedVaultTest : public VaultTest {};

TEST_F(SharedVaultTest, OneHandleSeesItsOwnWritesAndFilesMadeElsewhere) {
  ScopedEnv key{{"CORVEXA_VAULT_KEY", fresh_key_text()}};
  const fs::path path = dir_ / "vault.enc";
  SharedVault shared(path);
  // No file: reads find nothing and a removal creates none.
  EXPECT_FALSE(shared.get("github"));
  EXPECT_EQ(shared.remove("github").value(), false);
  EXPECT_FALSE(fs::exists(path));

  // A vault written by another handle after the first read is picked up.
  {
    CredentialVault other(path);
    ASSERT_TRUE(other.set("github", "ghp-1"));
  }
  EXPECT_EQ(shared.get("github"), "ghp-1");
  ASSERT_TRUE(shared.set("openai", "sk-2"));
  EXPECT_EQ(shared.get("openai"), "sk-2");
  EXPECT_EQ(shared.remove("openai").value(), true);
  EXPECT_EQ(shared.remove("openai").value(), false);
  EXPECT_FALSE(shared.get("openai"));
  CredentialVault fresh(path);
  ASSERT_TRUE(fresh.unlock());
  EXPECT_EQ(fresh.get("github"), "ghp-1");
  EXPECT_FALSE(fresh.get("openai")) << "the removal reached the file";
}

TEST_F(SharedVaultTest, AFileThatCannotBeOpenedIsRetriedOnlyWhenItChanges) {
  ScopedEnv key{{"CORVEXA_VAULT_KEY", fresh_key_text()}};
  const fs::path path = dir_ / "vault.enc";
  ASSERT_TRUE(core::atomic_write(path, "XYZ"));
  SharedVault shared(path);
  EXPECT_FALSE(shared.get("github"));
  auto refused = shared.set("github", "x");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Vault unlock failed: ")) << refused.error();
  EXPECT_NE(refused.error().find("Unrecognized vault file format"), std::string::npos) << refused.error();
  ASSERT_TRUE(fs::remove(path));
  {
    CredentialVault other(path);
    ASSERT_TRUE(other.set("github", "ghp-2"));
  }
  EXPECT_EQ(shared.get("github"), "ghp-2");
}

}  // namespace
}  // namespace corvexa::kernel
