#pragma once

// The hourly clean-up of the upload store as a task of the kernel's
// background table (kernel/supervisor/background_start.h): supervised, on
// the table's period and in its place, and stopped with the kernel.

#include <memory>

#include "kernel/supervisor/background_start.h"

namespace corvexa::kernel {
class CorvexaKernel;
}

namespace corvexa::api::uploads {

// The task `upload_cleanup`: each tick removes the uploads older than
// kUploadLifetime from the folder the kernel's live configuration names
// (upload_dir). Holds the kernel weakly: a tick after the kernel is gone
// does nothing. The tick blocks on file work; it runs on the task's thread.
kernel::supervisor::OuterTask upload_cleanup_task(std::weak_ptr<const kernel::CorvexaKernel> kernel);

}  // namespace corvexa::api::uploads
