#pragma once

// The `[telemetry]` section (trace export, the Prometheus recorder, the
// caller-identity headers of OpenAI-compatible requests) and the
// `[memory_emit]` section (the memory-event export pipeline, independent of
// telemetry). Plain values; `auth_token` of `[memory_emit]` is a secret in
// clear, masked by the configuration views and never logged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/serde/describe.h"

namespace corvexa::types {

inline constexpr std::string_view kDefaultOtlpEndpoint = "http://localhost:4317";
inline constexpr std::string_view kDefaultMemoryEmitEndpoint = "http://127.0.0.1:4317";

struct TelemetryConfig {
  bool enabled = true;
  std::string otlp_endpoint = std::string(kDefaultOtlpEndpoint);
  std::string service_name = "corvexa";
  double sample_rate = 1.0;  // neither clamped nor checked
  bool prometheus_enabled = true;
  bool auto_start_observability_stack = false;
  bool emit_caller_trace_headers = true;

  friend bool operator==(const TelemetryConfig&, const TelemetryConfig&) = default;
};

// How a turn whose credentials yield no tenant is resolved: Cloud emits
// nothing for it, OnPremSingleTenant uses `on_prem_tenant`.
enum class MemoryEmitDeploymentMode : std::uint8_t { Cloud, OnPremSingleTenant };

struct MemoryEmitConfig {
  bool enabled = false;
  std::string endpoint = std::string(kDefaultMemoryEmitEndpoint);
  std::uint64_t timeout_ms = 3000;
  std::size_t queue_capacity = 1024;
  std::size_t buffer_events = 4096;
  std::uint64_t buffer_seconds = 60;
  MemoryEmitDeploymentMode deployment_mode = MemoryEmitDeploymentMode::Cloud;
  std::optional<std::string> on_prem_tenant;
  std::optional<std::string> auth_token;

  friend bool operator==(const MemoryEmitConfig&, const MemoryEmitConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<TelemetryConfig>) {
  using serde::field;
  using R = TelemetryConfig;
  return serde::record<R>("TelemetryConfig", field("enabled", &R::enabled), field("otlp_endpoint", &R::otlp_endpoint),
                          field("service_name", &R::service_name), field("sample_rate", &R::sample_rate),
                          field("prometheus_enabled", &R::prometheus_enabled),
                          field("auto_start_observability_stack", &R::auto_start_observability_stack),
                          field("emit_caller_trace_headers", &R::emit_caller_trace_headers))
      .defaults_from_record()
      .surplus_fewer_in_array();
}

constexpr auto serde_describe(serde::Tag<MemoryEmitDeploymentMode>) {
  return serde::enumeration<MemoryEmitDeploymentMode>(
      "MemoryEmitDeploymentMode", {{MemoryEmitDeploymentMode::Cloud, "cloud"},
                                   {MemoryEmitDeploymentMode::OnPremSingleTenant, "on_prem_single_tenant"}});
}

constexpr auto serde_describe(serde::Tag<MemoryEmitConfig>) {
  using serde::field;
  using R = MemoryEmitConfig;
  return serde::record<R>("MemoryEmitConfig", field("enabled", &R::enabled), field("endpoint", &R::endpoint),
                          field("timeout_ms", &R::timeout_ms),
                          field("queue_capacity", &R::queue_capacity).expect_as("usize"),
                          field("buffer_events", &R::buffer_events).expect_as("usize"),
                          field("buffer_seconds", &R::buffer_seconds), field("deployment_mode", &R::deployment_mode),
                          field("on_prem_tenant", &R::on_prem_tenant), field("auth_token", &R::auth_token))
      .defaults_from_record()
      .surplus_fewer_in_array();
}

}  // namespace corvexa::types
