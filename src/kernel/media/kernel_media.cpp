#include "kernel/media/kernel_media.h"

#include <string>

#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/per_kernel.h"
#include "runtime/media/image_description.h"

namespace corvexa::kernel {
namespace {

PerKernel<const runtime::media::MediaEngine>& engines() {
  static PerKernel<const runtime::media::MediaEngine> held;
  return held;
}

}  // namespace

std::expected<void, KernelError> build_media_engine(CorvexaKernel& kernel) {
  auto settings = runtime::media::image_settings(*kernel.config_snapshot());
  core::log::event(core::log::Level::Info, "Media engine ready",
                   {{"image_description", settings.image_description ? "on" : "off"},
                    {"permits", std::to_string(runtime::media::media_permit_count(settings.max_concurrency))}});
  engines().set(kernel.weak_from_this(), std::make_shared<const runtime::media::MediaEngine>(std::move(settings)));
  return {};
}

std::shared_ptr<const runtime::media::MediaEngine> media_engine_of(const CorvexaKernel& kernel) {
  return engines().get(kernel.weak_from_this());
}

}  // namespace corvexa::kernel
