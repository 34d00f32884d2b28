#include "kernel/drivers/stub_driver.h"

namespace corvexa::kernel {

llm::CompletionResult StubDriver::complete(llm::CompletionRequest request) {
  (void)request;
  return std::unexpected(llm::LlmError(llm::LlmError::MissingApiKey{std::string(kNoProviderConfigured)}));
}

}  // namespace corvexa::kernel
