// A document file as the document converter reads it: any bytes, under any
// of the names that choose a kind by extension, are detected and rendered
// (or refused with a conversion error) without a fault, and what renders is
// valid UTF-8. Kinds rendered by outside programs are only detected here.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/utf8.h"
#include "fuzz_check.h"
#include "runtime/documents/document_convert.h"
#include "runtime/documents/document_kind.h"
#include "runtime/documents/markup_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa::runtime;
using namespace corvexa::runtime::documents;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr std::array<std::string_view, 8> kNames = {"in.docx", "in.pptx", "in.xlsx", "in.xlsb",
                                                      "in.odt",  "in.epub", "in.csv",  "in.bin"};
  for (std::string_view name : kNames) {
    auto detected = detect_document_kind(bytes, name);
    if (!detected) continue;
    const DocumentKind kind = detected->kind;
    if (kind == DocumentKind::Pdf || kind == DocumentKind::Word97 || kind == DocumentKind::PowerPoint97 ||
        kind == DocumentKind::Spreadsheet97) {
      continue;
    }
    if (auto text = convert_document_bytes(bytes, name)) FUZZ_CHECK(corvexa::core::utf8_valid(*text));
  }
  (void)rtf_to_text(bytes);
  (void)csv_to_markdown(bytes);
  MarkupRules rules;
  rules.paragraphs = {"p"};
  rules.rows = {"tr"};
  rules.cells = {"td"};
  (void)markup_to_markdown(bytes, rules);
  return 0;
}
