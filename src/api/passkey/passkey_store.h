#pragma once

// The stored passkeys as the passkey routes need them: one row per
// registered credential in "webauthn_credentials", owned by a user name,
// holding the credential as opaque JSON text plus a label and timestamps.
// The routes see only the PasskeyStore interface; SqlitePasskeyStore is the
// one implementation, over the daemon's connection pool. Shared by all
// handlers and called from many threads; it holds no lock of its own: the
// single-statement compare-and-update is what makes two sign-ins with one
// credential safe.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvexa::memory {
class ConnectionPool;
}

namespace corvexa::api {

struct PasskeyRecord {
  std::string credential_id;  // base64url without padding; the row's key
  std::string user_name;
  std::string cred;  // the credential as JSON text
  std::optional<std::string> label;
  std::int64_t created_at = 0;  // Unix seconds
  std::optional<std::int64_t> last_used_at;
};

struct PasskeyStoreError {
  enum class Kind { Pool, Sqlite };
  Kind kind = Kind::Sqlite;
  std::string message;
  // "pool: ..." or "sqlite: ...".
  std::string display() const;
};

// A record made at registration: created now (0 before the epoch), never used.
PasskeyRecord new_record(std::string credential_id, std::string user_name, std::string cred,
                         std::optional<std::string> label);

class PasskeyStore {
 public:
  virtual ~PasskeyStore() = default;
  // Fails on an existing credential id, leaving that row as it was.
  virtual std::expected<void, PasskeyStoreError> insert(const PasskeyRecord& record) = 0;
  // Oldest first.
  virtual std::expected<std::vector<PasskeyRecord>, PasskeyStoreError> list_for_user(std::string_view user) = 0;
  virtual std::expected<std::optional<PasskeyRecord>, PasskeyStoreError> get(std::string_view credential_id) = 0;
  // Stores `new_cred` and `used_at` only while the stored text is still
  // `expected_cred`; true when it did.
  virtual std::expected<bool, PasskeyStoreError> compare_and_update_cred(std::string_view credential_id,
                                                                         std::string_view expected_cred,
                                                                         std::string_view new_cred,
                                                                         std::int64_t used_at) = 0;
  // Removes the row only when both the id and the owner match.
  virtual std::expected<bool, PasskeyStoreError> delete_credential(std::string_view credential_id,
                                                                   std::string_view user) = 0;
  virtual std::expected<std::uint64_t, PasskeyStoreError> count_for_user(std::string_view user) = 0;
};

class SqlitePasskeyStore final : public PasskeyStore {
 public:
  // A null pool fails every call with a pool error.
  explicit SqlitePasskeyStore(std::shared_ptr<memory::ConnectionPool> pool) : pool_(std::move(pool)) {}

  std::expected<void, PasskeyStoreError> insert(const PasskeyRecord& record) override;
  std::expected<std::vector<PasskeyRecord>, PasskeyStoreError> list_for_user(std::string_view user) override;
  std::expected<std::optional<PasskeyRecord>, PasskeyStoreError> get(std::string_view credential_id) override;
  std::expected<bool, PasskeyStoreError> compare_and_update_cred(std::string_view credential_id,
                                                                 std::string_view expected_cred,
                                                                 std::string_view new_cred,
                                                                 std::int64_t used_at) override;
  std::expected<bool, PasskeyStoreError> delete_credential(std::string_view credential_id,
                                                           std::string_view user) override;
  std::expected<std::uint64_t, PasskeyStoreError> count_for_user(std::string_view user) override;

 private:
  std::shared_ptr<memory::ConnectionPool> pool_;
};

}  // namespace corvexa::api
