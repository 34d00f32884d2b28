/*
 * Turns the JSON body of a policy write into a PolicyPatch and lays that patch over a configured
 * user. read_policy_patch works in three passes: it refuses unknown keys, decodes the fields
 * through decode_field, then hands the given values to the validate overload for their type. Each
 * check returns an empty Check on success and a message otherwise, and the first message found
 * becomes the answer. apply_policy_patch checks nothing itself, so it relies on a patch that came
 * from read_policy_patch.
 */
#include "api/routes/users/user_policy.h"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "api/routes/users/user_records.h"
#include "core/serde/serde.h"
#include "core/text.h"

namespace corvexa::api::routes::users {
namespace {

// read_policy_patch picks these by index, so their order must match its decode_field calls.
constexpr std::array<std::string_view, 4> kPolicyKeys = {"tool_policy", "tool_categories", "memory_access",
                                                         "channel_tool_rules"};

using Check = std::optional<std::string>;

// No entry blank after trimming and no two equal after trimming.
Check validate_string_list(std::string_view label, const std::vector<std::string>& list) {
  // The views point into the strings of `list`, which outlives the set. With {"web", " web "} the
  // second entry trims to "web", the insert fails and the list is refused.
  std::set<std::string_view> seen;
  for (const auto& entry : list) {
    const std::string_view trimmed = core::trim_white_space(entry);
    if (trimmed.empty()) return fmt::format("{} contains an empty or whitespace-only entry", label);
    if (!seen.insert(trimmed).second) return fmt::format("{} contains duplicate entry '{}'", label, trimmed);
  }
  return std::nullopt;
}

Check validate_channel_rules(const std::map<std::string, types::ChannelToolPolicy>& rules) {
  for (const auto& [channel, rule] : rules) {
    const std::string_view name = core::trim_white_space(channel);
    if (name.empty()) return std::string("channel_tool_rules contains an empty channel name");
    const std::string quoted = core::quote_escaped(name);
    // The limit counts bytes: 64 pass, 65 fail. A name that also passes the character test below
    // is ASCII, where bytes and characters agree.
    if (name.size() > kMaxChannelNameBytes) {
      return fmt::format("channel_tool_rules contains invalid channel name {}: longer than {} chars", quoted,
                         kMaxChannelNameBytes);
    }
    // A control character anywhere is reported before any other character.
    for (std::size_t i = 0; i < name.size(); ++i) {
      const auto byte = static_cast<unsigned char>(name[i]);
      // U+0085 arrives as 0xC2 0x85 and counts as a control character; 0xC2 0xA0 does not and
      // falls to the character test below. The length test keeps a trailing 0xC2 from reading past
      // the end.
      const bool c1 = byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
                      static_cast<unsigned char>(name[i + 1]) >= 0x80;
      if (byte < 0x20 || byte == 0x7F || c1) {
        return fmt::format(
            "channel_tool_rules contains invalid channel name {}: embedded control characters are not allowed",
            quoted);
      }
    }
    if (!std::all_of(name.begin(), name.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
        })) {
      return fmt::format("channel_tool_rules contains invalid channel name {}: must match [a-zA-Z0-9_-]+", quoted);
    }
    // The name can go into the label unescaped, since by now it holds only letters, digits, '_'
    // and '-'.
    if (auto bad = validate_string_list(fmt::format("channel_tool_rules['{}'].allowed_tools", name), rule.allowed_tools)) {
      return bad;
    }
    if (auto bad = validate_string_list(fmt::format("channel_tool_rules['{}'].denied_tools", name), rule.denied_tools)) {
      return bad;
    }
  }
  return std::nullopt;
}

Check validate(const types::UserToolPolicy& policy) {
  if (auto bad = validate_string_list("tool_policy.allowed_tools", policy.allowed_tools)) return bad;
  return validate_string_list("tool_policy.denied_tools", policy.denied_tools);
}

Check validate(const types::UserToolCategories& categories) {
  if (auto bad = validate_string_list("tool_categories.allowed_groups", categories.allowed_groups)) return bad;
  return validate_string_list("tool_categories.denied_groups", categories.denied_groups);
}

Check validate(const types::UserMemoryAccess& access) {
  if (auto bad = validate_string_list("memory_access.readable_namespaces", access.readable_namespaces)) return bad;
  if (auto bad = validate_string_list("memory_access.writable_namespaces", access.writable_namespaces)) return bad;
  // Entries are compared exactly as received, without trimming. Readable {"a"} with writable {"a",
  // "b"} is refused for "b"; an empty writable list passes.
  for (const auto& writable : access.writable_namespaces) {
    if (std::find(access.readable_namespaces.begin(), access.readable_namespaces.end(), writable) ==
        access.readable_namespaces.end()) {
      return fmt::format(
          "memory_access.writable_namespaces['{}'] is not in readable_namespaces (writable must be a subset of "
          "readable)",
          writable);
    }
  }
  return std::nullopt;
}

Check validate(const std::map<std::string, types::ChannelToolPolicy>& rules) { return validate_channel_rules(rules); }

// Reads `key` of `body` into `field`, then checks its value.
template <class T>
Check decode_field(const Json& body, std::string_view key, PolicyField<T>& field) {
  const auto found = body.find(std::string(key));
  if (found == body.end()) return std::nullopt;
  // Null leaves `given` false, so read_policy_patch skips the value checks for this field.
  if (found->is_null()) {
    field.cleared = true;
    return std::nullopt;
  }
  auto value = core::serde::from_json_value<T>(*found);
  if (!value) return fmt::format("{} payload is invalid: {}", key, value.error().display());
  field.given = true;
  field.value = std::move(*value);
  return std::nullopt;
}

// decode_field sets at most one of the two flags; with neither set, the target keeps its stored
// value.
template <class T>
void apply(const PolicyField<T>& field, std::optional<T>& target) {
  if (field.given) target = field.value;
  if (field.cleared) target.reset();
}

}  // namespace

std::expected<PolicyPatch, std::string> read_policy_patch(const Json& body) {
  if (!body.is_object()) return std::unexpected(std::string("request body must be a JSON object"));
  for (const auto& [key, value] : body.items()) {
    // Without this test a misspelt key would count as absent and be silently dropped.
    if (std::find(kPolicyKeys.begin(), kPolicyKeys.end(), key) == kPolicyKeys.end()) {
      return std::unexpected(fmt::format("unknown field '{}' (expected one of: {})", key, fmt::join(kPolicyKeys, ", ")));
    }
  }
  PolicyPatch patch;
  // The braced list decodes all the fields, left to right, before the loop looks at the first
  // result. A memory_access that does not decode is therefore reported ahead of a duplicate tool
  // in tool_policy.
  for (const Check& bad : {decode_field(body, kPolicyKeys[0], patch.tool_policy),
                           decode_field(body, kPolicyKeys[1], patch.tool_categories),
                           decode_field(body, kPolicyKeys[2], patch.memory_access),
                           decode_field(body, kPolicyKeys[3], patch.channel_tool_rules)}) {
    if (bad) return std::unexpected(*bad);
  }
  const Check checks[] = {
      patch.tool_policy.given ? validate(patch.tool_policy.value) : std::nullopt,
      patch.tool_categories.given ? validate(patch.tool_categories.value) : std::nullopt,
      patch.memory_access.given ? validate(patch.memory_access.value) : std::nullopt,
      patch.channel_tool_rules.given ? validate(patch.channel_tool_rules.value) : std::nullopt,
  };
  for (const Check& bad : checks) {
    if (bad) return std::unexpected(*bad);
  }
  return patch;
}

void apply_policy_patch(const PolicyPatch& patch, types::UserConfig& user) {
  apply(patch.tool_policy, user.tool_policy);
  apply(patch.tool_categories, user.tool_categories);
  apply(patch.memory_access, user.memory_access);
  // The target is a plain map, not an optional, so apply does not fit. A given empty map is what
  // removes the stored rules.
  if (patch.channel_tool_rules.given) user.channel_tool_rules = patch.channel_tool_rules.value;
}

}  // namespace corvexa::api::routes::users
