#pragma once

// Which kind of document a file is: by its content first (the RTF header,
// the directory of a compound file, the parts of a ZIP package, a PDF
// marker near the start), by its file extension when the content is not
// recognised. Stateless; any thread may call it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/documents/conversion_error.h"

namespace corvexa::runtime::documents {

enum class DocumentKind : std::uint8_t {
  Word97,
  Word,
  OpenDocumentText,
  Pdf,
  PowerPoint97,
  PowerPoint,
  Rtf,
  Epub,
  Spreadsheet97,
  Spreadsheet,  // Office Open XML workbook; the XLSB form when its main part is binary
  OpenDocumentSpreadsheet,
  OpenDocumentPresentation,
  Csv,
};

// Bytes at the start of a file searched for the PDF marker.
inline constexpr std::size_t kPdfMarkerWindow = 1024;

inline constexpr std::string_view kOdtMime = "application/vnd.oasis.opendocument.text";
inline constexpr std::string_view kOdsMime = "application/vnd.oasis.opendocument.spreadsheet";
inline constexpr std::string_view kOdpMime = "application/vnd.oasis.opendocument.presentation";
inline constexpr std::string_view kEpubMime = "application/epub+zip";

struct DetectedDocument {
  DocumentKind kind = DocumentKind::Csv;
  // The package's main part when its relationships or a well-known name
  // gave it (Office Open XML only).
  std::optional<std::string> main_part;
};

// The kind of the document in `bytes` read from `path`; the unsupported
// error "unrecognized file content and extension: <path>" when neither the
// content nor the extension tells.
std::expected<DetectedDocument, ConversionError> detect_document_kind(std::string_view bytes,
                                                                      const std::filesystem::path& path);

}  // namespace corvexa::runtime::documents
