#pragma once

// The once-per-start re-embed pass: memories whose stored vector another
// embedding model made drop out of vector recall (it compares only vectors
// of the active model), so the oldest of them get fresh vectors from the
// current embedding driver, a bounded number per start. Memories without a
// model stamp are never touched. Every failure is logged and absorbed.
//
// Threading: plain functions; the pass blocks on SQLite and on the driver.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvexa::memory {
class MemorySubstrate;
}

namespace corvexa::kernel {

class CorvexaKernel;

// At most this many memories are re-embedded per start, in calls of at
// most kReembedBatch texts.
inline constexpr std::size_t kReembedPassLimit = 1000;
inline constexpr std::size_t kReembedBatch = 32;

// One embedding call: a vector per text, or the error's text.
using EmbedTexts = std::function<std::expected<std::vector<std::vector<float>>, std::string>(
    const std::vector<std::string_view>& texts)>;

// Blocking. Re-embeds up to `limit` memories stamped by a model other than
// `active_model`, oldest first, chunk by chunk through `embed`; answers how
// many were stored again. An embedding error ends the pass; a chunk whose
// vector count is off is skipped; a failed update skips that memory.
std::size_t reembed_stale_embeddings_with(memory::MemorySubstrate& substrate, std::string_view active_model,
                                          std::size_t limit, const EmbedTexts& embed);

// Blocking. The pass over the kernel's memory with its embedding driver; 0
// without an active embedding model or a driver.
std::size_t reembed_stale_embeddings(CorvexaKernel& kernel, std::size_t limit);

// Non-blocking. Runs one pass on a thread of its own and returns at once.
void spawn_stale_embedding_reembed(const std::shared_ptr<CorvexaKernel>& kernel);

}  // namespace corvexa::kernel
