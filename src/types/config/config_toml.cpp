#include "types/config/config_toml.h"

#include "core/toml/layout.h"
#include "core/toml/to_value.h"

namespace corvexa::types {

std::expected<std::string, TomlWriteError> to_toml_pretty(const KernelConfig& config) {
  auto text = kernel_config_to_toml(config);
  if (!text) return std::unexpected(TomlWriteError{std::move(text.error().message)});
  return std::move(*text);
}

std::expected<std::string, TomlWriteError> to_toml_compact(const KernelConfig& config) {
  // The canonical rendering owns the record's skip rules; its tree, read
  // back, is the same document, which is then laid out again.
  auto pretty = kernel_config_to_toml(config);
  if (!pretty) return std::unexpected(TomlWriteError{std::move(pretty.error().message)});
  auto tree = core::toml::parse_to_value(*pretty);
  if (!tree) return std::unexpected(TomlWriteError{std::move(tree.error().message)});
  auto text = core::toml::write_document(*tree, core::toml::ArrayLayout::OneLine);
  if (!text) return std::unexpected(TomlWriteError{std::move(text.error().message)});
  return std::move(*text);
}

}  // namespace corvexa::types
