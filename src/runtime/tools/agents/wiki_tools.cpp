/*
 * Runs the wiki tools as a chain of checks in front of the kernel's wiki role. Each tool tests the
 * kernel pointer, then the input, then the memory rules, and looks up the wiki role last, so a
 * refused caller gets a permission error even if the wiki is off. The shared helpers turn each
 * failure into a ToolError and print each result the same way. Writing adds one more step,
 * building the provenance from the caller and the clock.
 */
#include "runtime/tools/agents/wiki_tools.h"

#include <cstdint>

#include "core/text.h"
#include "core/time.h"
#include "runtime/handle/kernel_handle.h"
#include "runtime/handle/wiki_access.h"

namespace corvexa::runtime::tools::agents {
namespace {

constexpr std::size_t kCompactOutputAboveBytes = 1024;
constexpr std::uint64_t kSearchLimitMax = 100;
constexpr std::uint64_t kSearchLimitDefault = 10;

ToolOutcome no_kernel() { return std::unexpected(ToolError::unavailable("Kernel handle")); }

// The wiki role of the handle; a handle without one answers as a kernel
// whose wiki is off.
std::expected<handle::WikiAccess*, ToolError> wiki_of(handle::KernelHandle& kernel, std::string_view operation) {
  if (auto* wiki = handle::wiki_access_of(&kernel)) return wiki;
  return std::unexpected(ToolError::upstream(types::CorvexaError::unavailable(operation)));
}

// Returns a copy that no longer depends on the local text, so the trimmed result may outlive this
// call.
std::expected<std::string, ToolError> required_trimmed(const Json& input, std::string_view key) {
  auto text = required_text(input, key);
  if (!text) return std::unexpected(std::move(text.error()));
  return require_non_empty(*text, key);
}

// The sense is inverted on the way through: enforce_memory_acl returns a value when it refuses and
// nothing when it allows.
std::expected<void, ToolError> acl(handle::KernelHandle& kernel, const MemoryCaller& caller, bool write) {
  if (auto refused = enforce_memory_acl(kernel, caller, write, kWikiAclNamespace)) {
    return std::unexpected(ToolError::permission_denied(std::move(*refused)));
  }
  return {};
}

// A limit that is absent, negative or not a JSON integer falls back to 10 without an error, so "5"
// and 5.0 both give 10. Larger values are cut, 5000 to 100, and 0 stays 0.
std::uint64_t search_limit(const Json& input) {
  if (!input.is_object()) return kSearchLimitDefault;
  const auto found = input.find("limit");
  if (found == input.end() || !found->is_number_integer()) return kSearchLimitDefault;
  // The signed read is made only for numbers not stored as unsigned. Otherwise a value above the
  // signed 64-bit range could look negative and give 10, where it should be cut to 100.
  if (!found->is_number_unsigned() && found->get<std::int64_t>() < 0) return kSearchLimitDefault;
  return std::min(found->get<std::uint64_t>(), kSearchLimitMax);
}

ToolOutcome answer(std::expected<Json, types::CorvexaError> value) {
  if (!value) return std::unexpected(ToolError::upstream(std::move(value.error())));
  return format_output(*value);
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::expected<std::string, ToolError> require_non_empty(std::string_view text, std::string_view name) {
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return std::unexpected(ToolError::invalid_parameter(name, "must not be empty or whitespace"));
  return std::string(trimmed);
}

// The size test is on the compact text, not on what is returned: a value of 1000 compact bytes is
// printed indented even if that takes it past 1024, and one of 1025 stays compact.
std::string format_output(const Json& value) {
  std::string out = dump_json(value);
  if (out.size() <= kCompactOutputAboveBytes) out = dump_json(value, 2);
  return out;
}

ToolOutcome tool_wiki_get(const Json& input, handle::KernelHandle* kernel, const MemoryCaller& caller) {
  if (kernel == nullptr) return no_kernel();
  auto topic = required_trimmed(input, "topic");
  if (!topic) return std::unexpected(std::move(topic.error()));
  if (auto ok = acl(*kernel, caller, false); !ok) return std::unexpected(std::move(ok.error()));
  auto wiki = wiki_of(*kernel, "wiki_get");
  if (!wiki) return std::unexpected(std::move(wiki.error()));
  return answer((*wiki)->wiki_get(*topic));
}

ToolOutcome tool_wiki_search(const Json& input, handle::KernelHandle* kernel, const MemoryCaller& caller) {
  if (kernel == nullptr) return no_kernel();
  auto query = required_trimmed(input, "query");
  if (!query) return std::unexpected(std::move(query.error()));
  const std::uint64_t limit = search_limit(input);
  if (auto ok = acl(*kernel, caller, false); !ok) return std::unexpected(std::move(ok.error()));
  auto wiki = wiki_of(*kernel, "wiki_search");
  if (!wiki) return std::unexpected(std::move(wiki.error()));
  return answer((*wiki)->wiki_search(*query, static_cast<std::size_t>(limit)));
}

ToolOutcome tool_wiki_write(const Json& input, handle::KernelHandle* kernel, const MemoryCaller& caller) {
  if (kernel == nullptr) return no_kernel();
  auto topic = required_trimmed(input, "topic");
  if (!topic) return std::unexpected(std::move(topic.error()));
  // The body is trimmed like the topic, so white space at its ends is not stored.
  auto body = required_trimmed(input, "body");
  if (!body) return std::unexpected(std::move(body.error()));
  const auto force_field = input.find("force");
  // Anything but the JSON value true leaves force off, including "true" and 1.
  const bool force = force_field != input.end() && force_field->is_boolean() && force_field->get<bool>();
  if (auto ok = acl(*kernel, caller, true); !ok) return std::unexpected(std::move(ok.error()));
  // An absent id and a blank one both end up empty and are refused alike, so no write reaches the
  // wiki without a named author.
  const std::string radur = caller.radur_id ? std::string(core::trim_white_space(*caller.radur_id)) : std::string();
  if (radur.empty()) return std::unexpected(ToolError::missing_parameter("radur_id"));
  Json provenance = Json::object();
  provenance["radur"] = radur;
  // Channel and sender are written as null when unknown, so the provenance has the same four
  // members on every write.
  provenance["channel"] = text_or_null(caller.channel);
  provenance["sender"] = text_or_null(caller.sender_id);
  provenance["at"] = core::format_rfc3339(core::now_utc());
  auto wiki = wiki_of(*kernel, "wiki_write");
  if (!wiki) return std::unexpected(std::move(wiki.error()));
  return answer((*wiki)->wiki_write(*topic, *body, provenance, force));
}

}  // namespace corvexa::runtime::tools::agents
