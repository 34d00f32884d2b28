#pragma once

// The kernel's media-understanding engine: built once at boot (the "media"
// stage) from `[media]` with the global `[capabilities]` routing folded on,
// then kept for the kernel's life; a changed `[media]` takes effect at the
// next start. Turns hand it to their image describer for models that cannot
// see images.
// Threading: any thread.

#include <expected>
#include <memory>

#include "kernel/kernel_error.h"

namespace corvexa::runtime::media {
class MediaEngine;
class MediaDriverCache;
}

namespace corvexa::kernel {

class CorvexaKernel;

// The boot stage. Never fails the boot.
std::expected<void, KernelError> build_media_engine(CorvexaKernel& kernel);

// The engine boot built for `kernel`; null before the stage ran.
std::shared_ptr<const runtime::media::MediaEngine> media_engine_of(const CorvexaKernel& kernel);

// The media generation drivers of `kernel`'s tools: one cache for the
// kernel's life, made on first use, and on every call brought up to the
// running `provider_urls`, `[capabilities]` and the catalogue's providers,
// so a reloaded configuration reaches the next call.
std::shared_ptr<runtime::media::MediaDriverCache> media_drivers_of(const CorvexaKernel& kernel);

}  // namespace corvexa::kernel
