#pragma once

#include <filesystem>

namespace corvexa::testing {

// A fresh directory under the system temporary folder, removed with everything
// in it when the object goes away. Not shared between threads.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

}  // namespace corvexa::testing
