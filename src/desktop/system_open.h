#pragma once

// Hands a URL or a folder to the desktop's default handler ("xdg-open"), as
// a child process that is not waited for. Any thread.

#include <expected>
#include <string>
#include <string_view>

namespace corvexa::desktop {

// The program that opens URLs and folders, looked up on PATH.
inline constexpr std::string_view kSystemOpener = "xdg-open";

// Starts the opener with `target` as its one argument (never through a
// shell) and a scrubbed environment that keeps what a desktop session needs.
// The error says why it could not be started.
std::expected<void, std::string> open_with_system(std::string_view target);

}  // namespace corvexa::desktop
