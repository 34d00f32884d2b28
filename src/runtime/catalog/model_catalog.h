#pragma once

// The model catalogue as far as the kernel needs it today: every model that
// the provider catalogue files under the home directory describe, and the
// aliases file, with the look-up by name that pricing and limits use. A plain
// value; readers share it through a snapshot and never change it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "types/model/model_catalog_entry.h"

namespace corvexa::runtime {

// One provider catalogue file's text and the label its log lines show.
struct CatalogSource {
  std::string text;
  std::string label;
};

class ModelCatalog {
 public:
  ModelCatalog() = default;

  // The catalogue of `<home>/providers/*.toml` (in listing order) and
  // `<home>/aliases.toml`; unreadable files are skipped. Never fails.
  static ModelCatalog from_home(const std::filesystem::path& home);
  // Files in order: a file that does not parse is logged and skipped whole;
  // an entry without a provider takes its file's; an entry that fails its
  // own check is logged and dropped. The aliases text, when it parses, maps
  // lower-cased aliases to model ids.
  static ModelCatalog from_sources(const std::vector<CatalogSource>& sources,
                                   std::optional<std::string_view> aliases_text);

  // The entry for `name`, ignoring letter case: by id (an operator's custom
  // entry first, else the first match), then by display name, then through
  // the aliases to the first entry with that exact id. Null when nothing
  // matches.
  const types::ModelCatalogEntry* find_model(std::string_view name) const;

  const std::vector<types::ModelCatalogEntry>& models() const { return models_; }
  void add_model(types::ModelCatalogEntry entry) { models_.push_back(std::move(entry)); }
  void add_alias(std::string_view alias, std::string model_id);

 private:
  std::vector<types::ModelCatalogEntry> models_;
  std::unordered_map<std::string, std::string> aliases_;  // lower-cased alias to model id
};

}  // namespace corvexa::runtime
