#include "kernel/drivers/embedding_boot.h"

#include <fmt/format.h>

#include "core/log.h"
#include "memory/knowledge/embedding_census.h"
#include "memory/memory_substrate.h"
#include "kernel/drivers/embedding_defaults.h"
#include "llm/embedding/embedding_bridge.h"
#include "llm/embedding/embedding_factory.h"
#include "llm/openai/provider_table.h"

namespace corvexa::kernel {

namespace {

using Level = core::log::Level;

std::optional<std::string> embedding_base_url(const types::KernelConfig& config, std::string_view provider) {
  if (const auto it = config.provider_urls.find(std::string(provider)); it != config.provider_urls.end()) {
    return it->second;
  }
  if (const auto* row = llm::openai::find_provider(provider); row && !row->base_url.empty()) {
    return std::string(row->base_url);
  }
  return std::nullopt;
}

}  // namespace

EmbeddingSetup set_up_embedding(const types::KernelConfig& config) {
  const types::MemoryConfig& memory = config.memory;
  if (memory.fts_only.value_or(false)) {
    core::log::event(Level::Info, "Embeddings are off ([memory] fts_only = true); recall uses full-text search");
    return {};
  }
  std::string provider = memory.embedding_provider.value_or("auto");
  std::string key_variable = memory.embedding_api_key_env.value_or("");
  if (provider == "auto") {
    auto detected = llm::embedding::detect_embedding_provider();
    if (!detected) {
      core::log::event(Level::Info, "No embedding provider found; recall uses text search");
      return {};
    }
    provider = std::move(*detected);
    if (key_variable.empty()) key_variable = std::string(llm::embedding::default_embedding_key_variable(provider));
  }
  std::string model = memory.embedding_model;
  if (model == kGenericEmbeddingModel) model = std::string(default_embedding_model_for_provider(provider));
  // Bedrock reads its region where the others read their endpoint.
  const std::optional<std::string> base_url = provider == "bedrock" ? std::nullopt : embedding_base_url(config, provider);
  auto driver = llm::embedding::create_embedding_driver(provider, model, key_variable, base_url,
                                                        memory.embedding_dimensions);
  if (!driver) {
    core::log::event(Level::Warn, "Embedding driver init failed; recall uses text search",
                     {{"provider", provider}, {"error", driver.error().display()}});
    return {};
  }
  core::log::event(Level::Info, "Embedding driver ready",
                   {{"provider", provider}, {"model", model}, {"dimensions", (*driver)->dimensions()}});
  return {std::make_shared<llm::embedding::EmbeddingBridge>(std::move(*driver)), fmt::format("{}/{}", provider, model)};
}

void adopt_embedding_identity(memory::MemorySubstrate& substrate, std::string_view identity) {
  substrate.set_embedding_model(identity);
  auto census = memory::embedding_model_census(*substrate.pool());
  if (!census) {
    core::log::event(Level::Warn, "Embedding model census failed; skipping the stored-vector check",
                     {{"error", census.error().display()}});
    return;
  }
  const std::string stale = memory::stale_embedding_summary(*census, identity);
  if (stale.empty()) {
    core::log::event(Level::Debug, "Embedding model census: every stored vector is the active model's",
                     {{"active_model", std::string(identity)}});
    return;
  }
  core::log::event(Level::Warn,
                   "Stored vectors were embedded by another model; recall leaves them unscored until they are "
                   "re-embedded or the previous embedding_model is restored",
                   {{"active_model", std::string(identity)}, {"stale", stale}});
}

}  // namespace corvexa::kernel
