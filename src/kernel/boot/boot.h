#pragma once

// Booting the kernel: the configuration is read, the home directory prepared,
// the database opened, the default driver built, the record assembled and the
// stored agents restored. Each step is a named stage (boot/boot_stages.h);
// the stages of subsystems that do not exist yet are present as no-ops so
// the boot order stands in one place.
//
// Boot runs on the caller's thread and starts no thread of its own.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "kernel/corvexa_kernel.h"
#include "kernel/kernel_error.h"
#include "types/config/kernel_config.h"

namespace corvexa::kernel {

using BootResult = std::expected<std::shared_ptr<CorvexaKernel>, KernelError>;

// Boots from `home_dir`: the configuration is CORVEXA_CONFIG_PATH when set,
// else home_dir/config.toml (a missing file is the default configuration);
// `home_dir` is the kernel's home whatever the file says. A configuration
// that cannot be read fails with the Config error carrying the reader's text.
BootResult boot(const std::filesystem::path& home_dir);

// Boots with a configuration already read. `config_path` is recorded in the
// kernel (none: CORVEXA_CONFIG_PATH, else home_dir/config.toml).
BootResult boot_with_config_at(std::optional<std::filesystem::path> config_path, types::KernelConfig config);

// Reads config.toml at `path` as a plain document (no includes, no
// migration); a missing file gives the default configuration. Stands in
// until the configuration loader is wired in.
std::expected<types::KernelConfig, KernelError> read_config_toml(const std::filesystem::path& path);

}  // namespace corvexa::kernel
