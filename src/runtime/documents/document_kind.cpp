/*
 * Decides a document's kind from its bytes, and falls back to the file name's extension when they
 * give no answer. detect_document_kind asks detect_by_content, which sends compound files to
 * detect_compound and ZIP packages to detect_package. Inside a package the stated types come
 * before guesses from part names, and each step reports "don't know" as nullopt, not as an error.
 * The main part's name travels with the kind only when a relationship or a well-known name gave
 * it. Nothing is kept between calls.
 */
#include "runtime/documents/document_kind.h"

#include <array>

#include "core/text.h"
#include "runtime/documents/compound_file.h"
#include "runtime/documents/markup_text.h"
#include "runtime/documents/zip_package.h"

namespace corvexa::runtime::documents {
namespace {

struct ExtensionKind {
  std::string_view extension;
  DocumentKind kind;
};

// Extensions are lower case and without the dot, as the lookup prepares them. The array size must
// equal the number of entries: a leftover slot would hold an empty extension and kind Word97, and
// so match a file that has no extension.
constexpr std::array<ExtensionKind, 21> kExtensions = {{
    {"doc", DocumentKind::Word97},        {"docx", DocumentKind::Word},
    {"docm", DocumentKind::Word},         {"odt", DocumentKind::OpenDocumentText},
    {"pdf", DocumentKind::Pdf},           {"ppt", DocumentKind::PowerPoint97},
    {"pps", DocumentKind::PowerPoint97},  {"pot", DocumentKind::PowerPoint97},
    {"pptx", DocumentKind::PowerPoint},   {"pptm", DocumentKind::PowerPoint},
    {"ppsx", DocumentKind::PowerPoint},   {"ppsm", DocumentKind::PowerPoint},
    {"rtf", DocumentKind::Rtf},           {"epub", DocumentKind::Epub},
    {"xls", DocumentKind::Spreadsheet97}, {"xlsx", DocumentKind::Spreadsheet},
    {"xlsm", DocumentKind::Spreadsheet},  {"xlsb", DocumentKind::Spreadsheet},
    {"ods", DocumentKind::OpenDocumentSpreadsheet}, {"odp", DocumentKind::OpenDocumentPresentation},
    {"csv", DocumentKind::Csv},
}};

constexpr std::string_view kRtfHeader = "{\\rtf";
constexpr std::string_view kZipSignature = "PK\x03\x04";

// Maps a package's declared media type, exactly apart from surrounding white space. A template
// counts as its base kind: kOdtMime followed by "-template" loses the suffix and gives
// OpenDocumentText.
std::optional<DocumentKind> kind_of_mime(std::string_view mime) {
  mime = core::trim_white_space(mime);
  if (mime.ends_with("-template")) mime.remove_suffix(std::string_view("-template").size());
  if (mime == kOdtMime) return DocumentKind::OpenDocumentText;
  if (mime == kOdsMime) return DocumentKind::OpenDocumentSpreadsheet;
  if (mime == kOdpMime) return DocumentKind::OpenDocumentPresentation;
  if (mime == kEpubMime) return DocumentKind::Epub;
  return std::nullopt;
}

// A substring search, so it serves both content types and namespaces. "ms-excel" catches workbook
// types that lack "spreadsheetml", such as the binary workbook's. A macro-enabled Word type has
// "ms-word" instead and yields nullopt here, which leaves the answer to the root namespace.
std::optional<DocumentKind> kind_of_ooxml_text(std::string_view text) {
  if (text.find("wordprocessingml") != std::string_view::npos) return DocumentKind::Word;
  if (text.find("presentationml") != std::string_view::npos) return DocumentKind::PowerPoint;
  if (text.find("spreadsheetml") != std::string_view::npos || text.find("ms-excel") != std::string_view::npos) {
    return DocumentKind::Spreadsheet;
  }
  return std::nullopt;
}

// A part's text, or none when the part is missing or unreadable.
std::optional<std::string> part_text(ZipPackage& package, std::string_view name) {
  auto read = package.read(name);
  if (!read || !*read) return std::nullopt;
  return std::move(**read);
}

// The main part named by the package relationships' officeDocument
// relationship, when it names a usable part.
std::optional<std::string> office_document_part(ZipPackage& package) {
  auto rels = part_text(package, "_rels/.rels");
  if (!rels) return std::nullopt;
  std::optional<std::string> target;
  scan_markup(
      *rels,
      [&](const MarkupTag& tag) {
        // The first usable relationship wins; the callback cannot end the scan, so later tags are
        // skipped by this test.
        if (target || tag.closing || tag.name != "Relationship") return;
        const auto type = markup_attribute(tag.attributes, "Type");
        // Only the end of the type is compared, because the transitional and strict forms of the
        // standard use different prefixes.
        if (!type || !type->ends_with("/officeDocument")) return;
        auto value = markup_attribute(tag.attributes, "Target");
        if (!value) return;
        // Targets may be written from the package root: "/word/document.xml" becomes
        // "word/document.xml", the form that part lookup and kind_by_folder use.
        std::string_view part = *value;
        while (part.starts_with('/')) part.remove_prefix(1);
        // A target that is empty, names a folder or contains ".." leaves `target` unset, so a
        // later relationship can still supply it.
        if (part.empty() || part.ends_with('/') || part.find("..") != std::string_view::npos) return;
        target = std::string(part);
      },
      [](std::string_view) {});
  return target;
}

// Looks up the part's declared type. For "word/document.xml" it wants an Override for
// "/word/document.xml" or else a Default for "xml".
std::optional<DocumentKind> kind_by_content_type(ZipPackage& package, const std::string& part) {
  auto types = part_text(package, "[Content_Types].xml");
  if (!types) return std::nullopt;
  const std::string wanted = "/" + part;
  const std::size_t dot = part.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : part.substr(dot + 1);
  std::optional<std::string> override_type;
  std::optional<std::string> default_type;
  scan_markup(
      *types,
      [&](const MarkupTag& tag) {
        if (tag.closing) return;
        if (tag.name == "Override" && !override_type) {
          const auto name = markup_attribute(tag.attributes, "PartName");
          if (name && core::ascii_iequals(*name, wanted)) override_type = markup_attribute(tag.attributes, "ContentType");
        } else if (tag.name == "Default" && !default_type) {
          const auto ext = markup_attribute(tag.attributes, "Extension");
          if (ext && core::ascii_iequals(*ext, extension)) default_type = markup_attribute(tag.attributes, "ContentType");
        }
      },
      [](std::string_view) {});
  // Chosen only after the whole scan, since an Override beats a Default wherever either stands. An
  // Override whose type is not recognised still hides the Default.
  const auto& type = override_type ? override_type : default_type;
  if (!type) return std::nullopt;
  return kind_of_ooxml_text(*type);
}

// The namespace of the part's root element.
std::optional<DocumentKind> kind_by_root_namespace(ZipPackage& package, const std::string& part) {
  auto xml = part_text(package, part);
  if (!xml) return std::nullopt;
  std::optional<DocumentKind> kind;
  bool seen = false;
  scan_markup(
      *xml,
      [&](const MarkupTag& tag) {
        if (seen || tag.closing) return;
        seen = true;
        // The root's own prefix names its namespace attribute.
        std::string_view attributes = tag.attributes;
        std::size_t at = 0;
        // Walks the root's namespace declarations and keeps the first one ending in "/main" that
        // names a known kind. A value must close with the quote character that opened it, and the
        // search resumes after it, so text inside a value is not taken for a declaration.
        while ((at = attributes.find("xmlns", at)) != std::string_view::npos) {
          const std::size_t quote = attributes.find_first_of("\"'", at);
          if (quote == std::string_view::npos) break;
          const std::size_t end = attributes.find(attributes[quote], quote + 1);
          if (end == std::string_view::npos) break;
          const std::string_view ns = attributes.substr(quote + 1, end - quote - 1);
          if (ns.ends_with("/main") && !kind) kind = kind_of_ooxml_text(ns);
          at = end + 1;
        }
      },
      [](std::string_view) {});
  return kind;
}

// The last resort for a main part whose type and namespace told nothing; it needs the leading
// slash already removed.
std::optional<DocumentKind> kind_by_folder(std::string_view part) {
  if (part.starts_with("word/")) return DocumentKind::Word;
  if (part.starts_with("ppt/")) return DocumentKind::PowerPoint;
  if (part.starts_with("xl/")) return DocumentKind::Spreadsheet;
  return std::nullopt;
}

std::optional<DetectedDocument> detect_package(std::string_view bytes) {
  auto opened = ZipPackage::open(bytes);
  if (!opened) return std::nullopt;
  ZipPackage& package = *opened;
  // A mimetype part settles the matter: if it is unreadable or unknown, no other part is consulted
  // and the extension decides.
  if (package.contains("mimetype")) {
    auto mime = part_text(package, "mimetype");
    if (!mime || !core::is_valid_utf8(*mime)) return std::nullopt;
    if (auto kind = kind_of_mime(*mime)) return DetectedDocument{*kind, std::nullopt};
    return std::nullopt;
  }
  // Tried from the most explicit evidence to the least. Once a main part is named, failure here
  // ends the search without trying the well-known names.
  if (auto main = office_document_part(package)) {
    std::optional<DocumentKind> kind = kind_by_content_type(package, *main);
    if (!kind) kind = kind_by_root_namespace(package, *main);
    if (!kind) kind = kind_by_folder(*main);
    if (!kind) return std::nullopt;
    return DetectedDocument{*kind, *main};
  }
  // Reached only when no usable relationship was found; the order decides if several of these
  // parts exist.
  constexpr std::array<std::pair<std::string_view, DocumentKind>, 4> kWellKnown = {{
      {"word/document.xml", DocumentKind::Word},
      {"ppt/presentation.xml", DocumentKind::PowerPoint},
      {"xl/workbook.xml", DocumentKind::Spreadsheet},
      {"xl/workbook.bin", DocumentKind::Spreadsheet},
  }};
  for (const auto& [part, kind] : kWellKnown) {
    if (package.contains(part)) return DetectedDocument{kind, std::string(part)};
  }
  if (auto manifest = part_text(package, "META-INF/manifest.xml")) {
    std::optional<std::string> media;
    scan_markup(
        *manifest,
        [&](const MarkupTag& tag) {
          if (media || tag.closing || tag.name != "file-entry") return;
          // A missing attribute is an empty optional and never equals "/", the entry that stands
          // for the package itself.
          if (markup_attribute(tag.attributes, "full-path") == std::optional<std::string>("/")) {
            media = markup_attribute(tag.attributes, "media-type");
          }
        },
        [](std::string_view) {});
    if (media) {
      if (auto kind = kind_of_mime(*media)) return DetectedDocument{*kind, std::nullopt};
      return std::nullopt;
    }
  }
  if (package.contains("META-INF/container.xml")) return DetectedDocument{DocumentKind::Epub, std::nullopt};
  return std::nullopt;
}

// The first matching name in the order of the entry list decides, ignoring ASCII case.
std::optional<DocumentKind> detect_compound(std::string_view bytes) {
  auto names = compound_file_entry_names(bytes);
  if (!names) return std::nullopt;
  for (const std::string& name : *names) {
    if (core::ascii_iequals(name, "WordDocument")) return DocumentKind::Word97;
    if (core::ascii_iequals(name, "PowerPoint Document")) return DocumentKind::PowerPoint97;
    if (core::ascii_iequals(name, "Workbook") || core::ascii_iequals(name, "Book")) return DocumentKind::Spreadsheet97;
  }
  return std::nullopt;
}

std::optional<DetectedDocument> detect_by_content(std::string_view bytes) {
  if (bytes.starts_with(kRtfHeader)) return DetectedDocument{DocumentKind::Rtf, std::nullopt};
  const std::string_view signature(reinterpret_cast<const char*>(kCompoundFileSignature.data()),
                                   kCompoundFileSignature.size());
  if (bytes.starts_with(signature)) {
    if (auto kind = detect_compound(bytes)) return DetectedDocument{*kind, std::nullopt};
    return std::nullopt;
  }
  // Returns even when the package is not recognised, so a ZIP file is not searched for a PDF
  // marker.
  if (bytes.starts_with(kZipSignature)) return detect_package(bytes);
  // The marker may follow other bytes but must lie wholly within the window: with 1024 bytes and a
  // five-byte marker, offset 1019 is the last that matches.
  if (bytes.substr(0, kPdfMarkerWindow).find("%PDF-") != std::string_view::npos) {
    return DetectedDocument{DocumentKind::Pdf, std::nullopt};
  }
  return std::nullopt;
}

}  // namespace

std::expected<DetectedDocument, ConversionError> detect_document_kind(std::string_view bytes,
                                                                      const std::filesystem::path& path) {
  if (auto found = detect_by_content(bytes)) return std::move(*found);
  // "Report.DOCX" gives ".DOCX", then "docx". CSV can be found only this way, as no content test
  // yields it. A kind found here carries no main part.
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  extension = core::ascii_lower(extension);
  for (const ExtensionKind& entry : kExtensions) {
    if (entry.extension == extension) return DetectedDocument{entry.kind, std::nullopt};
  }
  return std::unexpected(
      ConversionError::unsupported("unrecognized file content and extension: " + path.string()));
}

}  // namespace corvexa::runtime::documents
