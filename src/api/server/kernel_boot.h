#pragma once

// The one place where the embedded server boots the kernel, and the one place
// where it shuts it down.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "api/server/server_kernel.h"

namespace corvexa::api {

// Boots the kernel for `home` on the calling thread. The error is the
// kernel's display text (a configuration that does not read, a vault that
// refuses its key, a database that cannot open).
std::expected<std::shared_ptr<ServerKernel>, std::string> boot_kernel(const std::filesystem::path& home);

// Shuts the kernel down after the server thread has ended.
void shutdown_kernel(ServerKernel& kernel);

}  // namespace corvexa::api
