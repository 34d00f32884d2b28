#include "kernel/boot/default_assistant.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/log.h"
#include "kernel/registry/radur_template.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::kernel {

using core::log::Level;
using types::CorvexaError;

namespace {

constexpr std::string_view kSearchServer = "ostrel-search";

// The template kept in the home's agents folder, and only there: a type file
// of the same name is a worker template, not the user's assistant.
std::expected<types::RadurManifest, TemplateLoadError> load_home_template(const std::filesystem::path& home) {
  auto loaded = load_radur_template_file(home / "workspaces" / "agents" / "assistant" / "radur.toml", "assistant");
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return std::move(loaded->manifest);
}

bool web_enabled(const types::KernelConfig& config) { return config.web.enabled; }

bool configures_search_server(const types::KernelConfig& config) {
  return std::ranges::any_of(config.mcp_servers, [](const auto& server) { return server.name == kSearchServer; });
}

}  // namespace

std::expected<types::RadurManifest, KernelError> default_assistant_manifest(const types::KernelConfig& config) {
  auto manifest = load_home_template(config.home_dir);
  if (!manifest) {
    auto builtin = types::manifest_from_toml_text(kDefaultAssistantManifest);
    if (!builtin) {
      return std::unexpected(KernelError(CorvexaError::boot_failed(fmt::format(
          "failed to load assistant template: fallback manifest parse error: {}", builtin.error().display()))));
    }
    manifest = std::move(*builtin);
  }
  if (!web_enabled(config) && configures_search_server(config) &&
      std::ranges::find(manifest->mcp_servers, kSearchServer) == manifest->mcp_servers.end()) {
    manifest->mcp_servers.emplace_back(kSearchServer);
  }
  return std::move(*manifest);
}

std::expected<void, KernelError> ensure_default_assistant(CorvexaKernel& kernel) {
  if (kernel.radur_registry().count() != 0) return {};
  core::log::event(Level::Info, "No agents found — spawning default assistant");
  auto manifest = default_assistant_manifest(*kernel.config_snapshot());
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (auto id = kernel.spawn_radur(std::move(*manifest), {}); id) {
    core::log::event(Level::Info, "Default assistant spawned", {{"id", id->to_string()}});
  } else {
    core::log::event(Level::Warn, "Failed to spawn default assistant: " + id.error().display());
  }
  return {};
}

}  // namespace corvexa::kernel
