#pragma once

// The version history of agent types (templates): a snapshot of the TOML
// text each time a type is created or saved, in the `template_versions`
// table, at most the newest 50 per type name.
//
// Threading: a cheap handle sharing the pool; use from any thread. Each
// record runs in one immediate transaction, so two concurrent saves of one
// text record it once.

#include <cstddef>
#include <expected>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/db/connection_pool.h"
#include "memory/versions/radur_type_store.h"
#include "types/error.h"

namespace corvexa::memory {

// The snapshots kept per type name.
inline constexpr std::size_t kTemplateVersionsKept = 50;

// One recorded version of an agent type, as stored.
struct TemplateVersionRow {
  std::int64_t id = 0;
  std::string template_name;
  std::string timestamp;  // UTC, "%Y-%m-%dT%H:%M:%SZ"
  std::string manifest_toml;
  std::string change_source;
};

class TemplateVersionStore {
 public:
  explicit TemplateVersionStore(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}

  // Records `manifest_toml` as the newest version of `name` with its change
  // source, unless the newest version holds the same text (whatever its
  // source); then drops the name's rows beyond the newest 50 (newest by
  // timestamp, then id). A failed call changes nothing. Errors are Memory:
  // "template version insert failed: ...", "template version trim failed:
  // ...", or the pool's or database's own.
  std::expected<void, types::CorvexaError> record_version(std::string_view name, std::string_view manifest_toml,
                                                          std::string_view change_source) const;

  // The newest `limit` versions of `name`, newest first (timestamp, then id).
  std::expected<std::vector<TemplateVersionRow>, types::CorvexaError> list_versions(std::string_view name,
                                                                                   std::uint32_t limit) const;
  // The version with row id `id`, whatever its name, or none.
  std::expected<std::optional<TemplateVersionRow>, types::CorvexaError> find_version(std::int64_t id) const;
  // Drops every version of `name`. Error text: "template version cascade
  // delete failed: ..." for a failed statement.
  std::expected<void, types::CorvexaError> delete_versions(std::string_view name) const;

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

// The store as the recorder that persist_radur_type_versioned takes: a
// failure is logged with the type's name and handed back, and the write it
// follows stands.
class StoredTemplateVersions final : public TemplateVersionRecorder {
 public:
  explicit StoredTemplateVersions(std::shared_ptr<ConnectionPool> pool) : store_(std::move(pool)) {}
  std::expected<void, std::string> record_template_version(std::string_view name, std::string_view toml_text,
                                                           std::string_view source) override;

 private:
  TemplateVersionStore store_;
};

}  // namespace corvexa::memory
