#include "runtime/tools/agents/kv_memory_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/text_cut.h"
#include "runtime/handle/memory_access.h"

namespace corvexa::runtime::tools::agents {
namespace {

constexpr std::size_t kMemoryKeyMaxBytes = 256;
constexpr std::size_t kRecallShownMaxBytes = 65'536;
constexpr std::size_t kNearKeysMax = 5;
constexpr std::size_t kNearKeyPrefixesMax = 4;
constexpr std::size_t kNearKeyPrefixMinBytes = 3;
constexpr std::uint64_t kDefaultListLimit = 100;

bool allowed_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

std::expected<void, ToolError> check_store_key(std::string_view key) {
  if (key.empty()) return std::unexpected(ToolError::invalid_parameter("key", "Memory key must not be empty"));
  if (key.size() > kMemoryKeyMaxBytes) {
    return std::unexpected(ToolError::invalid_parameter(
        "key", fmt::format("Memory key too long: {} bytes (max {})", key.size(), kMemoryKeyMaxBytes)));
  }
  if (!std::all_of(key.begin(), key.end(), allowed_key_char)) {
    return std::unexpected(ToolError::invalid_parameter(
        "key", "Memory key contains invalid characters (allowed: alphanumeric, _, -, .)"));
  }
  return {};
}

// A JSON non-negative integer, else `fallback`.
std::uint64_t count_or(const Json& input, std::string_view key, std::uint64_t fallback) {
  if (!input.is_object()) return fallback;
  const auto found = input.find(key);
  if (found == input.end() || !found->is_number_integer()) return fallback;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  const auto value = found->get<std::int64_t>();
  return value >= 0 ? static_cast<std::uint64_t>(value) : fallback;
}

std::expected<void, ToolError> acl(handle::MemoryAccess& kernel, const MemoryCaller& caller, bool write) {
  if (auto refused = enforce_memory_acl(kernel, caller, write, kv_acl_namespace(caller.sender_id))) {
    return std::unexpected(ToolError::permission_denied(std::move(*refused)));
  }
  return {};
}

// The texts before each "-", ":" or "_" at byte 3 or later, and the whole key
// when it has 3 bytes or more; longest first.
std::vector<std::string> near_key_prefixes(std::string_view key) {
  std::vector<std::string> out;
  for (std::size_t i = kNearKeyPrefixMinBytes; i < key.size(); ++i) {
    if (key[i] == '-' || key[i] == ':' || key[i] == '_') out.emplace_back(key.substr(0, i));
  }
  if (key.size() >= kNearKeyPrefixMinBytes) out.emplace_back(key);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return out;
}

std::vector<std::string> near_keys(handle::MemoryAccess& kernel, std::string_view key, const MemoryCaller& caller) {
  std::vector<std::string> found;
  const auto prefixes = near_key_prefixes(key);
  for (std::size_t i = 0; i < prefixes.size() && i < kNearKeyPrefixesMax && found.size() < kNearKeysMax; ++i) {
    auto keys = kernel.memory_keys_with_prefix(prefixes[i], caller.radur_id, caller.sender_id, kNearKeysMax);
    if (!keys) break;
    for (auto& k : *keys) {
      if (found.size() >= kNearKeysMax) break;
      if (std::find(found.begin(), found.end(), k) == found.end()) found.push_back(std::move(k));
    }
  }
  return found;
}

ToolOutcome no_kernel() { return std::unexpected(ToolError::unavailable("Kernel handle")); }

}  // namespace

std::string kv_acl_namespace(const std::optional<std::string>& sender_id) {
  return sender_id ? "kv:" + *sender_id : std::string("kv");
}

std::optional<std::string> enforce_memory_acl(handle::MemoryAccess& kernel, const MemoryCaller& caller, bool write,
                                              std::string_view name_space) {
  const auto guard = kernel.memory_acl_for_sender(caller.sender_id, caller.channel);
  if (!guard) return std::nullopt;
  const auto checked = write ? guard->check_write(name_space) : guard->check_read(name_space);
  if (checked) return std::nullopt;
  return fmt::format("Access denied: your user policy does not permit this memory operation on namespace '{}' ({}).",
                     name_space, checked.error().display());
}

ToolOutcome tool_memory_store(const Json& input, handle::MemoryAccess* kernel, const MemoryCaller& caller) {
  if (kernel == nullptr) return no_kernel();
  auto key = required_text(input, "key");
  if (!key) return std::unexpected(std::move(key.error()));
  if (auto ok = check_store_key(*key); !ok) return std::unexpected(std::move(ok.error()));
  const auto value = input.find("value");
  if (value == input.end()) return std::unexpected(ToolError::missing_parameter("value"));
  if (auto ok = acl(*kernel, caller, true); !ok) return std::unexpected(std::move(ok.error()));
  if (auto stored = kernel->memory_store(*key, *value, caller.radur_id, caller.sender_id); !stored) {
    return std::unexpected(ToolError::upstream(std::move(stored.error())));
  }
  return fmt::format("Stored value under key '{}'.", *key);
}

ToolOutcome tool_memory_recall(const Json& input, handle::MemoryAccess* kernel, const MemoryCaller& caller) {
  if (kernel == nullptr) return no_kernel();
  auto key = required_text(input, "key");
  if (!key) return std::unexpected(std::move(key.error()));
  if (auto ok = acl(*kernel, caller, false); !ok) return std::unexpected(std::move(ok.error()));
  auto value = kernel->memory_recall(*key, caller.radur_id, caller.sender_id);
  if (!value) return std::unexpected(ToolError::upstream(std::move(value.error())));
  if (*value) {
    std::string text = dump_json(**value, 2);
    if (text.size() > kRecallShownMaxBytes) {
      text = std::string(core::prefix_bytes(text, kRecallShownMaxBytes)) + "... [truncated]";
    }
    return text;
  }
  const auto near = near_keys(*kernel, *key, caller);
  if (near.empty()) {
    return fmt::format(
        "No value found for key '{}'. (Searched this agent's key/value memory, which is keyed and exact: use "
        "memory_list to see every key in this scope, or memory_semantic_search for meaning-based lookup \u2014 a "
        "miss in one store says nothing about the other.)",
        *key);
  }
  std::string listed;
  for (const auto& k : near) {
    if (!listed.empty()) listed += ", ";
    listed += "'" + k + "'";
  }
  return fmt::format(
      "No value found for key '{}'. Closest keys in this agent's key/value memory: {}. Use memory_list to see every "
      "key in this scope, or memory_semantic_search for meaning-based lookup.",
      *key, listed);
}

ToolOutcome tool_memory_list(const Json& input, handle::MemoryAccess* kernel, const MemoryCaller& caller) {
  if (kernel == nullptr) return no_kernel();
  if (auto ok = acl(*kernel, caller, false); !ok) return std::unexpected(std::move(ok.error()));
  const std::uint64_t limit = count_or(input, "limit", kDefaultListLimit);
  const std::uint64_t offset = count_or(input, "offset", 0);
  auto keys = kernel->memory_list(caller.radur_id, caller.sender_id);
  if (!keys) return std::unexpected(ToolError::upstream(std::move(keys.error())));
  if (keys->empty()) return std::string("No entries found in this agent's memory.");
  const std::uint64_t total = keys->size();
  if (offset >= total || limit == 0) {
    return fmt::format("No entries in range (offset={}, limit={}, total={}).", offset, limit, total);
  }
  const std::uint64_t shown = std::min(limit, total - offset);
  Json page = Json::array();
  for (std::uint64_t i = offset; i < offset + shown; ++i) page.push_back((*keys)[i]);
  std::string text = dump_json(page, 2);
  if (offset + shown < total) {
    text += fmt::format("\n\nShowing {} of {} entries (offset={}). Use offset={} to see more.", shown, total, offset,
                        offset + shown);
  }
  return text;
}

}  // namespace corvexa::runtime::tools::agents
