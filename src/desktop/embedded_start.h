#pragma once

// The embedded server as the desktop build starts it: the home seeded for
// the brand set-up (home_seed.h), the runtimes shipped beside the program
// announced (bundled_runtime.h), and the usual port policy. Blocking: boots
// the kernel on the calling thread; never call it from the window's thread.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "api/server/embedded_server.h"

namespace corvexa::desktop {

// Errors are texts for the user (the lock's, the seeding's, the bind's, the
// kernel's).
std::expected<std::unique_ptr<api::ServerHandle>, std::string> start_desktop_server(const std::filesystem::path& home,
                                                                                    std::string_view listen);

}  // namespace corvexa::desktop
