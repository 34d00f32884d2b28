#pragma once

// The passkey (WebAuthn) credentials users registered for dashboard login,
// in the table `webauthn_credentials`. The credential state is opaque text of
// the WebAuthn layer; the store adds its owner, a label and two times, and
// compares the state only for exact equality. A login writes the credential's
// successor state with compare_and_update_cred, so of two logins that read
// the same state at most one can store its successor.
//
// Threading: safe from any thread; it holds no lock of its own. Each call
// borrows one pooled connection for its duration.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvexa::memory {

class ConnectionPool;

// A failure of the store: "sqlite: ..." or "pool: ...".
struct PasskeyStoreError {
  enum class Kind : std::uint8_t { Sqlite, Pool };
  Kind kind = Kind::Sqlite;
  std::string message;
  std::string display() const;
};

// One stored credential; times are Unix seconds.
struct PasskeyRecord {
  std::string credential_id;
  std::string user_name;
  std::string cred;
  std::optional<std::string> label;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_used_at;

  friend bool operator==(const PasskeyRecord&, const PasskeyRecord&) = default;
};

// The record a registration stores: created now (whole Unix seconds, 0 for a
// clock before the epoch), never used.
PasskeyRecord new_record(std::string credential_id, std::string user_name, std::string cred,
                         std::optional<std::string> label);

class PasskeyStore {
 public:
  virtual ~PasskeyStore() = default;
  // A credential id already stored fails with the constraint's Sqlite error.
  virtual std::expected<void, PasskeyStoreError> insert(const PasskeyRecord& record) = 0;
  // Oldest first.
  virtual std::expected<std::vector<PasskeyRecord>, PasskeyStoreError> list_for_user(std::string_view user_name) = 0;
  virtual std::expected<std::optional<PasskeyRecord>, PasskeyStoreError> get(std::string_view credential_id) = 0;
  // Stores `next` and the use time only while the stored state still equals
  // `expected`; false when it did not (another login won, or the credential
  // is gone), with nothing written.
  virtual std::expected<bool, PasskeyStoreError> compare_and_update_cred(std::string_view credential_id,
                                                                         std::string_view expected,
                                                                         std::string_view next,
                                                                         std::int64_t used_at) = 0;
  // Only the owner's credential: false when id and owner do not both match.
  virtual std::expected<bool, PasskeyStoreError> remove(std::string_view credential_id,
                                                        std::string_view user_name) = 0;
  virtual std::expected<std::uint64_t, PasskeyStoreError> count_for_user(std::string_view user_name) = 0;
};

// The store over the shared database's pool.
class SqlitePasskeyStore final : public PasskeyStore {
 public:
  explicit SqlitePasskeyStore(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}

  std::expected<void, PasskeyStoreError> insert(const PasskeyRecord& record) override;
  std::expected<std::vector<PasskeyRecord>, PasskeyStoreError> list_for_user(std::string_view user_name) override;
  std::expected<std::optional<PasskeyRecord>, PasskeyStoreError> get(std::string_view credential_id) override;
  std::expected<bool, PasskeyStoreError> compare_and_update_cred(std::string_view credential_id,
                                                                 std::string_view expected, std::string_view next,
                                                                 std::int64_t used_at) override;
  std::expected<bool, PasskeyStoreError> remove(std::string_view credential_id, std::string_view user_name) override;
  std::expected<std::uint64_t, PasskeyStoreError> count_for_user(std::string_view user_name) override;

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace corvexa::memory
