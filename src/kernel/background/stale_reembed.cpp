/*
 * Brings stored vectors that belong to another embedding model into the active model's space. A
 * supervised task locks the kernel and runs one pass, which needs a memory substrate, an active
 * model name and an embedding driver, and does nothing when one is absent. The pass lists the
 * stale rows once, embeds their texts in chunks through a callable and writes each vector back
 * through the semantic store. Because the callable is a parameter, the chunk loop knows neither
 * the driver nor the kernel, and shutdown reaches it as an ordinary embedding error.
 */
#include "kernel/background/stale_reembed.h"

#include <algorithm>
#include <span>

#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "llm/embedding/embedding_bridge.h"
#include "memory/knowledge/embedding_census.h"
#include "memory/memory_substrate.h"

namespace corvexa::kernel {

namespace {

using core::log::Level;

// The kernel driver's own batch call when it has one; else one text at a
// time through the recall contract.
EmbedTexts embed_with(const std::shared_ptr<types::EmbeddingDriver>& driver, std::weak_ptr<CorvexaKernel> kernel) {
  // The closure shares ownership of the driver but holds the kernel weakly, so keeping the closure
  // does not keep the kernel alive.
  return [driver, kernel = std::move(kernel)](const std::vector<std::string_view>& texts)
             -> std::expected<std::vector<std::vector<float>>, std::string> {
    // Shutdown ends the pass at its next chunk.
    const auto live = kernel.lock();
    // The lock is held until the call returns, so the kernel cannot be destroyed during an
    // embedding request. A kernel not owned by a shared_ptr gives an empty weak pointer and ends
    // here too.
    if (!live || live->is_shutting_down()) return std::unexpected(std::string("the kernel is shutting down"));
    // A bridge without an inner driver falls through to the loop below, like a driver of another
    // type.
    if (const auto* bridge = dynamic_cast<const llm::embedding::EmbeddingBridge*>(driver.get());
        bridge != nullptr && bridge->driver()) {
      auto vectors = bridge->driver()->embed(std::span<const std::string_view>(texts));
      if (!vectors) return std::unexpected(vectors.error().display());
      return std::move(*vectors);
    }
    std::vector<std::vector<float>> out;
    out.reserve(texts.size());
    for (const std::string_view text : texts) {
      auto vector = driver->embed_one(text);
      // One failing text fails the whole call, and the vectors already made for this chunk are
      // discarded.
      if (!vector) return std::unexpected(vector.error().display());
      out.push_back(std::move(*vector));
    }
    return out;
  };
}

}  // namespace

std::size_t reembed_stale_embeddings_with(memory::MemorySubstrate& substrate, std::string_view active_model,
                                          std::size_t limit, const EmbedTexts& embed) {
  // Listed once, up front: the texts below are views into these rows, so the list must stay alive
  // and unchanged until the loop ends.
  auto stale = memory::list_stale_embeddings(*substrate.pool(), active_model, limit);
  if (!stale) {
    core::log::event(Level::Warn, "re-embed: listing stale embeddings failed", {{"error", stale.error().display()}});
    return 0;
  }
  if (stale->empty()) return 0;
  core::log::event(Level::Info, "Re-embedding vectors left in a previous embedding model's space (#172)",
                   {{"stale", stale->size()}, {"active_model", std::string(active_model)}});
  std::size_t count = 0;
  for (std::size_t start = 0; start < stale->size(); start += kReembedBatch) {
    // The last chunk may be short: 70 stale rows with a batch of 32 give the ranges 0–32, 32–64
    // and 64–70.
    const std::size_t end = std::min(stale->size(), start + kReembedBatch);
    std::vector<std::string_view> texts;
    texts.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) texts.push_back((*stale)[i].content);
    auto vectors = embed(texts);
    if (!vectors) {
      core::log::event(Level::Warn, "re-embed: embedding call failed — stopping this pass", {{"error", vectors.error()}});
      break;
    }
    // Vectors are matched to memories by position alone, so with a wrong count none can be
    // assigned reliably. These rows keep their old vectors for the rest of this pass.
    if (vectors->size() != texts.size()) {
      core::log::event(Level::Warn, "re-embed: embedding driver returned a mismatched batch — skipping it",
                       {{"expected", texts.size()}, {"got", vectors->size()}});
      continue;
    }
    for (std::size_t i = start; i < end; ++i) {
      const auto& memory_id = (*stale)[i].id;
      if (auto updated = substrate.semantic().update_embedding(memory_id, (*vectors)[i - start]); !updated) {
        core::log::event(Level::Warn, "re-embed: update_embedding failed",
                         {{"memory_id", memory_id.to_string()}, {"error", updated.error().display()}});
        continue;
      }
      // Reached only after a successful store, so the answer leaves out failed updates and skipped
      // chunks.
      ++count;
    }
  }
  return count;
}

std::size_t reembed_stale_embeddings(CorvexaKernel& kernel, std::size_t limit) {
  const auto& substrate = kernel.memory_substrate();
  if (!substrate) return 0;
  const auto active = substrate->semantic().active_embedding_model();
  if (!active || active->empty()) return 0;
  const auto& driver = kernel.embedding();
  if (!driver) return 0;
  return reembed_stale_embeddings_with(*substrate, *active, limit, embed_with(driver, kernel.weak_from_this()));
}

void spawn_stale_embedding_reembed(const std::shared_ptr<CorvexaKernel>& kernel) {
  kernel->supervisor().spawn_supervised("stale_embedding_reembed", [weak = std::weak_ptr<CorvexaKernel>(kernel)](
                                                                       std::stop_token) {
    const auto kernel = weak.lock();
    if (!kernel) return;
    if (const std::size_t reembedded = reembed_stale_embeddings(*kernel, kReembedPassLimit); reembedded > 0) {
      core::log::event(Level::Info, "Stale-vector re-embed pass complete (#172)", {{"reembedded", reembedded}});
    }
  });
}

}  // namespace corvexa::kernel
