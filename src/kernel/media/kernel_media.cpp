/*
 * Holds one media engine and one driver cache per kernel, in two tables looked up by the kernel's
 * weak pointer. The boot stage turns the configuration snapshot into an engine and stores it, and
 * later readers only fetch it. Driver caches have no boot step: the first caller creates one, and
 * every call then pushes the current settings into it before handing it out.
 */
#include "kernel/media/kernel_media.h"

#include <mutex>
#include <string>

#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/per_kernel.h"
#include "runtime/catalog/model_catalog.h"
#include "runtime/media/image_description.h"
#include "runtime/media/media_driver_cache.h"

namespace corvexa::kernel {
namespace {

PerKernel<const runtime::media::MediaEngine>& engines() {
  static PerKernel<const runtime::media::MediaEngine> held;
  return held;
}

PerKernel<runtime::media::MediaDriverCache>& driver_caches() {
  static PerKernel<runtime::media::MediaDriverCache> held;
  return held;
}

}  // namespace

std::expected<void, KernelError> build_media_engine(CorvexaKernel& kernel) {
  auto settings = runtime::media::image_settings(*kernel.config_snapshot());
  core::log::event(core::log::Level::Info, "Media engine ready",
                   {{"image_description", settings.image_description ? "on" : "off"},
                    {"permits", std::to_string(runtime::media::media_permit_count(settings.max_concurrency))}});
  // The settings are moved into the engine here, so the log line above has to read them first.
  engines().set(kernel.weak_from_this(), std::make_shared<const runtime::media::MediaEngine>(std::move(settings)));
  return {};
}

std::shared_ptr<const runtime::media::MediaEngine> media_engine_of(const CorvexaKernel& kernel) {
  return engines().get(kernel.weak_from_this());
}

std::shared_ptr<runtime::media::MediaDriverCache> media_drivers_of(const CorvexaKernel& kernel) {
  std::shared_ptr<runtime::media::MediaDriverCache> cache;
  {
    // Two first calls at once must not each keep a cache of their own.
    static std::mutex creating;
    const std::lock_guard guard(creating);
    cache = driver_caches().get(kernel.weak_from_this());
    if (!cache) {
      cache = std::make_shared<runtime::media::MediaDriverCache>();
      driver_caches().set(kernel.weak_from_this(), cache);
    }
  }
  // Runs for new and found caches alike, after the creation lock is released. One snapshot feeds
  // both syncs, so URLs and routing come from the same configuration. Without a catalogue the
  // provider load is skipped.
  const auto config = kernel.config_snapshot();
  cache->sync_provider_urls(config->provider_urls);
  cache->sync_capability_routing(config->capabilities);
  if (const auto catalogue = kernel.model_catalog()) cache->load_providers_from_registry(catalogue->providers());
  return cache;
}

}  // namespace corvexa::kernel
