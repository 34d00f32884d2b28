#include "desktop/home_migration.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/toml/editor.h"
#include "core/toml/format.h"
#include "core/toml/to_value.h"
#include "desktop/home_seed.h"

namespace corvexa::desktop {

namespace {

using core::log::Level;
using core::serde::Value;
using core::toml::Editor;
using core::toml::Node;
using Path = std::vector<std::string>;

// The embedding models the unbranded product chose by default: a home that
// still names one of them made no choice of its own.
constexpr std::array<std::string_view, 2> kStockEmbeddingModels = {"all-MiniLM-L6-v2", "text-embedding-3-small"};

const Node* child(const Node* table, std::string_view key) {
  if (table == nullptr || !table->is_table()) return nullptr;
  const auto* entry = table->table().find(key);
  return entry == nullptr ? nullptr : &entry->value;
}

const Node* child_table(const Node* table, std::string_view key) {
  const Node* node = child(table, key);
  return node != nullptr && node->is_table() ? node : nullptr;
}

// The key's text when it holds a string, else the empty text.
std::string string_value(const Node* table, std::string_view key) {
  const Node* node = child(table, key);
  return node != nullptr && node->type == core::toml::Type::String ? node->text() : std::string();
}

bool holds_string(const Node* table, std::string_view key) {
  const Node* node = child(table, key);
  return node != nullptr && node->type == core::toml::Type::String;
}

std::string provider_id(const Node* provider) {
  return std::string(core::trim_white_space(string_value(provider, "id")));
}

bool custom_pair_of(const Node* table) {
  return is_custom_oidc_pair(core::trim_white_space(string_value(table, "client_id")),
                             core::trim_white_space(string_value(table, "issuer_url")));
}

// The tables of `providers` when it is an array of tables (header form).
std::vector<const Node*> provider_tables(const Node* external_auth) {
  std::vector<const Node*> tables;
  const Node* providers = child(external_auth, "providers");
  if (providers == nullptr || !providers->is_array_of_tables()) return tables;
  for (const Node& item : providers->array().items) tables.push_back(&item);
  return tables;
}

bool has_custom_oidc(const Node* external_auth) {
  if (external_auth == nullptr) return false;
  if (custom_pair_of(external_auth)) return true;
  for (const Node* provider : provider_tables(external_auth)) {
    if (custom_pair_of(provider)) return true;
  }
  return false;
}

bool has_official_provider(const Node* external_auth) {
  for (const Node* provider : provider_tables(external_auth)) {
    if (provider_id(provider) == kOfficialProviderId && string_value(provider, "client_id") == kOfficialClientId &&
        string_value(provider, "issuer_url") == kOfficialIssuerUrl) {
      return true;
    }
  }
  return false;
}

Value string_array(std::initializer_list<std::string_view> items) {
  core::serde::Array array;
  for (auto item : items) array.push_back(Value::string(std::string(item)));
  return Value::array(std::move(array));
}

// The official provider entry, key by key in its written order.
std::vector<std::pair<std::string, Value>> official_entry() {
  const std::string port = std::to_string(kEmbeddedPort);
  return {
      {"id", Value::string(std::string(kOfficialProviderId))},
      {"display_name", Value::string("Ostrel AI")},
      {"issuer_url", Value::string(std::string(kOfficialIssuerUrl))},
      {"client_id", Value::string(std::string(kOfficialClientId))},
      {"redirect_url", Value::string("http://127.0.0.1:" + port + "/api/auth/callback")},
      {"redirect_urls", string_array({"http://localhost:" + port + "/api/auth/callback"})},
      {"scopes", string_array({"openid", "user_info", "api_key"})},
  };
}

Value official_table() {
  core::serde::Map map;
  for (auto& [key, value] : official_entry()) map.emplace_back(Value::string(key), std::move(value));
  return Value::map(std::move(map));
}

// Writes the official entry into an inline table value: existing keys take
// the new value in place, missing ones are appended.
void fill_map(Value& table) {
  auto& map = table.as_map();
  for (auto& [key, value] : official_entry()) {
    auto found = std::find_if(map.begin(), map.end(),
                              [&](const auto& item) { return item.first.is_string() && item.first.as_string() == key; });
    if (found != map.end()) {
      found->second = std::move(value);
    } else {
      map.emplace_back(Value::string(key), std::move(value));
    }
  }
}

class Migration {
 public:
  explicit Migration(Editor editor) : editor_(std::move(editor)) {}

  std::expected<void, std::string> set(const Path& path, const Value& value,
                                       const core::toml::EditOptions& options = {}) {
    if (auto done = editor_.set(path, value, options); !done) return std::unexpected(done.error().display(editor_.text()));
    return {};
  }

  const Node* root() const { return &editor_.document().root; }
  const std::string& text() const { return editor_.text(); }

  std::expected<bool, std::string> sign_in() {
    const Node* auth = child_table(root(), "external_auth");
    if (has_custom_oidc(auth)) return false;
    const bool official = has_official_provider(auth);
    const Node* enabled = child(auth, "enabled");
    const bool enabled_true = enabled != nullptr && enabled->type == core::toml::Type::Boolean && enabled->boolean();
    if (official && enabled_true) return false;
    if (auto r = set({"external_auth", "enabled"}, Value::boolean(true)); !r) return std::unexpected(r.error());
    if (auto r = set({"external_auth", "require_email_verified"}, Value::boolean(true)); !r) {
      return std::unexpected(r.error());
    }
    if (!official) {
      if (auto r = place_official_provider(); !r) return std::unexpected(r.error());
    }
    return true;
  }

  std::expected<bool, std::string> registry() {
    const Node* registry = child_table(root(), "registry");
    if (holds_string(registry, "registry_host") || holds_string(registry, "registry_repo")) return false;
    for (const auto& [key, value] : {std::pair{"registry_host", Value::string(std::string(kOstrelGitUrl))},
                                     std::pair{"registry_repo", Value::string(std::string(kOstrelRegistryRepo))},
                                     std::pair{"auto_sync", Value::boolean(true)}}) {
      if (auto r = set({"registry", key}, value); !r) return std::unexpected(r.error());
    }
    return true;
  }

  std::expected<bool, std::string> embedding() {
    const Node* model = child_table(root(), "default_model");
    if (!holds_string(model, "provider") || string_value(model, "provider") != kOfficialProviderId) return false;
    const Node* memory = child_table(root(), "memory");
    if (child(memory, "embedding_provider") != nullptr) return false;
    if (holds_string(memory, "embedding_model")) {
      const std::string chosen = string_value(memory, "embedding_model");
      if (std::find(kStockEmbeddingModels.begin(), kStockEmbeddingModels.end(), chosen) == kStockEmbeddingModels.end()) {
        return false;
      }
    }
    for (const auto& [key, value] :
         {std::pair{"embedding_provider", Value::string(std::string(kOfficialProviderId))},
          std::pair{"embedding_model", Value::string(std::string(kDefaultEmbeddingModel))},
          std::pair{"embedding_api_key_env", Value::string("OSTREL_API_KEY")}}) {
      if (auto r = set({"memory", key}, value); !r) return std::unexpected(r.error());
    }
    return true;
  }

 private:
  std::expected<void, std::string> place_official_provider() {
    const Node* auth = child_table(root(), "external_auth");
    const Node* providers = child(auth, "providers");
    const Path path = {"external_auth", "providers"};
    core::toml::EditOptions headers;
    headers.tables_as_headers = true;
    if (providers == nullptr) {
      core::serde::Array one;
      one.push_back(official_table());
      return set(path, Value::array(std::move(one)), headers);
    }
    if (providers->is_array_of_tables()) {
      const auto tables = provider_tables(auth);
      for (std::size_t i = 0; i < tables.size(); ++i) {
        if (provider_id(tables[i]) != kOfficialProviderId) continue;
        core::toml::EditOptions element;
        element.array_element = i;
        for (const auto& [key, value] : official_entry()) {
          if (auto r = set({"external_auth", "providers", key}, value, element); !r) return r;
        }
        return {};
      }
      return append_provider_table();
    }
    if (providers->type == core::toml::Type::Array) {
      // An inline array: rewritten as a whole, every entry it held kept.
      Value list = core::toml::to_value(*providers);
      bool filled = false;
      for (Value& item : list.as_array()) {
        if (!item.is_map()) continue;
        const Value* id = core::serde::find(item.as_map(), "id");
        if (id != nullptr && id->is_string() && core::trim_white_space(id->as_string()) == kOfficialProviderId) {
          fill_map(item);
          filled = true;
          break;
        }
      }
      if (!filled) list.as_array().push_back(official_table());
      for (Value& item : list.as_array()) item.set_inline(true);
      list.set_inline(true);
      return set(path, list);
    }
    // A scalar holds no provider entries; replacing it with the list is the
    // only way sign-in can work, and the kernel would refuse the value anyway.
    core::log::event(Level::Warn, "external_auth.providers is not a list; replacing it with the official provider");
    core::serde::Array one;
    one.push_back(official_table());
    return set(path, Value::array(std::move(one)), headers);
  }

  // Appends a [[external_auth.providers]] table at the end of the document,
  // leaving every existing table as it is written.
  std::expected<void, std::string> append_provider_table() {
    std::string added = text();
    if (!added.empty() && !added.ends_with('\n')) added += '\n';
    added += "\n[[external_auth.providers]]\n";
    for (const auto& [key, value] : official_entry()) {
      auto formatted = core::toml::format_value(value);
      if (!formatted) return std::unexpected(formatted.error().display(text()));
      added += key + " = " + *formatted + "\n";
    }
    auto reopened = Editor::open(added);
    if (!reopened) return std::unexpected(reopened.error().display(added));
    editor_ = std::move(*reopened);
    return {};
  }

  Editor editor_;
};

}  // namespace

bool is_custom_oidc_pair(std::string_view client_id, std::string_view issuer_url) {
  return (!client_id.empty() && client_id != kOfficialClientId) ||
         (!issuer_url.empty() && issuer_url != kOfficialIssuerUrl);
}

std::expected<bool, std::string> migrate_existing_home(const std::filesystem::path& config) {
  auto text = core::read_file(config);
  if (!text) return std::unexpected(text.error().display());
  auto editor = Editor::open(*text);
  if (!editor) return std::unexpected(editor.error().display(*text));
  Migration migration(std::move(*editor));

  bool changed = false;
  for (auto step : {&Migration::sign_in, &Migration::registry, &Migration::embedding}) {
    auto stepped = (migration.*step)();
    if (!stepped) return std::unexpected(stepped.error());
    changed = changed || *stepped;
  }
  if (!changed) return false;
  if (auto written = core::atomic_write(config, migration.text(), core::FileMode::Secret); !written) {
    return std::unexpected(written.error().display());
  }
  restrict_file_mode(config);
  return true;
}

}  // namespace corvexa::desktop
