#include "types/config/kernel_config.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "core/toml/to_value.h"
#include "core/toml/writer.h"
#include "types/identity/home.h"

namespace corvexa::types {
namespace {

using RootCodec = serde::RecordCodec<KernelConfig>;
static_assert(RootCodec::keyed_count == kKernelConfigFieldCount, "the root record has one field per top-level key");

std::string_view key_text(const serde::Value& key) {
  return key.is_string() ? std::string_view(key.as_string()) : std::string_view();
}

// The root's entries in ascending byte order of their keys, the order in
// which they are checked (the first wrong one in that order is reported).
void sort_root(serde::Value& tree) {
  if (!tree.is_map()) return;
  serde::Map& entries = tree.as_map();
  const auto by_key = [](const auto& a, const auto& b) { return key_text(a.first) < key_text(b.first); };
  if (std::is_sorted(entries.begin(), entries.end(), by_key)) return;
  // Order pointers, then move each entry once.
  std::vector<serde::Map::value_type*> order;
  order.reserve(entries.size());
  for (auto& entry : entries) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(), [&](const auto* a, const auto* b) { return by_key(*a, *b); });
  serde::Map sorted;
  sorted.reserve(entries.size());
  for (auto* entry : order) sorted.push_back(std::move(*entry));
  entries = std::move(sorted);
}

// Whether the root holds `key`: by name in a table, by position in the
// array form.
bool holds_root_key(const serde::Value& tree, std::string_view key) {
  if (tree.is_map()) {
    const auto& entries = tree.as_map();
    return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return key_text(entry.first) == key; });
  }
  if (tree.is_array()) return kernel_config_field_index(key) < tree.as_array().size();
  return false;
}

// Set on a thread while it reads a configuration: default_home_dir() then
// answers empty instead of probing (and perhaps creating) the home folder.
thread_local bool t_home_probe_deferred = false;

class DeferHomeProbe {
 public:
  DeferHomeProbe() : previous_(std::exchange(t_home_probe_deferred, true)) {}
  ~DeferHomeProbe() { t_home_probe_deferred = previous_; }
  DeferHomeProbe(const DeferHomeProbe&) = delete;
  DeferHomeProbe& operator=(const DeferHomeProbe&) = delete;

 private:
  bool previous_;
};

// Reads a tree the caller handed over; strings are moved out of it. The home
// folder is looked up only once the read has succeeded, and only when the
// document left home_dir or data_dir empty (absent, in either the named or
// the positional form).
std::expected<KernelConfig, serde::Error> read_root(serde::Value& tree, serde::Source source) {
  sort_root(tree);
  const bool exec_policy_written = holds_root_key(tree, "exec_policy");
  serde::ReadContext ctx(source, /*may_consume=*/true);
  ctx.set_positions_in_path(false);
  std::optional<KernelConfig> config;
  {
    DeferHomeProbe deferred;
    config.emplace();
    if (!serde::Codec<KernelConfig>::read(tree, *config, ctx)) return std::unexpected(ctx.take_error());
  }
  config->exec_policy_written = exec_policy_written;
  if (config->home_dir.empty() || config->data_dir.empty()) {
    const std::filesystem::path home = default_home_dir();
    if (config->home_dir.empty()) config->home_dir = home;
    if (config->data_dir.empty()) config->data_dir = default_data_dir(home);
  }
  return std::move(*config);
}

}  // namespace

std::filesystem::path default_data_dir(const std::filesystem::path& home) {
  if (home.empty()) return {};
  return home / "data";
}

std::filesystem::path default_home_dir() {
  if (t_home_probe_deferred) return {};
  // When no safe home can be settled, the default is left empty rather than
  // pointing into the shared temporary folder, where another local user could
  // plant or read our state; start-up resolves the home itself and refuses
  // with the reason.
  auto home = home_dir();
  if (home) return std::move(*home);
  return {};
}

std::expected<KernelConfig, KernelConfigError> kernel_config_from_toml(std::string_view text) {
  auto tree = core::toml::parse_to_value(text);
  if (!tree) {
    std::string report = tree.error().display(text);
    return std::unexpected(KernelConfigError{std::move(tree.error()), std::move(report)});
  }
  const serde::Span root_span = tree->span();
  auto config = read_root(*tree, serde::Source::Toml);
  if (config) return std::move(*config);
  serde::Error& e = config.error();
  core::toml::Error error{std::move(e.message), std::nullopt, std::move(e.path)};
  // An error that belongs to no value of its own (a key given under its name
  // and its alias) points at the whole document.
  const serde::Span span = e.span.known() && !error.key_path.empty() ? e.span : root_span;
  if (span.known()) error.span = span;
  std::string report = error.display(text);
  return std::unexpected(KernelConfigError{std::move(error), std::move(report)});
}

std::expected<KernelConfig, KernelConfigError> kernel_config_from_tree(serde::Value tree) {
  auto config = read_root(tree, serde::Source::TomlValue);
  if (config) return std::move(*config);
  serde::Error& e = config.error();
  core::toml::Error error{std::move(e.message), std::nullopt, std::move(e.path)};
  std::string report = error.display({});
  return std::unexpected(KernelConfigError{std::move(error), std::move(report)});
}

std::expected<std::string, core::toml::Error> kernel_config_to_toml(const KernelConfig& config) {
  serde::Value tree = serde::to_toml_value(config);
  if (!config.exec_policy_written && tree.is_map()) {
    serde::Map& entries = tree.as_map();
    std::erase_if(entries, [](const auto& entry) { return key_text(entry.first) == "exec_policy"; });
  }
  return core::toml::write_document(tree);
}

std::size_t kernel_config_field_index(std::string_view key) {
  for (std::size_t i = 0; i < RootCodec::keyed_count; ++i) {
    if (RootCodec::keys[i] == key || (!RootCodec::legacy_keys[i].empty() && RootCodec::legacy_keys[i] == key)) {
      return i;
    }
  }
  return kKernelConfigFieldCount;
}

}  // namespace corvexa::types
