#include "kernel/drivers/embedding_boot.h"

#include "core/log.h"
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

std::shared_ptr<types::EmbeddingDriver> build_embedding_driver(const types::KernelConfig& config) {
  const types::MemoryConfig& memory = config.memory;
  if (memory.fts_only.value_or(false)) {
    core::log::event(Level::Info, "Embeddings are off ([memory] fts_only = true); recall uses full-text search");
    return nullptr;
  }
  std::string provider = memory.embedding_provider.value_or("auto");
  std::string key_variable = memory.embedding_api_key_env.value_or("");
  if (provider == "auto") {
    auto detected = llm::embedding::detect_embedding_provider();
    if (!detected) {
      core::log::event(Level::Info, "No embedding provider found; recall uses text search");
      return nullptr;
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
    return nullptr;
  }
  core::log::event(Level::Info, "Embedding driver ready",
                   {{"provider", provider}, {"model", model}, {"dimensions", (*driver)->dimensions()}});
  return std::make_shared<llm::embedding::EmbeddingBridge>(std::move(*driver));
}

}  // namespace corvexa::kernel
