/*
 * Has an external program extract memories from a turn's messages. extract_memories sends the
 * messages and categories over the supervised transport and hands the JSON reply to
 * sidecar_extraction_of, which reads it into the private structs here and converts those to the
 * shared memory types. A failed call or an unreadable reply is logged and yields an empty
 * extraction instead of an error value.
 */
#include "runtime/recall/sidecar_memory_extractor.h"

#include <vector>

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"

namespace corvexa::runtime::recall {
namespace {

using Level = core::log::Level;

// One proposed memory as the program sends it.
struct SidecarMemory {
  std::string content;
  std::optional<std::string> category;
  types::MemoryLevel level = types::MemoryLevel::Session;
  types::MemoryMetadata metadata;
};

// The reply of one extraction.
struct SidecarExtraction {
  std::vector<SidecarMemory> memories;
  std::vector<types::RelationTriple> relations;
  bool has_content = false;
  std::string trigger;
};

// `content` is required; the rest default when absent.
constexpr auto serde_describe(serde::Tag<SidecarMemory>) {
  using serde::field;
  using R = SidecarMemory;
  return serde::record<R>("SidecarMemory", field("content", &R::content), field("category", &R::category),
                          field("level", &R::level).defaulted(), field("metadata", &R::metadata).defaulted());
}

constexpr auto serde_describe(serde::Tag<SidecarExtraction>) {
  using serde::field;
  using R = SidecarExtraction;
  return serde::record<R>("SidecarExtraction", field("memories", &R::memories), field("relations", &R::relations),
                          field("has_content", &R::has_content), field("trigger", &R::trigger))
      .defaults_from_record();
}

types::ExtractionResult empty_result() { return types::ExtractionResult{}; }

}  // namespace

// A command of nothing but white space counts as not configured. The constructor does not repeat
// this test.
bool sidecar_configured(const types::MemoryExtractorSidecarConfig& config) {
  return !core::trim_white_space(config.command).empty();
}

// One malformed memory, such as one without `content`, fails the whole reply, so no partial result
// comes out. Any memory sets `has_content` even if the program sent false; a lone relation leaves
// it as sent.
std::expected<types::ExtractionResult, std::string> sidecar_extraction_of(const Json& reply) {
  auto read = serde::from_json_value<SidecarExtraction>(reply);
  if (!read) return std::unexpected(read.error().display());
  types::ExtractionResult result;
  for (SidecarMemory& sent : read->memories) {
    types::MemoryItem item = types::MemoryItem::create(std::move(sent.content), sent.level);
    item.category = std::move(sent.category);
    item.metadata = std::move(sent.metadata);
    result.memories.push_back(std::move(item));
  }
  result.relations = std::move(read->relations);
  result.trigger = std::move(read->trigger);
  // Relations alone do not make the turn worth memorizing.
  result.has_content = !result.memories.empty() || read->has_content;
  return result;
}

// A timeout of 0 selects the default one; it does not mean waiting without limit.
SidecarMemoryExtractor::SidecarMemoryExtractor(const types::MemoryExtractorSidecarConfig& config)
    : transport_(std::make_unique<tools::process::SupervisedTransport>(tools::process::TransportConfig::make(
          config.command, config.args,
          config.request_timeout_secs == 0 ? kDefaultSidecarTimeoutSecs : config.request_timeout_secs,
          std::string(kMemoryExtractorLabel)))) {}

std::expected<types::ExtractionResult, types::CorvexaError> SidecarMemoryExtractor::extract_memories(
    std::span<const Json> messages, std::span<const std::string> categories) const {
  // Both arrays are created before their loops, so the request carries the two keys even when
  // there are no messages or categories.
  Json params = Json::object();
  params["messages"] = Json::array();
  for (const Json& message : messages) params["messages"].push_back(message);
  params["categories"] = Json::array();
  for (const std::string& category : categories) params["categories"].push_back(category);
  Json request = Json::object();
  request["method"] = "extract_memories";
  request["params"] = std::move(params);
  auto reply = transport_->request(std::move(request));
  if (!reply) {
    core::log::event(Level::Warn, "memory extractor sidecar call failed; memorizing nothing this turn",
                     {{"error", reply.error().display()}});
    // The caller cannot tell this from a turn with nothing to remember; only the warning shows the
    // difference.
    return empty_result();
  }
  auto result = sidecar_extraction_of(*reply);
  if (!result) {
    core::log::event(Level::Warn, "memory extractor sidecar: unparseable reply; memorizing nothing",
                     {{"error", result.error()}});
    return empty_result();
  }
  return std::move(*result);
}

}  // namespace corvexa::runtime::recall
