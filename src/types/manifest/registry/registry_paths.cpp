#include "types/manifest/registry/registry_paths.h"

#include "core/log.h"

#include <fmt/core.h>

#include <string>
#include <system_error>

namespace corvexa::types {

namespace {

namespace fs = std::filesystem;

// The key a checkout's reports are kept under. Separators and "." components
// past the first do not make another checkout; nothing is resolved, so the
// key is the path as the caller spelled it.
std::string checkout_key(const fs::path& checkout) {
  fs::path normal;
  bool first = true;
  for (const auto& component : checkout) {
    if (!first && (component.empty() || component == ".")) continue;
    normal /= component;
    first = false;
  }
  return normal.generic_string();
}

std::string legacy_report_key(const fs::path& checkout) {
  return "registry checkout serves legacy types folder: " + checkout_key(checkout);
}

std::string missing_report_key(const fs::path& checkout) {
  return "registry checkout has no types folder: " + checkout_key(checkout);
}

bool is_folder(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

void report_legacy_fallback(const fs::path& checkout, const fs::path& legacy) {
  const std::string message = fmt::format(
      "registry checkout still serves the legacy '{}/' directory name; the canonical name is '{}/' — this "
      "fallback exists for the registry's in-progress rename and will keep working until it completes",
      kLegacyRadurTypesDirName, kRadurTypesDirName);
  core::log::once(legacy_report_key(checkout), core::log::Level::Warn, message, {{"path", legacy}});
}

void report_missing(const fs::path& checkout, const fs::path& canonical, const fs::path& legacy) {
  const std::string message = fmt::format(
      "registry checkout has neither '{}/' nor legacy '{}/' — no agent types are available from this "
      "checkout, and hands declaring `base = \"<template>\"` will not resolve. This is not necessarily an "
      "empty registry: verify the sync actually ran and populated {}, or re-run `corvexa init` to re-sync it",
      kRadurTypesDirName, kLegacyRadurTypesDirName, checkout.string());
  core::log::once(missing_report_key(checkout), core::log::Level::Error, message,
                  {{"registry_cache", checkout}, {"tried_canonical", canonical}, {"tried_legacy", legacy}});
}

}  // namespace

void clear_missing_report(const fs::path& registry_checkout) {
  core::log::forget(missing_report_key(registry_checkout));
}

std::optional<fs::path> resolve_radur_types_dir(const fs::path& registry_checkout) {
  fs::path canonical = registry_checkout / kRadurTypesDirName;
  if (is_folder(canonical)) {
    clear_missing_report(registry_checkout);
    core::log::forget(legacy_report_key(registry_checkout));
    return canonical;
  }
  fs::path legacy = registry_checkout / kLegacyRadurTypesDirName;
  if (is_folder(legacy)) {
    clear_missing_report(registry_checkout);
    report_legacy_fallback(registry_checkout, legacy);
    return legacy;
  }
  report_missing(registry_checkout, canonical, legacy);
  return std::nullopt;
}

}  // namespace corvexa::types
