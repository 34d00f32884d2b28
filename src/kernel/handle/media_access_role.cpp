// The media role of the kernel handle: the engine boot built
// (kernel/media/kernel_media.h), transcription under the running
// configuration, and the generation drivers with the running `[tts]`.

#include "kernel/corvexa_kernel.h"
#include "kernel/handle/kernel_handle.h"
#include "kernel/media/kernel_media.h"

namespace corvexa::kernel {

std::shared_ptr<const runtime::media::MediaEngine> KernelTurnHandle::media_engine() {
  auto kernel = lock_kernel();
  if (!kernel) return nullptr;
  return media_engine_of(**kernel);
}

std::expected<runtime::media::Transcript, std::string> KernelTurnHandle::media_transcribe(
    const runtime::media::AudioAttachment& audio) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(kernel.error().display());
  return runtime::media::transcribe_audio(*(*kernel)->config_snapshot(), audio);
}

runtime::handle::MediaGeneration KernelTurnHandle::media_generation() {
  auto kernel = lock_kernel();
  if (!kernel) return {};
  return {media_drivers_of(**kernel), (*kernel)->config_snapshot()->tts};
}

}  // namespace corvexa::kernel
