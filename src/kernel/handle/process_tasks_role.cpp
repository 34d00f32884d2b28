// The process task role of the kernel handle: a background process that
// asked to be told of its end is registered as a task of the handle's own
// agent and session (never one a tool names), and its end is reported
// through the kernel's own handle, which outlives the turn.

#include "kernel/background/task_completion.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/handle/kernel_handle.h"

namespace corvexa::kernel {

std::expected<std::string, types::CorvexaError> KernelTurnHandle::register_process_task(
    std::uint32_t pid, std::string_view process_id, std::optional<std::string> chat_id) {
  if (!binding_.radur || !binding_.session) {
    return std::unexpected(types::CorvexaError::invalid_input("a process task needs a calling agent and session"));
  }
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  auto registered = (*kernel)->async_tasks().register_task({*binding_.radur, *binding_.session, std::move(chat_id)},
                                                           background::process_task_kind(pid, process_id));
  if (!registered) return std::unexpected(types::CorvexaError::internal("Too many asynchronous tasks are pending"));
  return std::move(registered->task_id);
}

std::shared_ptr<runtime::handle::KernelHandle> KernelTurnHandle::lasting_handle() {
  auto kernel = lock_kernel();
  if (!kernel) return nullptr;
  return (*kernel)->kernel_handle();
}

}  // namespace corvexa::kernel
