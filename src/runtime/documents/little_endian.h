#pragma once

// Little-endian integers inside document containers (ZIP, compound files).
// The caller checks that the bytes exist.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvexa::runtime::documents {

inline std::uint16_t load_le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

inline std::uint32_t load_le32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(load_le16(bytes, at)) | static_cast<std::uint32_t>(load_le16(bytes, at + 2)) << 16;
}

}  // namespace corvexa::runtime::documents
