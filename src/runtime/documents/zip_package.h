#pragma once

// A read-only view of a ZIP package held in memory (the container of Office
// Open XML, OpenDocument and EPUB files): the names of its parts, and the
// bytes of one part, stored or deflated. Every size read from the package is
// checked against the bytes that exist and against named limits, so a
// damaged or hostile package is an error, never a crash or an unbounded
// allocation. Not safe for concurrent use (it counts what it inflated).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/documents/conversion_error.h"

namespace corvexa::runtime::documents {

// Parts a package may list.
inline constexpr std::size_t kZipMaxEntries = 20000;
// Bytes one part may inflate to, and all parts of one conversion together.
inline constexpr std::uint64_t kZipMaxPartBytes = 64ull << 20;
inline constexpr std::uint64_t kZipMaxTotalBytes = 256ull << 20;

// The part that `href` (a link found in part `base`, such as a relationship
// target) names: relative to the folder of `base`, with "%XX" escapes decoded
// and "." and ".." resolved inside the package.
std::string package_path(std::string_view base, std::string_view href);

class ZipPackage {
 public:
  // The package in `bytes` (borrowed; must outlive the view), or the reason
  // it does not open as one.
  static std::expected<ZipPackage, ConversionError> open(std::string_view bytes);

  // The part names in directory order.
  std::vector<std::string> names() const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // The bytes of part `name`: none when there is no such part.
  std::optional<std::expected<std::string, ConversionError>> read(std::string_view name);

 private:
  struct Entry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t local_offset = 0;
  };
  explicit ZipPackage(std::string_view bytes) : bytes_(bytes) {}
  const Entry* find(std::string_view name) const;

  std::string_view bytes_;
  std::vector<Entry> entries_;
  std::uint64_t inflated_ = 0;
};

}  // namespace corvexa::runtime::documents
