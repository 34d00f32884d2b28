#pragma once

// What the configuration and status routes need of the kernel as a whole:
// a reload of config.toml and the file inbox's state. The kernel side
// implements it over CorvexaKernel; tests use testing::FakeSystemPort
// (tests/support/fake_ports.h).
//
// Threading: both operations may be called from several threads at once;
// both block (they read files): call them from a handler-pool or kernel
// thread, never from an io_context thread.

#include <expected>

#include "kernel/background/inbox_status.h"
#include "kernel/kernel_error.h"

namespace corvexa::kernel {

class SystemPort {
 public:
  virtual ~SystemPort() = default;

  // Blocking. Reads config.toml again and makes it the live configuration
  // (CorvexaKernel::reload_config); nothing changes on a failure.
  virtual std::expected<void, KernelError> reload_config() = 0;
  // Blocking. The file inbox's settings (live configuration) and the files
  // in it now.
  virtual InboxStatus inbox_status() = 0;
};

}  // namespace corvexa::kernel
