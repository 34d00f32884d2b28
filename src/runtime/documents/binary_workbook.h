#pragma once

// Excel binary workbooks (.xlsb): a ZIP package whose parts are BIFF12
// record streams instead of XML. Each record is a type and a length, both
// written as little-endian base-128 numbers (at most 2 and 4 bytes), then the
// body. This reader takes the worksheets from the workbook part in its order
// (through the workbook's relationships), the shared strings from
// "xl/sharedStrings.bin", and the cell values of each worksheet as text.
// Every length is checked against the bytes that remain, so a truncated or
// lying record is a malformed-document error, never a read past the end; the
// table limits of document_convert.h bound what a sheet may allocate.
// Plain functions over borrowed bytes; any thread may call them.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/documents/conversion_error.h"
#include "runtime/documents/zip_package.h"

namespace corvexa::runtime::documents {

// Cells one sheet may hold in all (the sum of its rows' widths); a sheet
// past it could not render within the output limit anyway.
inline constexpr std::size_t kBinarySheetMaxCells = 4'000'000;

// The shared strings of a workbook and its worksheet parts in tab order.
struct BinaryWorkbook {
  std::vector<std::string> sheet_parts;
  std::vector<std::string> strings;
};

// The workbook whose main part is `workbook_part` (such as
// "xl/workbook.bin"). A sheet without a relationship, or a relationship
// without a target, is malformed; a missing workbook part is a missing part.
std::expected<BinaryWorkbook, ConversionError> read_binary_workbook(ZipPackage& package,
                                                                    std::string_view workbook_part);

// The rows of the worksheet record stream `bytes` (part `part`, named in
// errors): one row per row header, each cell's text at its column; blank
// cells are empty text. Numbers in their shortest exact form, booleans
// "TRUE"/"FALSE", errors as Excel shows them ("#DIV/0!"), and formulas by
// their cached result. A shared string index past `strings` is malformed.
std::expected<std::vector<std::vector<std::string>>, ConversionError> read_binary_sheet(
    std::string_view bytes, const std::vector<std::string>& strings, std::string_view part);

}  // namespace corvexa::runtime::documents
