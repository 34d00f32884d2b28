/*
 * Turns the uploads a message refers to into content blocks, and hands finished blocks to the
 * kernel for the session of the turn. resolve_attachments takes one reference at a time: access is
 * decided first, then the stored file is found, classified by MIME type and name, read, and given
 * to the builder for its kind. PDF text comes from extract_pdf_text, whose conversions share a
 * process-wide set of permits. A file that cannot be read or converted becomes a note for the
 * model, while a refused access ends the whole call with an error.
 */
#include "api/uploads/attachments.h"

#include <algorithm>
#include <array>
#include <semaphore>
#include <utility>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "core/utf8.h"
#include "kernel/api/kernel_api.h"
#include "runtime/documents/document_convert.h"

namespace corvexa::api::uploads {

namespace {

using types::ContentBlock;
using Level = core::log::Level;

// Added after the cut, so a shortened text runs past kMaxAttachmentTextChars by the length of this
// line. The 200K is spelled out here and must be changed together with that constant.
constexpr std::string_view kTruncationLine = "\n\n[…file truncated at 200K chars; content continues beyond this point…]";

constexpr std::string_view kPdfTruncationLine = "\n\n[…PDF truncated at 200K chars; original document is longer…]";
// The name the converter sees, so a PDF is read as one whatever it was called.
constexpr std::string_view kPdfConversionName = "attachment.pdf";

constexpr std::array<std::string_view, 12> kTextApplicationTypes = {
    "application/xml",        "application/sql",        "application/json",         "application/yaml",
    "application/toml",       "application/x-yaml",     "application/x-toml",       "application/graphql",
    "application/javascript", "application/typescript", "application/x-ipynb+json", "application/x-javascript",
};

// Entries are lower case and carry no point, because classify lowers the extension and drops the
// point before it looks here. The entries makefile and dockerfile are whole file names, matched
// when a name has no point.
constexpr std::array<std::string_view, 72> kTextExtensions = {
    "c",     "h",      "m",      "r",     "md",    "js",    "ts",       "py",       "rs",         "go",
    "kt",    "ex",     "cc",     "hh",    "mm",    "rb",    "pl",       "jl",       "sh",         "txt",
    "rst",   "csv",    "tsv",    "log",   "yml",   "xml",   "ini",      "cfg",      "env",        "htm",
    "css",   "jsx",    "tsx",    "mjs",   "cjs",   "vue",   "kts",      "clj",      "exs",        "cpp",
    "cxx",   "hpp",    "php",    "lua",   "zig",   "nim",   "zsh",      "ps1",      "sql",        "gql",
    "json",  "yaml",   "toml",   "conf",  "html",  "scss",  "sass",     "less",     "java",       "dart",
    "bash",  "fish",   "swift",  "scala", "proto", "ipynb", "svelte",   "graphql",  "markdown",   "makefile",
    "properties", "dockerfile",
};

enum class Kind { Image, Pdf, Text, Other };

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

// The MIME type alone decides images and PDFs, before the name is looked at: report.pdf sent as
// application/octet-stream becomes Other, since pdf is not in the extension table. For text,
// either the type or the extension is enough.
Kind classify(std::string_view base, std::string_view name) {
  if (base.starts_with("image/")) return Kind::Image;
  if (base == "application/pdf") return Kind::Pdf;
  const std::size_t point = name.rfind('.');
  // Without a point the whole name stands in for the extension, so Makefile gives makefile and
  // counts as text; .env gives env, and a.tar.gz gives gz, which is not listed.
  const std::string extension = core::ascii_lower(point == std::string_view::npos ? name : name.substr(point + 1));
  if (base.starts_with("text/") || listed(kTextApplicationTypes, base) || listed(kTextExtensions, extension)) {
    return Kind::Text;
  }
  return Kind::Other;
}

ContentBlock text_block(std::string text) { return ContentBlock(ContentBlock::Text{std::move(text), std::nullopt}); }

ContentBlock text_attachment(std::string_view file_id, std::string_view name, std::string_view content_type,
                             const std::string& bytes) {
  std::string content = core::utf8_repaired(bytes);
  std::string marker;
  // prefix_chars limits characters while size() counts bytes, so kept is the byte length of the
  // allowed prefix: 200,001 two-byte characters are 400,002 bytes, and kept is 400,000. A text
  // within the limit gives kept equal to its size and stays whole.
  if (const auto kept = core::prefix_chars(content, kMaxAttachmentTextChars).size(); kept < content.size()) {
    content.resize(kept);
    content += kTruncationLine;
    marker = ", truncated";
  }
  core::log::event(Level::Info, "Resolved text attachment into Text block",
                   {{"file_id", file_id}, {"filename", name}, {"content_type", content_type},
                    {"size_bytes", bytes.size()}, {"kept_chars", core::char_count(content)}, {"truncated", !marker.empty()}});
  return text_block(fmt::format("[Attached file: {} ({} bytes{})]\n\n{}", name, bytes.size(), marker, content));
}

// At most this many PDF extractions run at once in the process; a further
// one waits for a permit.
std::counting_semaphore<kMaxConcurrentPdfExtractions>& pdf_extraction_permits() {
  // A function-local static is built once, on first use, even when threads race for it. The
  // template argument sets the highest count the type must support; the constructor argument is
  // the number of permits free at the start.
  static std::counting_semaphore<kMaxConcurrentPdfExtractions> permits(kMaxConcurrentPdfExtractions);
  return permits;
}

// Holds one extraction permit for its lifetime.
class PdfPermit {
 public:
  PdfPermit() { pdf_extraction_permits().acquire(); }
  ~PdfPermit() { pdf_extraction_permits().release(); }
  // A copy would release a permit it never acquired and let more conversions run than allowed.
  PdfPermit(const PdfPermit&) = delete;
  PdfPermit& operator=(const PdfPermit&) = delete;
};

// The model learns what a PDF says, or that one was attached and why its
// text is missing.
ContentBlock pdf_attachment(std::string_view file_id, std::string_view name, const std::string& bytes) {
  const std::string header = fmt::format("[Attached PDF: {} ({} bytes)]", name, bytes.size());
  auto text = extract_pdf_text(bytes);
  std::string body;
  if (text) {
    body = std::move(*text);
  } else {
    core::log::event(Level::Warn, "PDF text extraction failed; surfacing as note to LLM",
                     {{"file_id", file_id}, {"filename", name}, {"error", text.error()}});
    body = fmt::format("[Could not extract text: {}]", text.error());
  }
  core::log::event(Level::Info, "Resolved PDF attachment into Text block",
                   {{"file_id", file_id}, {"filename", name}, {"size_bytes", bytes.size()},
                    {"extracted_chars", core::char_count(body)}});
  return text_block(header + "\n\n" + body);
}

}  // namespace

std::expected<std::string, std::string> extract_pdf_text(std::string_view bytes) {
  if (bytes.empty()) return std::unexpected(std::string("PDF is empty"));
  // A file of exactly the limit passes. The shift turns bytes into MiB for the message: 20,971,520
  // >> 20 is 20.
  if (bytes.size() > kMaxPdfExtractionBytes) {
    return std::unexpected(fmt::format("PDF exceeds the {} MiB extraction limit; chunk the document or use OCR instead",
                                       kMaxPdfExtractionBytes >> 20));
  }
  // Declared outside the inner scope so that the result outlives the permit, which is given back
  // as soon as the converter returns or throws; checking and cutting the text hold no permit.
  std::expected<std::string, runtime::documents::ConversionError> converted;
  {
    PdfPermit permit;
    converted = runtime::documents::convert_document_bytes(bytes, kPdfConversionName);
  }
  if (!converted) return std::unexpected("PDF parse failed: " + converted.error().display());
  if (core::is_blank(*converted)) {
    return std::unexpected(
        std::string("PDF contains no extractable text (scanned image-only PDF — OCR is not supported yet)"));
  }
  std::string text = std::move(*converted);
  if (const auto kept = core::prefix_chars(text, kMaxPdfTextChars).size(); kept < text.size()) {
    text.resize(kept);
    text += kPdfTruncationLine;
  }
  return text;
}

bool may_access_upload(const std::optional<UploadMetadata>& meta, const std::optional<AuthenticatedApiUser>& caller) {
  // Compares by enumerator order, so a role ranked above Admin passes too, and a new role's place
  // in the enumeration matters here. An absent caller gives false.
  const auto privileged = [&] { return caller && caller->role >= types::UserRole::Admin; };
  if (!meta) return !caller || privileged();
  if (!meta->uploaded_by) return true;
  if (!caller) return false;
  return caller->user_id == *meta->uploaded_by || privileged();
}

std::expected<std::vector<ContentBlock>, AttachmentAccessDenied> resolve_attachments(
    const std::filesystem::path& dir, const std::vector<AttachmentRef>& refs,
    const std::optional<AuthenticatedApiUser>& caller, std::size_t max_bytes, UploadRegistry& registry) {
  std::vector<ContentBlock> blocks;
  for (const auto& ref : refs) {
    if (!valid_file_id(ref.file_id)) continue;
    const auto meta = registry.lookup(dir, ref.file_id);
    // Decided before the skip below, so a refused reference fails the call even when it has no
    // content type. The blocks built for earlier references are then dropped.
    if (!may_access_upload(meta, caller)) {
      core::log::event(Level::Warn, "attachment access denied", {{"file_id", ref.file_id}});
      return std::unexpected(AttachmentAccessDenied{ref.file_id});
    }
    if (!meta && ref.content_type.empty()) continue;
    // Recorded metadata wins over what the message says. Without it the name is the bare id, which
    // has no extension, so classify has only the content type to go by.
    const std::string content_type = meta ? meta->content_type : ref.content_type;
    const std::string name = meta ? meta->filename : ref.file_id;
    const std::string base = mime_base(content_type);

    const auto stored = find_upload_name(dir, ref.file_id, content_type, meta ? meta->filename : std::string());
    std::optional<std::string> bytes;
    const Kind kind = classify(base, name);
    if (stored && kind != Kind::Other) {
      auto read = read_upload(dir, *stored, max_bytes);
      if (read) {
        bytes = std::move(*read);
      } else {
        core::log::event(Level::Warn, "Failed to read upload", {{"file_id", ref.file_id}, {"error", read.error().display()}});
      }
    }
    // Past this check stored holds a name, and bytes holds a value for each kind except Other,
    // which is never read; the switch and the closing line dereference them on that ground.
    if (!stored || (kind != Kind::Other && !bytes)) {
      // The model is told, so that a file the user attached is not silently lost.
      if (!stored) core::log::event(Level::Debug, "attachment not found on disk", {{"file_id", ref.file_id}});
      blocks.push_back(text_block(fmt::format("[Attached file: {}] — the file could not be read.", name)));
      continue;
    }

    switch (kind) {
      case Kind::Image:
        core::log::event(Level::Info, "Resolved image attachment into Image block",
                         {{"file_id", ref.file_id}, {"filename", name}, {"content_type", content_type},
                          {"size_bytes", bytes->size()}});
        blocks.emplace_back(ContentBlock::Image{base, core::base64_encode(*bytes)});
        break;
      case Kind::Pdf:
        blocks.push_back(pdf_attachment(ref.file_id, name, *bytes));
        break;
      case Kind::Text:
        blocks.push_back(text_attachment(ref.file_id, name, content_type, *bytes));
        break;
      case Kind::Other:
        core::log::event(Level::Info, "Attachment type not inlined; surfacing on-disk path only",
                         {{"file_id", ref.file_id}, {"content_type", content_type}, {"filename", name}});
        blocks.push_back(text_block(fmt::format(
            "[Attached file: {} ({})] — content not inlined for this type; the raw file is available on disk.", name,
            base)));
        break;
    }
    // Follows the kind's own block, so a resolved reference adds two blocks, while one that ended
    // in the note above adds one.
    blocks.push_back(text_block(fmt::format("[File: {}] saved to {}", name, (dir / *stored).string())));
  }
  return blocks;
}

void inject_attachments_into_session(kernel::KernelApi& kernel, const types::RadurId& radur,
                                     const std::optional<types::SessionId>& explicit_session,
                                     const types::SessionId& current_session, std::vector<ContentBlock> blocks) {
  // The kernel's send path runs an API message in the explicit session or the
  // agent's current one (it keeps no per-channel sessions for API senders),
  // so the blocks go where the turn will read them.
  kernel.inject_attachment_blocks(radur, explicit_session.value_or(current_session), std::move(blocks));
}

}  // namespace corvexa::api::uploads
