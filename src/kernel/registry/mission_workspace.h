#pragma once

// The folder an ephemeral worker works in: "<home>/transient/<label>-<8 hex>",
// created exclusively and laid out as an agent workspace. The record owns
// its folder: destroying it deletes the folder and everything in it, on
// every road out of the worker (a failed deletion is logged; the boot sweep
// removes what is left). Move-only; one owner at a time.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kernel/kernel_error.h"

namespace corvexa::kernel {

// The folder under the home directory that holds only mission folders.
inline constexpr std::string_view kMissionRootName = "transient";
// Bytes of the sanitised label kept in a folder name.
inline constexpr std::size_t kMissionLabelMaxBytes = 64;
// Tries at a fresh folder name before the last failure is returned.
inline constexpr int kMissionCreateAttempts = 4;

class MissionWorkspace {
 public:
  // A new mission folder for `label` (already trimmed): the label with all
  // but ASCII letters, digits, "-" and "_" dropped (the random suffix when
  // nothing is left), cut to kMissionLabelMaxBytes, then "-" and 8 random
  // lower-case hex digits. Internal errors: "Failed to create transient root
  // ...", "Failed to resolve transient root ..." (no retry), or the last
  // attempt's "Failed to create mission workspace ...", "Failed to resolve
  // mission workspace ...", "Mission workspace ... resolves outside the
  // transient root ..." or workspace-layout error.
  static std::expected<MissionWorkspace, KernelError> create(const std::filesystem::path& home,
                                                             std::string_view label);

  MissionWorkspace(MissionWorkspace&& other) noexcept;
  MissionWorkspace& operator=(MissionWorkspace&& other) noexcept;
  MissionWorkspace(const MissionWorkspace&) = delete;
  MissionWorkspace& operator=(const MissionWorkspace&) = delete;
  ~MissionWorkspace();

  // The canonical absolute path of the folder.
  const std::filesystem::path& path() const { return path_; }
  // The folder's name, which is also the worker's name.
  const std::string& name() const { return name_; }

 private:
  MissionWorkspace(std::filesystem::path path, std::string name) : path_(std::move(path)), name_(std::move(name)) {}
  void remove();

  std::filesystem::path path_;  // empty once moved from
  std::string name_;
};

}  // namespace corvexa::kernel
