#include "types/mcp/mcp_catalog_entry.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "core/text.h"

namespace corvexa::types {

namespace {

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// NUL, LF and CR: each would end or split a header line.
bool holds_line_control(std::string_view text) { return text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos; }

}  // namespace

std::string_view mcp_category_display_name(McpCategory category) {
  switch (category) {
    case McpCategory::DevTools: return "Dev Tools";
    case McpCategory::Productivity: return "Productivity";
    case McpCategory::Communication: return "Communication";
    case McpCategory::Data: return "Data";
    case McpCategory::Cloud: return "Cloud";
    case McpCategory::Ai: return "AI & Search";
  }
  return {};
}

bool is_valid_placeholder_name(std::string_view name) {
  if (name.empty() || !(ascii_letter(name.front()) || name.front() == '_')) return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) { return ascii_letter(c) || ascii_digit(c) || c == '_'; });
}

bool is_valid_header_name(std::string_view name) {
  constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
    return ascii_letter(c) || ascii_digit(c) || kTokenMarks.find(c) != std::string_view::npos;
  });
}

std::expected<std::string, std::string> substitute_header_placeholders(std::string_view value,
                                                                       const PlaceholderResolver& resolve) {
  std::string out;
  out.reserve(value.size());
  std::string_view rest = value;
  while (true) {
    const std::size_t open = rest.find("${");
    if (open == std::string_view::npos) {
      out += rest;
      return out;
    }
    out += rest.substr(0, open);
    const std::string_view after = rest.substr(open + 2);
    const std::size_t close = after.find('}');
    if (close == std::string_view::npos) return std::unexpected("unterminated '${' placeholder in header value");
    const std::string_view name = after.substr(0, close);
    if (!is_valid_placeholder_name(name)) {
      return std::unexpected(fmt::format("invalid placeholder '${{{}}}' in header value", name));
    }
    auto replacement = resolve(name);
    if (!replacement) return std::unexpected(std::move(replacement.error()));
    // A resolved credential holding a line break or NUL would inject header
    // lines of its own; refused like such a character in a literal value.
    if (holds_line_control(*replacement)) {
      return std::unexpected(
          fmt::format("placeholder '${{{}}}' resolves to a value with a control character", name));
    }
    out += *replacement;
    rest = after.substr(close + 1);
  }
}

std::expected<std::vector<std::string>, std::string> header_placeholder_names(std::string_view value) {
  std::vector<std::string> names;
  auto done = substitute_header_placeholders(value, [&](std::string_view name) -> std::expected<std::string, std::string> {
    names.emplace_back(name);
    return std::string();
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return names;
}

std::expected<void, std::string> McpCatalogEntry::validate() const {
  if (headers.empty()) return {};
  if (std::holds_alternative<McpCatalogTransport::Stdio>(transport.value)) {
    return std::unexpected("headers are only supported on the sse and http transports");
  }
  std::unordered_set<std::string> seen;
  for (const auto& header : headers) {
    if (!is_valid_header_name(header.name)) return std::unexpected(fmt::format("invalid header name '{}'", header.name));
    if (!seen.insert(core::ascii_lower(header.name)).second) {
      return std::unexpected(fmt::format("duplicate header '{}'", header.name));
    }
    if (holds_line_control(header.value)) {
      return std::unexpected(fmt::format("header '{}' value contains a control character", header.name));
    }
    auto names = header_placeholder_names(header.value);
    if (!names) return std::unexpected(fmt::format("header '{}': {}", header.name, names.error()));
    for (const auto& name : *names) {
      const bool known = std::any_of(required_env.begin(), required_env.end(),
                                     [&](const McpCatalogRequiredEnv& env) { return env.name == name; });
      if (!known) {
        return std::unexpected(fmt::format(
            "header '{}' references '${{{}}}', which is not one of this entry's required_env names", header.name, name));
      }
    }
  }
  return {};
}

McpCatalogTexts translate(const McpCatalogEntry& entry, std::string_view language) {
  McpCatalogTexts texts{entry.name, entry.description, entry.setup_instructions};
  const auto found = entry.i18n.find(std::string(language));
  if (found == entry.i18n.end()) return texts;
  const McpCatalogI18n& t = found->second;
  if (t.name) texts.name = *t.name;
  if (t.description) texts.description = *t.description;
  if (t.setup_instructions) texts.setup_instructions = *t.setup_instructions;
  return texts;
}

std::expected<McpCatalogEntry, std::string> mcp_catalog_entry_from_toml(std::string_view text) {
  auto entry = serde::from_toml<McpCatalogEntry>(text);
  if (!entry) return std::unexpected(entry.error().display());
  return std::move(*entry);
}

}  // namespace corvexa::types
