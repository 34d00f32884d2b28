#pragma once

// The "document_convert" tool: an office document, PDF, e-book or CSV file
// of the agent's workspace as Markdown text. The kind is decided by content
// first and extension second (document_kind.h). Office Open XML (with
// binary workbooks, binary_workbook.h), OpenDocument, EPUB, RTF and CSV are
// rendered here; PDF and the 97-2003 binary formats by the Debian programs
// pdftotext (poppler-utils) and catdoc, catppt and xls2csv (catdoc), run as
// children on a private copy of the file. Sizes read from a document are bounded by named limits, and a
// limit that is passed is an error. The call blocks until the conversion
// ends; any thread may call it.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/documents/conversion_error.h"
#include "runtime/tools/tool_error.h"

namespace corvexa::runtime::documents {

// Bytes of a document file the converter reads at most.
inline constexpr std::size_t kDocumentMaxBytes = 128ull << 20;
// Bytes of Markdown (or of a helper program's output) kept at most.
inline constexpr std::size_t kDocumentMaxOutputBytes = 16ull << 20;
// Rows and columns of one rendered table.
inline constexpr std::size_t kDocumentMaxTableRows = 100000;
inline constexpr std::size_t kDocumentMaxTableColumns = 1000;
// How long a helper program may run.
inline constexpr std::chrono::seconds kDocumentHelperTimeout{120};

// The Markdown text of the document whose bytes are `bytes`, read from
// `path` (its name decides the kind when the content does not).
std::expected<std::string, ConversionError> convert_document_bytes(std::string_view bytes,
                                                                   const std::filesystem::path& path);

// The Markdown text of the file at `path`, read whole (up to
// kDocumentMaxBytes); a read failure is the io error.
std::expected<std::string, ConversionError> convert_document(const std::filesystem::path& path);

// CSV text (RFC 4180 quoting) as a Markdown table.
std::expected<std::string, ConversionError> csv_to_markdown(std::string_view csv);

// The text of an RTF document, one paragraph per line.
std::string rtf_to_text(std::string_view rtf);

// The handler: resolves `path` for reading (the workspace and `extra_roots`),
// refuses a missing file ("File not found: <resolved path>"), and converts
// the file read through a confined descriptor. A converter failure is the
// Upstream error naming the converter, with the conversion error as source.
tools::ToolOutcome tool_document_convert(const std::string& path, const std::optional<std::filesystem::path>& workspace_root,
                                  std::span<const std::filesystem::path> extra_roots);

}  // namespace corvexa::runtime::documents
