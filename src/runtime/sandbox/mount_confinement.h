#pragma once

// Whether a host folder may be bind-mounted into a sandbox container: never
// system configuration, kernel interfaces, devices, the Docker socket,
// runtime state, the administrator's home or the boot files, nor a parent of
// one of them, nor a path that reaches one through a symbolic link. Paths are
// compared as text on whole components, both ways, once as given and once
// resolved. Pure apart from reading file metadata; any thread.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace corvexa::runtime::sandbox {

// Never mounted, in the order they are tested.
inline constexpr std::string_view kBuiltinBlockedMounts[] = {
    "/etc", "/proc", "/sys", "/dev", "/var/run/docker.sock", "/run/docker.sock", "/run", "/root", "/boot",
};

// True when `path` equals `base` (one trailing slash of `base` aside) or lies
// below it on a component boundary: "/etc/ssh" is within "/etc",
// "/etcetera" is not.
bool path_is_within(std::string_view path, std::string_view base);

// True when either path lies within the other.
bool mount_overlaps_blocked(std::string_view mount, std::string_view blocked);

// mount_overlaps_blocked for `canonical_mount` and `blocked` as written, or
// for `canonical_mount` and `blocked` resolved when it exists on this host.
bool canonical_mount_overlaps_blocked(std::string_view canonical_mount, std::string_view blocked);

// The whole check: absolute, no ".." component, outside every built-in and
// configured (`configured`, as written) blocked path, and still outside them
// once links are resolved (a missing path through its nearest existing
// ancestor). The first violation's text is the error.
std::expected<void, std::string> check_bind_mount(std::string_view mount_path,
                                                  std::span<const std::string> configured);

}  // namespace corvexa::runtime::sandbox
