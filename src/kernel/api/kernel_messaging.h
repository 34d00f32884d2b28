#pragma once

// MessagingPort over one CorvexaKernel: every send goes through the kernel's
// full send path (kernel/send/). Holds the kernel in shared ownership, as a
// streamed turn goes on after the call that started it returned.

#include <memory>

#include "kernel/api/messaging_port.h"

namespace corvexa::kernel {

class CorvexaKernel;

class KernelMessaging final : public MessagingPort {
 public:
  explicit KernelMessaging(std::shared_ptr<CorvexaKernel> kernel) : kernel_(std::move(kernel)) {}

  SendResult send(const types::RadurId& radur, std::string message, const SendOptions& options) override;
  StreamingResult send_streaming(const types::RadurId& radur, std::string message,
                                 const SendOptions& options) override;

 private:
  // Constant after construction.
  const std::shared_ptr<CorvexaKernel> kernel_;
};

}  // namespace corvexa::kernel
