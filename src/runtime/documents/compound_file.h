#pragma once

// The directory of a compound file (the container of Word, Excel and
// PowerPoint 97-2003 documents): the names of its entries in directory
// order. Only the directory is read, through the sector allocation table,
// with every chain bounded by the number of sectors the file holds, so a
// damaged or looping file is an error, never a hang. Stateless.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/documents/conversion_error.h"

namespace corvexa::runtime::documents {

inline constexpr std::array<unsigned char, 8> kCompoundFileSignature = {0xD0, 0xCF, 0x11, 0xE0,
                                                                        0xA1, 0xB1, 0x1A, 0xE1};

// The names of the directory entries of the compound file in `bytes`
// (invalid UTF-16 replaced), or why it does not open.
std::expected<std::vector<std::string>, ConversionError> compound_file_entry_names(std::string_view bytes);

}  // namespace corvexa::runtime::documents
