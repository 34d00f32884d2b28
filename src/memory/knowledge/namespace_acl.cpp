/*
 * Matches a namespace name against a user's glob patterns and hides PII in memory items before
 * they are handed out. The three access checks end in one shared matcher, which refuses by
 * default: an empty pattern list admits nothing. Redaction is a separate step that checks no
 * namespace; it rewrites the caller's items in place.
 */
#include "memory/knowledge/namespace_acl.h"

#include <fmt/format.h>

#include <vector>

#include "core/text.h"
#include "types/policy/taint.h"

namespace corvexa::memory {
namespace {

std::expected<void, NamespaceGate> check(std::span<const std::string> patterns, std::string_view name_space,
                                         std::string_view verb) {
  // Tested before the patterns, so that not even a pattern matching everything can admit a name
  // with a parent step.
  if (!types::has_path_traversal(name_space)) {
    for (const std::string& pattern : patterns) {
      if (types::namespace_glob_matches(pattern, name_space)) return {};
    }
  }
  return std::unexpected(
      NamespaceGate::deny(fmt::format("memory namespace '{}' is not {} for the current user", name_space, verb)));
}

// The label text of TaintLabel::Pii as memory metadata carries it.
std::string pii_label() { return core::ascii_lower(types::display_name(types::TaintLabel::Pii)); }

// The string test must come first, since get_ref is valid only on a value that holds a string.
bool is_pii_label(const Json& value, const std::string& label) {
  return value.is_string() && core::ascii_iequals(value.get_ref<const std::string&>(), label);
}

bool tagged_pii(const types::MemoryMetadata& metadata, const std::string& label) {
  const auto it = metadata.find(std::string(kTaintLabelsKey));
  if (it == metadata.end()) return false;
  const Json& labels = it->second;
  if (labels.is_array()) {
    for (const Json& entry : labels) {
      if (is_pii_label(entry, label)) return true;
    }
    // A list without the label ends here as untagged; redact_all then still scans the item's text.
    return false;
  }
  return is_pii_label(labels, label);
}

}  // namespace

std::expected<void, NamespaceGate> MemoryNamespaceGuard::check_read(std::string_view name_space) const {
  return check(access_.readable_namespaces, name_space, "readable");
}

std::expected<void, NamespaceGate> MemoryNamespaceGuard::check_write(std::string_view name_space) const {
  return check(access_.writable_namespaces, name_space, "writable");
}

std::expected<void, NamespaceGate> MemoryNamespaceGuard::check_delete(std::string_view name_space) const {
  // This refusal comes first, so a user without delete rights gets the same text whatever the
  // namespace is.
  if (!access_.delete_allowed) return std::unexpected(NamespaceGate::deny("memory delete is not permitted for the current user"));
  return check_write(name_space);
}

void MemoryNamespaceGuard::redact_all(std::span<types::MemoryItem> items) const {
  if (access_.pii_access) return;
  const std::string label = pii_label();
  for (types::MemoryItem& item : items) {
    if (tagged_pii(item.metadata, label)) {
      item.content = std::string(kPiiRedactionMarker);
    } else {
      std::string scrubbed = types::redact_pii_in_text(item.content, kPiiRedactionMarker);
      // Skipping unchanged items here keeps the redacted flag off them.
      if (scrubbed == item.content) continue;
      item.content = std::move(scrubbed);
    }
    item.metadata[std::string(kRedactedKey)] = true;
  }
}

}  // namespace corvexa::memory
