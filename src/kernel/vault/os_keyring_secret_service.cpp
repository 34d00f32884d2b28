// The master key's entry in the Secret Service, through libsecret. Without a
// session bus or a running service every call fails quickly and the caller
// falls back to the keyring file.

#include <libsecret/secret.h>

#include "kernel/vault/master_key.h"
#include "kernel/vault/vault_crypto.h"

namespace corvexa::kernel::master_key {

namespace {

// The entry is found by two string attributes, service and account; the null entry ends the list.
// SECRET_SCHEMA_DONT_MATCH_NAME makes searches match on those attributes alone and ignore the
// schema name. The object is static because callers receive its address.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.radurostrel.VaultMasterKey",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Takes ownership of `error`: the message is copied before the GError is freed, so the caller must
// not use the pointer afterwards. Null is accepted, which covers a store that reports failure
// without setting an error.
std::string take_error(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

class SecretServiceStore final : public OsKeyringStore {
 public:
  std::expected<std::optional<std::string>, std::string> load() override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", "corvexa-vault", "account",
                                                "master-key", nullptr);
    if (error != nullptr) return std::unexpected(take_error(error));
    // Null without an error means no matching entry: an empty optional, kept distinct from a
    // service that failed.
    if (secret == nullptr) return std::optional<std::string>();
    std::string out(secret);
    secret_password_free(secret);  // wipes the library's copy
    return std::optional<std::string>(std::move(out));
  }

  std::expected<void, std::string> store(std::string_view secret) override {
    GError* error = nullptr;
    // libsecret wants a null-terminated string, which a string_view does not promise, hence this
    // copy; the guard below wipes it on every return path.
    std::string text(secret);
    vault_crypto::WipeOnExit wipe_text{text};
    const gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Radur Ostrel vault master key", text.c_str(),
                                   nullptr, &error, "service", "corvexa-vault", "account", "master-key", nullptr);
    if (!ok || error != nullptr) return std::unexpected(take_error(error));
    return {};
  }
};

}  // namespace

std::shared_ptr<OsKeyringStore> secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace corvexa::kernel::master_key
