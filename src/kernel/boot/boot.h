#pragma once

// Booting the kernel: the configuration is read, the home directory prepared,
// the database opened, the default driver built, the record assembled and the
// stored agents restored. Each step is a named stage (boot/boot_stages.h):
// the stages before the assembly fill the kernel's parts, the stages after it
// take the kernel, so the boot order stands in one place.
//
// Blocking: boot runs on the caller's thread (files, the database, git) and
// starts no thread of its own; call it before any server thread runs.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "kernel/corvexa_kernel.h"
#include "kernel/kernel_error.h"
#include "types/config/kernel_config.h"

namespace corvexa::kernel {

using BootResult = std::expected<std::shared_ptr<CorvexaKernel>, KernelError>;

// Boots from `home_dir`: the configuration is the file config_path_in names
// (the configured path variable, else home_dir/config.toml), read by
// load_config (a missing or unreadable file is the default configuration);
// `home_dir` is the kernel's home whatever the file says. A configuration
// load_config refuses fails with the Config error carrying its text.
BootResult boot(const std::filesystem::path& home_dir);

// Boots with a configuration already read. `config_path` is recorded in the
// kernel (none: CORVEXA_CONFIG_PATH, else home_dir/config.toml).
BootResult boot_with_config_at(std::optional<std::filesystem::path> config_path, types::KernelConfig config);

}  // namespace corvexa::kernel
