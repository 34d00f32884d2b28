/*
 * Builds the clean-up task, whose tick holds the kernel strongly while it works and computes the
 * folder and the cutoff afresh, so a changed upload folder is picked up at the next tick.
 */
#include "api/uploads/upload_cleanup.h"

#include <filesystem>

#include "api/uploads/upload_store.h"
#include "kernel/corvexa_kernel.h"

namespace corvexa::api::uploads {

kernel::supervisor::OuterTask upload_cleanup_task(std::weak_ptr<const kernel::CorvexaKernel> kernel) {
  return {kernel::supervisor::kUploadCleanup, [weak = std::move(kernel)] {
            const auto held = weak.lock();
            if (!held) return;
            cleanup_uploads(upload_dir(*held->config_snapshot(), held->home_dir()),
                            std::filesystem::file_time_type::clock::now() - kUploadLifetime);
          }};
}

}  // namespace corvexa::api::uploads
