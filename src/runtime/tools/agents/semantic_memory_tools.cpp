/*
 * Runs the semantic memory tools along one path: the kernel and the caller's id are checked, then
 * the input where a tool reads any, then a single kernel call is made and its result is put into
 * words or JSON. Kernel errors all go through semantic_tool_error, so a denial looks the same from
 * each tool. Search and add share render_fragments, while the duplicates tool builds shorter rows
 * of its own. A result with nothing in it, such as no match or no duplicates, is answered with a
 * sentence and not an error.
 */
#include "runtime/tools/agents/semantic_memory_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/text.h"
#include "core/time.h"
#include "memory/knowledge/memory_browse.h"
#include "runtime/handle/semantic_memory.h"
#include "runtime/tools/agents/kv_memory_tools.h"

namespace corvexa::runtime::tools::agents {
namespace {

using types::CorvexaError;

// JSON has no form for NaN or infinity, so such a value becomes an explicit null, the same as an
// absent one. The widening to double keeps the float's exact value, so 0.8 is written as
// 0.800000011920929.
Json finite_or_null(std::optional<float> value) {
  if (!value || !std::isfinite(*value)) return Json(nullptr);
  return Json(static_cast<double>(*value));
}

// A JSON number of the input, or none when absent or not a number.
std::optional<double> number_field(const Json& input, std::string_view key) {
  if (!input.is_object()) return std::nullopt;
  const auto found = input.find(key);
  if (found == input.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

// Never refuses a limit: a missing or unusable one gives the default and an integer out of range
// is pulled in. So 0 gives 1, 20 stays 20 and 200 gives 50, while -3, 2.5 and "20" all give 5.
std::size_t search_limit(const Json& input) {
  if (!input.is_object()) return kSemanticSearchDefaultLimit;
  const auto found = input.find("limit");
  if (found == input.end() || !found->is_number_integer()) return kSemanticSearchDefaultLimit;
  std::uint64_t asked = 0;
  // Unsigned values are read as such, because one above the signed 64-bit range would otherwise
  // look negative and fall back to the default instead of the maximum.
  if (found->is_number_unsigned()) {
    asked = found->get<std::uint64_t>();
  } else {
    const auto value = found->get<std::int64_t>();
    if (value < 0) return kSemanticSearchDefaultLimit;
    asked = static_cast<std::uint64_t>(value);
  }
  // The clamp is done in 64 bits before the cast, so a huge value cannot be cut to a small one
  // where size_t is narrower.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(asked, 1, kSemanticSearchMaxLimit));
}

// What every tool checks before its input: a kernel, and the calling
// agent's id.
std::optional<ToolError> refused_before_input(const handle::SemanticMemory* kernel, const MemoryCaller& caller,
                                              std::string_view tool) {
  if (kernel == nullptr) return ToolError::unavailable("Kernel handle");
  // Passing this check is what lets each tool dereference caller.radur_id further down, so it must
  // stay ahead of the kernel call.
  if (!caller.radur_id) return caller_radur_id_missing(tool);
  return std::nullopt;
}

// The shortest text that reads back as the same 32-bit float (0.8, not
// 0.800000011920929).
std::string float_text(float value) { return fmt::format("{}", value); }

}  // namespace

std::string render_fragments(std::span<const types::MemoryItem> items) {
  Json out = Json::array();
  for (const types::MemoryItem& item : items) {
    Json row = Json::object();
    row["id"] = item.id;
    row["content"] = item.content;
    row["level"] = memory::scope_of_level(item.level);
    // The category key is present even when there is none, whereas the similarity key below is
    // left out for an item that was not scored. A score that is not finite still gets its key,
    // with null.
    row["category"] = item.category ? Json(*item.category) : Json(nullptr);
    row["confidence"] = finite_or_null(item.confidence);
    row["created_at"] = core::format_rfc3339(item.created_at);
    if (item.similarity) row["similarity"] = finite_or_null(item.similarity);
    out.push_back(std::move(row));
  }
  return out.dump(2);
}

// Takes the error by value so that the upstream case can pass it on whole. A denial keeps only its
// message text.
ToolError semantic_tool_error(CorvexaError error) {
  if (error.kind() == CorvexaError::Kind::CapabilityDenied || error.kind() == CorvexaError::Kind::AuthDenied) {
    return ToolError::permission_denied(error.message());
  }
  return ToolError::upstream(std::move(error));
}

ToolOutcome tool_memory_semantic_search(const Json& input, handle::SemanticMemory* kernel,
                                        const MemoryCaller& caller) {
  if (auto refused = refused_before_input(kernel, caller, "memory_semantic_search")) return std::unexpected(std::move(*refused));
  auto query = required_text(input, "query");
  if (!query) return std::unexpected(std::move(query.error()));
  // Trimming serves only this test. The kernel receives the query with its outer white space
  // intact.
  if (core::trim_white_space(*query).empty()) {
    return std::unexpected(ToolError::invalid_parameter("query", "must not be empty or whitespace"));
  }
  const std::size_t limit = search_limit(input);
  std::optional<float> min_confidence;
  if (const auto value = number_field(input, "min_confidence")) {
    // Written as a negated range test so that NaN, for which every comparison is false, is refused
    // too. The double is tested before narrowing: 1.00000001 would round to 1.0 as a float and
    // slip through.
    if (!(*value >= 0.0 && *value <= 1.0)) {
      return std::unexpected(
          ToolError::invalid_parameter("min_confidence", fmt::format("must be between 0.0 and 1.0, got {}", *value)));
    }
    min_confidence = static_cast<float>(*value);
  }
  std::optional<float> min_similarity;
  if (const auto value = number_field(input, "min_similarity")) {
    // Cosine-like bounds are not assumed to start at zero: -0.2 is accepted here, though it would
    // be refused as a confidence. NaN fails this test as well.
    if (!(std::fabs(*value) <= 1.0)) {
      return std::unexpected(
          ToolError::invalid_parameter("min_similarity", fmt::format("must be between -1.0 and 1.0, got {}", *value)));
    }
    min_similarity = static_cast<float>(*value);
  }
  auto items = kernel->memory_semantic_search(*query, *caller.radur_id, limit, min_confidence, min_similarity,
                                              caller.sender_id, caller.channel);
  if (!items) return std::unexpected(semantic_tool_error(std::move(items.error())));
  if (!items->empty()) return render_fragments(*items);
  // The hint appears only when a similarity floor was given, since that floor may be why nothing
  // came back. A confidence floor adds no hint.
  const std::string hint =
      min_similarity ? fmt::format(" Nothing scored at or above min_similarity {}; retry with a lower floor, or omit "
                                   "it, to see what the closest matches actually were.",
                                   float_text(*min_similarity))
                     : std::string();
  return fmt::format(
      "No semantic memories matched '{}'. (Searched this agent's semantic memory; key/value entries are a separate "
      "store — use memory_list / memory_recall for those.){}",
      *query, hint);
}

ToolOutcome tool_memory_semantic_forget(const Json& input, handle::SemanticMemory* kernel,
                                        const MemoryCaller& caller) {
  if (auto refused = refused_before_input(kernel, caller, "memory_semantic_forget")) return std::unexpected(std::move(*refused));
  auto given = required_text(input, "memory_id");
  if (!given) return std::unexpected(std::move(given.error()));
  // The trimmed text is what gets parsed, sent to the kernel and quoted in both answers, so white
  // space around a pasted id does no harm.
  const std::string id(core::trim_white_space(*given));
  if (!types::MemoryId::parse(id)) {
    return std::unexpected(ToolError::invalid_parameter(
        "memory_id", "must be a memory id (UUID) as returned by memory_semantic_search"));
  }
  auto forgotten = kernel->memory_semantic_forget(id, *caller.radur_id, caller.sender_id, caller.channel);
  if (!forgotten) return std::unexpected(semantic_tool_error(std::move(forgotten.error())));
  // The kernel reports false when it deleted nothing, which is kept apart from a failed call: it
  // becomes ordinary text that tells the model how to find a current id.
  if (*forgotten) return fmt::format("Forgot semantic memory '{}'.", id);
  return fmt::format(
      "No semantic memory '{}' belongs to this agent — nothing was deleted. Run memory_semantic_search first to get "
      "a current id.",
      id);
}

ToolOutcome tool_memory_semantic_add(const Json& input, handle::SemanticMemory* kernel, const MemoryCaller& caller) {
  if (auto refused = refused_before_input(kernel, caller, "memory_semantic_add")) return std::unexpected(std::move(*refused));
  auto given = required_text(input, "content");
  if (!given) return std::unexpected(std::move(given.error()));
  const std::string content(core::trim_white_space(*given));
  if (content.empty()) {
    return std::unexpected(ToolError::invalid_parameter("content", "must not be empty or whitespace"));
  }
  // size() counts bytes, not characters: 3000 characters of three bytes each make 9000 bytes and
  // are refused. White space at the ends is already gone and does not count.
  if (content.size() > kSemanticAddMaxBytes) {
    return std::unexpected(ToolError::invalid_parameter(
        "content", fmt::format("too long: {} bytes (max {}). Semantic memories hold distilled facts; store documents "
                               "as files instead.",
                               content.size(), kSemanticAddMaxBytes)));
  }
  auto stored = kernel->memory_semantic_add(content, *caller.radur_id, caller.sender_id, caller.channel);
  if (!stored) return std::unexpected(semantic_tool_error(std::move(stored.error())));
  // One text may yield no memory, one or several, so an empty list is a normal outcome and must be
  // told apart from the error above.
  if (stored->empty()) {
    return std::string(
        "Nothing was stored: the memory extractor found no durable fact in that content (it may already be "
        "recorded). Rephrase it as a standalone fact, or use memory_store for an exact key/value entry.");
  }
  // The ending follows the number stored: "1 semantic memory", but "3 semantic memories".
  return fmt::format("Stored {} semantic memor{}:\n{}", stored->size(), stored->size() == 1 ? "y" : "ies",
                     render_fragments(*stored));
}

ToolOutcome tool_memory_semantic_stats(const Json& /*input*/, handle::SemanticMemory* kernel,
                                       const MemoryCaller& caller) {
  if (auto refused = refused_before_input(kernel, caller, "memory_semantic_stats")) return std::unexpected(std::move(*refused));
  auto stats = kernel->memory_semantic_stats(*caller.radur_id, caller.sender_id, caller.channel);
  if (!stats) return std::unexpected(semantic_tool_error(std::move(stats.error())));
  return stats->dump(2);
}

ToolOutcome tool_memory_semantic_duplicates(const Json& /*input*/, handle::SemanticMemory* kernel,
                                            const MemoryCaller& caller) {
  if (auto refused = refused_before_input(kernel, caller, "memory_semantic_duplicates")) return std::unexpected(std::move(*refused));
  auto groups = kernel->memory_semantic_duplicates(*caller.radur_id, caller.sender_id, caller.channel);
  if (!groups) return std::unexpected(semantic_tool_error(std::move(groups.error())));
  Json rendered = Json::array();
  std::size_t covered = 0;
  for (const std::vector<types::MemoryItem>& group : *groups) {
    // Groups of fewer than two are dropped before they are counted. This also keeps the
    // subtraction in the summary from wrapping below zero, as each counted group adds at least 2
    // to covered and 1 to count.
    if (group.size() < 2) continue;
    Json members = Json::array();
    for (const types::MemoryItem& item : group) {
      Json row = Json::object();
      row["id"] = item.id;
      row["content"] = item.content;
      row["confidence"] = finite_or_null(item.confidence);
      row["created_at"] = core::format_rfc3339(item.created_at);
      members.push_back(std::move(row));
    }
    covered += group.size();
    // Each inner pair starts with a string, so the JSON library reads this list as an object. The
    // count comes from the group itself, so moving the members away does not affect it.
    rendered.push_back(Json{{"count", group.size()}, {"memories", std::move(members)}});
  }
  if (rendered.empty()) return std::string("No near-duplicate memories found in this agent's semantic memory.");
  const std::size_t count = rendered.size();
  // One memory per group is kept, hence covered minus count. Groups of 3, 2 and 1 give two
  // rendered groups covering 5 memories, with 3 to retract.
  return fmt::format(
      "{} duplicate group{} covering {} memories. Consolidation would keep the newest of each group and retract the "
      "other {}.\n{}",
      count, count == 1 ? "" : "s", covered, covered - count, rendered.dump(2));
}

ToolOutcome tool_memory_semantic_consolidate(const Json& /*input*/, handle::SemanticMemory* kernel,
                                             const MemoryCaller& caller) {
  if (auto refused = refused_before_input(kernel, caller, "memory_semantic_consolidate")) return std::unexpected(std::move(*refused));
  auto retracted = kernel->memory_semantic_consolidate(*caller.radur_id, caller.sender_id, caller.channel);
  if (!retracted) return std::unexpected(semantic_tool_error(std::move(retracted.error())));
  // The number counts retracted memories, not groups, and zero gets its own sentence so that the
  // model does not read it as work done.
  if (*retracted == 0) {
    return std::string("Nothing to consolidate: no near-duplicate groups were found, so no memories were retracted.");
  }
  return fmt::format(
      "Consolidated this agent's semantic memory: retracted {} duplicate memor{}, keeping the newest of each group.",
      *retracted, *retracted == 1 ? "y" : "ies");
}

}  // namespace corvexa::runtime::tools::agents
