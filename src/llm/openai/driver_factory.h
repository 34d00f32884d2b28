#pragma once
// The one place drivers are made: a DriverConfig and the provider table give
// a ready LlmDriver. Stateless and reentrant; reads the environment (through
// core/env) at each call, so a reloaded secret takes effect at the next build.
// Performs no network request.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "llm/driver_config.h"
#include "llm/llm_driver.h"
#include "llm/llm_error.h"
#include "llm/native_drivers.h"

namespace corvexa::llm::openai {

// Builds the driver for `config`, or fails with the unknown-provider,
// missing-key or format-specific error. Formats whose drivers live outside
// this folder are built by `natives` (by default: an API error saying the
// driver is not available in this build).
std::expected<std::shared_ptr<LlmDriver>, LlmError> create_driver(
    const DriverConfig& config, const NativeDriverBuilder& natives = NativeDriverBuilder::unavailable());

// A chat-completions driver for `provider` (the brand gateway's when the name
// or the base URL selects it). Never fails.
std::shared_ptr<LlmDriver> openai_compat_driver(std::string_view provider, std::string api_key,
                                                std::string_view base_url,
                                                const std::optional<std::string>& proxy_url,
                                                std::optional<std::uint64_t> request_timeout_secs,
                                                bool emit_caller_trace_headers, std::uint32_t max_retries);

// The "{}_API_KEY" variable of a provider outside the table: the name
// upper-cased with every "-" turned into "_".
std::string provider_key_variable(std::string_view provider);

}  // namespace corvexa::llm::openai
