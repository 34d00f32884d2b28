#pragma once

// ChatKernel over the running kernel: its registry, its session store and
// the KernelApi facade. Holds the kernel in shared ownership, as a streamed
// turn outlives the call that started it.

#include <memory>

#include "api/chat/chat_kernel.h"

namespace corvexa::kernel {
class CorvexaKernel;
}

namespace corvexa::api::chat {

std::shared_ptr<ChatKernel> make_kernel_chat_port(std::shared_ptr<kernel::CorvexaKernel> kernel);

}  // namespace corvexa::api::chat
