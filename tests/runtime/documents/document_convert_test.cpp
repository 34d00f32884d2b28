/*
 * Builds office documents byte by byte in memory and checks which kind they are taken for, what
 * Markdown they become and which exact error a damaged one gives. Small writers produce
 * little-endian numbers, and on them rest a ZIP writer, a compound file writer and a writer of
 * binary workbook records. The tests feed their output to kind detection, to the converters and to
 * the tool that reads from a workspace. Error texts are compared with their offsets and counts, so
 * changing the size of a generated record also changes the expected messages.
 */
#include "runtime/documents/document_convert.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/documents/compound_file.h"
#include "runtime/documents/document_kind.h"
#include "runtime/documents/zip_package.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::documents;
using namespace corvexa::runtime::tools;
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Writes the low byte first and drops whatever lies above 16 bits.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first: 0x04034b50 becomes the bytes 50 4B 03 04, which is the "PK" mark that opens a
// ZIP entry.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// One file for make_zip. The defaults let a test write just name and content, and add compression
// or a false size only where it matters.
struct Part {
  Part(std::string n, std::string c, bool d = false, std::optional<std::uint32_t> recorded = std::nullopt)
      : name(std::move(n)), content(std::move(c)), deflate(d), recorded_size(recorded) {}
  std::string name;
  std::string content;
  bool deflate = false;
  // Replaces the uncompressed size in both the local header and the directory entry; the
  // compressed size and the checksum stay true.
  std::optional<std::uint32_t> recorded_size;  // a lie in the directory
};

// Compresses in a single call. The negative window bits leave out the zlib header and trailer,
// because ZIP method 8 holds a bare deflate stream.
std::string raw_deflate(const std::string& data) {
  z_stream s{};
  deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The bound is asked for after the stream is set up, since it depends on those settings. A
  // buffer this large lets one Z_FINISH call complete the stream.
  std::string out(deflateBound(&s, data.size()), '\0');
  // The cast only satisfies the type of the zlib field; deflate reads the input and does not write
  // to it.
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  // Cuts the buffer from the upper bound down to the bytes really produced.
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// A ZIP package of `parts`, stored or deflated.
std::string make_zip(const std::vector<Part>& parts) {
  // Entries go straight into out while their directory records collect separately, because the
  // directory must follow the last entry.
  std::string out;
  std::string directory;
  for (const Part& part : parts) {
    const std::string data = part.deflate ? raw_deflate(part.content) : part.content;
    // ZIP takes the checksum over the uncompressed content, so it is computed from content and not
    // from data.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(part.content.data()), static_cast<uInt>(part.content.size())));
    // Taken before the local header is written, because the directory record must point at the
    // start of that header.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint16_t method = part.deflate ? 8 : 0;
    const std::uint32_t size = part.recorded_size.value_or(static_cast<std::uint32_t>(part.content.size()));
    put32(out, 0x04034b50);
    put16(out, 20), put16(out, 0), put16(out, method), put16(out, 0), put16(out, 0);
    put32(out, crc), put32(out, static_cast<std::uint32_t>(data.size())), put32(out, size);
    // The name length and a zero extra-field length close the fixed header; the name and data must
    // follow directly.
    put16(out, static_cast<std::uint32_t>(part.name.size())), put16(out, 0);
    out += part.name + data;
    // The directory record repeats the method, checksum and sizes of the local header, and ends
    // with the offset by which a reader finds the entry.
    put32(directory, 0x02014b50);
    put16(directory, 20), put16(directory, 20), put16(directory, 0), put16(directory, method);
    put16(directory, 0), put16(directory, 0);
    put32(directory, crc), put32(directory, static_cast<std::uint32_t>(data.size())), put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(part.name.size())), put16(directory, 0), put16(directory, 0);
    put16(directory, 0), put16(directory, 0), put32(directory, 0), put32(directory, offset);
    directory += part.name;
  }
  // Must be read before the directory is appended, since the end record stores where the directory
  // begins.
  const auto dir_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  // The end record has no comment and so takes 22 bytes, a length the truncation test below relies
  // on.
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0);
  put16(out, static_cast<std::uint32_t>(parts.size())), put16(out, static_cast<std::uint32_t>(parts.size()));
  put32(out, static_cast<std::uint32_t>(directory.size())), put32(out, dir_offset), put16(out, 0);
  return out;
}

// A compound file of 512-byte sectors (one allocation sector, one directory
// sector) whose directory holds the root and `stream`.
std::string make_compound_file(const std::u16string& stream) {
  std::string header(512, '\0');
  const std::string signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  header.replace(0, 8, signature);
  // Both setters overwrite bytes in place, low byte first, so the header keeps its 512 bytes.
  auto set16 = [&](std::size_t at, std::uint32_t v) { header[at] = static_cast<char>(v & 0xFF), header[at + 1] = static_cast<char>(v >> 8); };
  auto set32 = [&](std::size_t at, std::uint32_t v) { set16(at, v & 0xFFFF), set16(at + 2, v >> 16); };
  // Version 3 with a sector shift of 9, which gives sectors of 1 << 9 = 512 bytes, and small
  // sectors of 1 << 6 = 64 bytes.
  set16(0x18, 0x3E), set16(0x1A, 3), set16(0x1C, 0xFFFE), set16(0x1E, 9), set16(0x20, 6);
  // One allocation sector, with the directory starting in sector 1. 0xFFFFFFFE marks the end of a
  // chain, so the two optional tables are empty.
  set32(0x2C, 1), set32(0x30, 1), set32(0x38, 0x1000), set32(0x3C, 0xFFFFFFFE), set32(0x44, 0xFFFFFFFE);
  // The list of allocation sectors fills the rest of the header, 0x4C + 109 * 4 = 512. Its first
  // slot names sector 0 and the others are marked free.
  for (std::size_t i = 0; i < 109; ++i) set32(0x4C + i * 4, i == 0 ? 0 : 0xFFFFFFFF);
  std::string fat;
  // Entry 0 marks sector 0 as holding the allocation table itself; entry 1 ends the directory
  // chain after its single sector.
  put32(fat, 0xFFFFFFFD), put32(fat, 0xFFFFFFFE);
  while (fat.size() < 512) put32(fat, 0xFFFFFFFF);
  std::string directory(512, '\0');
  // Writes one 128-byte record, so a sector has room for four. Only the low byte of each character
  // is kept, which limits names to ASCII, and more than 31 characters would run into the length
  // field at 0x40.
  auto entry = [&](std::size_t index, const std::u16string& name, char type) {
    std::string e(128, '\0');
    for (std::size_t i = 0; i < name.size(); ++i) e[i * 2] = static_cast<char>(name[i]);
    // The length counts bytes and includes the closing null: "WORDDOCUMENT" gives (12 + 1) * 2 =
    // 26.
    e[0x40] = static_cast<char>((name.size() + 1) * 2);
    e[0x42] = type;
    directory.replace(index * 128, 128, e);
  };
  // Type 5 is the root and type 2 a stream; the root has to be the first record.
  entry(0, u"Root Entry", 5);
  entry(1, stream, 2);
  // Sector n starts at 512 + n * 512, so this order is what makes the allocation table sector 0
  // and the directory sector 1.
  return header + fat + directory;
}

// Spells the part /WORD/document.xml while the packages store word/document.xml, so the two match
// only when case is ignored.
const std::string kContentTypes =
    R"(<?xml version="1.0"?><Types><Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/WORD/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
// The leading slash makes the target start at the package root.
const std::string kRels =
    R"(<Relationships><Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="/word/document.xml"/></Relationships>)";
// Holds one sample of each rule the Markdown test checks: a styled heading with an entity, text
// split over runs, a field instruction to be dropped, and a table with a pipe inside a cell.
const std::string kDocument =
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
    R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Plan &amp; notes</w:t></w:r></w:p>)"
    R"(<w:p><w:r><w:t xml:space="preserve">Hello </w:t></w:r><w:r><w:t>world</w:t></w:r><w:r><w:instrText>skip</w:instrText></w:r></w:p>)"
    R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a|b</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc></w:tr>)"
    R"(<w:tr><w:tc><w:p><w:r><w:t>1</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>2</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"
    R"(</w:body></w:document>)";

// Turns the error into its text so that success and failure rows can share one comparison.
std::expected<DocumentKind, std::string> kind_of(const std::string& bytes, const std::string& name) {
  auto detected = detect_document_kind(bytes, name);
  if (!detected) return std::unexpected(detected.error().display());
  return detected->kind;
}

TEST(DocumentKind, ContentFirstThenExtension) {
  // The 1100 spaces push the PDF mark too far back to be recognized, so only the extension can
  // decide, and it does so in either case.
  std::string late_pdf(1100, ' ');
  late_pdf += "%PDF-1.4";
  const std::string word_package = make_zip({{"[Content_Types].xml", kContentTypes}, {"_rels/.rels", kRels},
                                             {"word/document.xml", kDocument, true}});
  // Has no content types and no customary folder name, so the kind has to come from the namespace
  // of the root element that the relationship leads to.
  const std::string by_namespace =
      make_zip({{"_rels/.rels", R"(<Relationships><Relationship Type="x/officeDocument" Target="main/deck.xml"/></Relationships>)"},
                {"main/deck.xml", R"(<p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"/>)"}});
  // Recognized content beats the name, as with the PDF called report.docx. The extension decides
  // when content says too little: "{\rt" is one letter short of the RTF mark, and the stream
  // "Other" is not a known one. A stream name matches whatever its case, and the newline after a
  // mimetype is ignored.
  const struct {
    std::string bytes;
    std::string name;
    std::expected<DocumentKind, std::string> kind;
  } cases[] = {
      {"%PDF-1.7 body", "report.docx", DocumentKind::Pdf},
      {late_pdf, "preamble.bin", std::unexpected("unsupported input: unrecognized file content and extension: preamble.bin")},
      {late_pdf, "preamble.PDF", DocumentKind::Pdf},
      {"a;b\n", "table.csv", DocumentKind::Csv},
      {"{\\rtf", "five.bin", DocumentKind::Rtf},
      {"{\\rt", "four.rtf", DocumentKind::Rtf},
      {"PK\x03\x04", "bare.docx", DocumentKind::Word},
      {make_zip({{"notes.txt", "x"}}), "archive.zip",
       std::unexpected("unsupported input: unrecognized file content and extension: archive.zip")},
      {make_compound_file(u"WORDDOCUMENT"), "legacy.bin", DocumentKind::Word97},
      {make_compound_file(u"Book"), "legacy.bin", DocumentKind::Spreadsheet97},
      {make_compound_file(u"Other"), "legacy.ppt", DocumentKind::PowerPoint97},
      {make_zip({{"mimetype", "application/vnd.oasis.opendocument.text-template\n"}}), "x.bin",
       DocumentKind::OpenDocumentText},
      {make_zip({{"mimetype", "text/plain"}, {"content.xml", "<x/>"}}), "x.ods", DocumentKind::OpenDocumentSpreadsheet},
      {word_package, "x.bin", DocumentKind::Word},
      {by_namespace, "x.bin", DocumentKind::PowerPoint},
      {make_zip({{"xl/workbook.bin", ""}}), "x.bin", DocumentKind::Spreadsheet},
      {make_zip({{"META-INF/manifest.xml",
                  R"(<manifest><file-entry full-path="/" media-type="application/vnd.oasis.opendocument.presentation"/></manifest>)"}}),
       "x.bin", DocumentKind::OpenDocumentPresentation},
      {make_zip({{"META-INF/container.xml", "<container/>"}}), "x.bin", DocumentKind::Epub},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of(c.bytes, c.name), c.kind) << c.name;
}

TEST(DocumentConvert, RendersPackagesAsMarkdown) {
  const std::string docx = make_zip({{"[Content_Types].xml", kContentTypes}, {"_rels/.rels", kRels},
                                     {"word/document.xml", kDocument, true}});
  // The pipe inside a cell is escaped because it would otherwise open a new column, and the first
  // table row becomes the Markdown header.
  EXPECT_EQ(convert_document_bytes(docx, "a.docx").value(),
            "# Plan & notes\n\nHello world\n\n| a\\|b | c |\n| --- | --- |\n| 1 | 2 |");

  // Row 1 has cells A1 and C1 only, so an empty column B must be filled in from the references.
  // Shared string 1 is split over two runs that join to "total".
  const std::string xlsx = make_zip({
      {"xl/workbook.xml", "<workbook/>"},
      {"xl/sharedStrings.xml", "<sst><si><t>name</t></si><si><r><t>to</t></r><r><t>tal</t></r></si></sst>"},
      {"xl/worksheets/sheet1.xml",
       R"(<worksheet><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="s"><v>1</v></c></row>)"
       R"(<row r="2"><c r="A2" t="inlineStr"><is><t>x</t></is></c><c r="C2"><v>42</v></c></row></sheetData></worksheet>)"},
  });
  EXPECT_EQ(convert_document_bytes(xlsx, "b.xlsx").value(),
            "## Sheet 1\n\n| name |  | total |\n| --- | --- | --- |\n| x |  | 42 |");

  // text:s stands for a space and text:line-break for a newline inside the same paragraph, while
  // outline level 2 gives "##".
  const std::string odt = make_zip({{"mimetype", std::string(kOdtMime)},
                                    {"content.xml",
                                     R"(<office:document-content><office:body><text:h text:outline-level="2">Intro</text:h>)"
                                     R"(<text:p>one<text:s/>two<text:line-break/>three</text:p></office:body></office:document-content>)"}});
  EXPECT_EQ(convert_document_bytes(odt, "c.odt").value(), "## Intro\n\none two\nthree");

  // The manifest lists c2 first, but the spine sets the reading order. The link
  // "text/one%20a.xhtml" must be unescaped and resolved against the folder of book.opf. Title and
  // script text stay out of the result.
  const std::string epub = make_zip({
      {"mimetype", std::string(kEpubMime)},
      {"META-INF/container.xml", R"(<container><rootfiles><rootfile full-path="OEBPS/book.opf"/></rootfiles></container>)"},
      {"OEBPS/book.opf",
       R"(<package><manifest><item id="c2" href="text/two.xhtml"/><item id="c1" href="text/one%20a.xhtml"/></manifest>)"
       R"(<spine><itemref idref="c1"/><itemref idref="c2"/></spine></package>)"},
      {"OEBPS/text/one a.xhtml", "<html><head><title>T</title></head><body><h1>One</h1><p>First <b>page</b></p></body></html>"},
      {"OEBPS/text/two.xhtml", "<html><body><p>Second</p><script>x()</script></body></html>"},
  });
  EXPECT_EQ(convert_document_bytes(epub, "d.epub").value(), "# One\n\nFirst page\n\nSecond");
}

TEST(DocumentConvert, RendersCsvAndRtf) {
  // Inside quotes the comma is text and a doubled quote is one quote. Both line endings, CRLF and
  // LF, close a row.
  EXPECT_EQ(csv_to_markdown("a,\"b, \"\"c\"\"\"\r\n1,x|y\n").value(),
            "| a | b, \"c\" |\n| --- | --- |\n| 1 | x\\|y |\n");
  EXPECT_EQ(rtf_to_text("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\*\\generator W;}Hello \\b bold\\b0\\par "
                        "Caf\\'e9 \\u8364?}"),
            "Hello bold\nCaf\xC3\xA9 \xE2\x82\xAC");
}

TEST(DocumentConvert, ATableIsRefusedByItsLimitsWhileItIsWritten) {
  // One-byte cells grow fourfold as Markdown: 8 MiB of CSV passes the output
  // limit, which the writer reports as soon as it is passed.
  std::string row;
  // Uses the full number of columns allowed. At 1000 cells a row is 2000 bytes, so 8 MiB takes
  // 4195 rows, far below the row limit, and the output size is the limit that is met.
  for (std::size_t i = 0; i < kDocumentMaxTableColumns; ++i) row += i == 0 ? "a" : ",a";
  row += "\n";
  std::string csv;
  while (csv.size() < (8u << 20)) csv += row;
  EXPECT_EQ(csv_to_markdown(csv).error().display(),
            fmt::format("resource limit exceeded (output size): the Markdown text is longer than {} bytes",
                        kDocumentMaxOutputBytes));
  std::string wide = "a";
  // Starts with one cell and adds the full limit, which makes one column too many. It follows a
  // valid row, so the check has to cover later rows too.
  for (std::size_t i = 0; i < kDocumentMaxTableColumns; ++i) wide += ",a";
  EXPECT_TRUE(csv_to_markdown(row + wide)
                  .error()
                  .display()
                  .starts_with("resource limit exceeded (table columns)"));
  std::string tall;
  // The <= makes one row more than allowed.
  for (std::size_t i = 0; i <= kDocumentMaxTableRows; ++i) tall += "x\n";
  EXPECT_TRUE(csv_to_markdown(tall).error().display().starts_with("resource limit exceeded (table rows)"));
  // The blank line and the row of empty cells produce no output rows, yet the lone comma still
  // widens the table to two columns. The last line counts without a newline.
  EXPECT_EQ(csv_to_markdown("h\n\n,\nv").value(), "| h |  |\n| --- | --- |\n| v |  |\n");
}

TEST(DocumentConvert, DamagedAndOversizedPackagesAreErrors) {
  EXPECT_EQ(convert_document_bytes(make_zip({{"mimetype", std::string(kOdtMime)}}), "x.odt").error().display(),
            "missing required part: content.xml");
  // The content is four bytes long; only its recorded size is over the limit, so the refusal rests
  // on the recorded number and needs no large input.
  const std::string bomb = make_zip({{"mimetype", std::string(kOdtMime)},
                                     {"content.xml", "<x/>", false, static_cast<std::uint32_t>(kZipMaxPartBytes + 1)}});
  EXPECT_TRUE(convert_document_bytes(bomb, "x.odt").error().display().starts_with("resource limit exceeded (part size)"));
  // Ten bytes of XML are recorded as 99, which shows once they are unpacked.
  const std::string lying = make_zip({{"mimetype", std::string(kOdtMime)}, {"content.xml", "<x>abc</x>", true, 99}});
  EXPECT_EQ(convert_document_bytes(lying, "x.odt").error().display(),
            "malformed document (content.xml): compressed data does not match its recorded size");
  std::string cut = make_zip({{"word/document.xml", kDocument}});
  // Thirty bytes take away the whole 22-byte end record and the last 8 bytes of the directory
  // before it.
  cut.resize(cut.size() - 30);
  EXPECT_EQ(convert_document_bytes(cut, "x.docx").error().display(), "malformed document: no ZIP directory");
  std::string loop = make_compound_file(u"WordDocument");
  // The allocation table starts at byte 512 with four bytes per entry, so 512 + 4 is the entry of
  // sector 1. Following it without a check would never end.
  loop[512 + 4] = 1, loop[512 + 5] = 0, loop[512 + 6] = 0, loop[512 + 7] = 0;  // the directory chains to itself
  EXPECT_FALSE(compound_file_entry_names(loop));
}

TEST(DocumentConvert, TheToolResolvesChecksAndNamesTheConverter) {
  testing::TempDir dir;
  // The expected messages contain the full path, so links in the temporary directory's own path
  // are resolved first.
  const fs::path ws = fs::canonical(dir.path());
  testing::write_file(ws / "table.csv", "h1,h2\n1,2\n");
  testing::write_file(ws / "blob.zip", make_zip({{"a.txt", "x"}}));
  EXPECT_EQ(tool_document_convert("table.csv", ws, {}).value(), "| h1 | h2 |\n| --- | --- |\n| 1 | 2 |\n");
  EXPECT_EQ(tool_document_convert("missing.docx", ws, {}).error().display(),
            "Invalid parameter 'path': File not found: " + (ws / "missing.docx").string());
  // A path that climbs out of the workspace is reported as a bad parameter, the same class as a
  // missing file, and not as a failed conversion.
  EXPECT_EQ(tool_document_convert("../outside.csv", ws, {}).error().kind(), ToolError::Kind::InvalidParameter);
  const ToolError failed = tool_document_convert("blob.zip", ws, {}).error();
  EXPECT_EQ(failed.kind(), ToolError::Kind::Upstream);
  // The converter's own error stays attached as the source, and its text is repeated in the
  // message.
  EXPECT_NE(failed.source(), nullptr);
  EXPECT_EQ(failed.display(),
            "Upstream error: document converter: conversion failed: unsupported input: unrecognized file content and "
            "extension: " + (ws / "blob.zip").string());
}

// BIFF12 records for binary workbooks: a base-128 type and length, then the
// body.
std::string varint(std::uint32_t v) {
  std::string out;
  // Seven bits go out at a time, lowest first, with the high bit set while more follow: 156
  // becomes 9C 01. Testing at the end makes zero still give one byte.
  do {
    const auto low = static_cast<char>(v & 0x7F);
    v >>= 7;
    out.push_back(static_cast<char>(low | (v != 0 ? 0x80 : 0)));
  } while (v != 0);
  return out;
}
// The length counts the body alone, without the type and length bytes.
std::string record(std::uint32_t type, const std::string& body) { return varint(type) + varint(static_cast<std::uint32_t>(body.size())) + body; }
// The leading count is in UTF-16 units, so a character outside the basic plane, such as U+1F600,
// counts as two.
std::string wide(const std::u16string& text) {
  std::string out;
  put32(out, static_cast<std::uint32_t>(text.size()));
  for (char16_t unit : text) put16(out, unit);
  return out;
}
// A cell header (column, style) followed by the value bytes.
std::string cell(std::uint32_t type, std::uint32_t column, const std::string& value) {
  std::string body;
  put32(body, column), put32(body, 0);
  return record(type, body + value);
}
std::string u32(std::uint32_t v) {
  std::string out;
  put32(out, v);
  return out;
}
// Copies the bits of the double unchanged and writes the low word first; memcpy avoids reading the
// value through a pointer of another type.
std::string f64(double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return u32(static_cast<std::uint32_t>(bits)) + u32(static_cast<std::uint32_t>(bits >> 32));
}
std::string sheet_bundle(const std::u16string& relation, const std::u16string& name) {
  return record(156, u32(0) + u32(1) + wide(relation) + wide(name));
}
// The body is 12 bytes, so with one byte each for type and length the record takes 14. The offsets
// in the error tests build on that.
std::string row(std::uint32_t index) { return record(0, u32(index) + std::string(8, '\0')); }

// One target is relative to the xl folder and the other starts at the package root; both forms
// have to lead to a sheet part.
const std::string kWorkbookRels =
    R"(<Relationships><Relationship Id="rId2" Target="worksheets/data.bin"/>)"
    R"(<Relationship Id="rId1" Target="/xl/worksheets/sheet1.bin"/></Relationships>)";

// A binary workbook whose tab order (rId2, then rId1) differs from its part
// names, with one cell of every kind.
std::string make_xlsb(const std::string& first_sheet) {
  const std::string workbook = record(131, "") + sheet_bundle(u"rId2", u"Data") + sheet_bundle(u"rId1", u"Notes") + record(132, "");
  // The first string has flag 0 and ends after its text. The second has flag 1 and carries a
  // further field after the text, which must not be read as the next record.
  const std::string strings = record(159, u32(2) + u32(2)) + record(19, std::string(1, '\0') + wide(u"name")) +
                              record(19, std::string(1, '\1') + wide(u"caf\u00e9 \U0001F600") + u32(0)) + record(160, "");
  const std::string second = record(145, "") + row(0) + cell(6, 0, wide(u"only")) + record(146, "");
  // first_sheet becomes data.bin, the first tab, which is why the error tests name that part.
  return make_zip({{"xl/workbook.bin", workbook, true},
                   {"xl/_rels/workbook.bin.rels", kWorkbookRels},
                   {"xl/sharedStrings.bin", strings},
                   {"xl/worksheets/sheet1.bin", second},
                   {"xl/worksheets/data.bin", first_sheet, true}});
}

TEST(DocumentConvert, RendersBinaryWorkbooksLikeXmlOnes) {
  // Type 2 packs a number with two flag bits: bit 1 means integer and bit 0 means divide by 100,
  // so (1234 << 2) | 3 is 12.34. With both clear the value is the top half of a double, and
  // 0x3FF00000 is 1. Types 8 to 11 are formula results, where bytes after the value are ignored.
  // The three-null string needs its explicit length, or it would end at the first null.
  const std::string sheet =
      record(148, std::string(16, '\0')) + record(145, "") +
      row(0) + cell(7, 0, u32(0)) + cell(7, 2, u32(1)) + cell(1, 3, "") +
      row(1) + cell(2, 0, u32((42u << 2) | 2)) + cell(2, 1, u32((1234u << 2) | 3)) + cell(5, 2, f64(-2.5)) +
      cell(4, 3, "\1") +
      row(2) + cell(3, 0, "\x07") + cell(9, 1, f64(0.25) + std::string(6, '\0')) + cell(10, 2, std::string("\0\0\0", 3)) +
      cell(8, 3, wide(u"fx") + std::string(2, '\0')) +
      row(3) + cell(11, 0, "\x2A") + cell(2, 1, u32(0x3FF00000)) + cell(62, 2, std::string(1, '\0') + wide(u"rich")) +
      record(146, "");
  // Headings count the tabs and do not use the names "Data" and "Notes". Column 1 has no cell in
  // the first row and must still appear.
  EXPECT_EQ(convert_document_bytes(make_xlsb(sheet), "b.xlsb").value(),
            "## Sheet 1\n\n"
            "| name |  | caf\u00e9 \U0001F600 |  |\n| --- | --- | --- | --- |\n"
            "| 42 | 12.34 | -2.5 | TRUE |\n"
            "| #DIV/0! | 0.25 | FALSE | fx |\n"
            "| #N/A | 1 | rich |  |\n\n"
            "## Sheet 2\n\n| only |\n| --- |");
}

TEST(DocumentConvert, TruncatedAndLyingBinaryRecordsAreErrors) {
  // The row takes 14 bytes. The cell body is 8 + 4 + 4 = 16 bytes, or 18 with its type and length,
  // so the sheet is 32 bytes long; hence the offsets 14 and 32 below.
  const std::string good = row(0) + cell(6, 0, wide(u"ok"));
  // Each row breaks one rule: a body cut by a byte, a type or length whose last byte promises
  // more, a text count of 1000 with no text, a body shorter than the 8-byte cell header. Indexes
  // count from zero, so string 2 of 2 does not exist and column 1000 is the 1001st.
  const struct {
    std::string package;
    std::string error;
  } cases[] = {
      {make_xlsb(good.substr(0, good.size() - 1)),
       "malformed document (xl/worksheets/data.bin): record at offset 14 claims 16 bytes but 15 remain"},
      {make_xlsb(good + "\x80"), "malformed document (xl/worksheets/data.bin): record type at offset 32 is cut off or too long"},
      {make_xlsb(good + "\x01\xFF\xFF\xFF\xFF"),
       "malformed document (xl/worksheets/data.bin): record length at offset 32 is cut off or too long"},
      {make_xlsb(row(0) + cell(6, 0, u32(1000))),
       "malformed document (xl/worksheets/data.bin): cell record of type 6 shorter than its value"},
      {make_xlsb(row(0) + record(5, u32(0))), "malformed document (xl/worksheets/data.bin): cell record shorter than its header"},
      {make_xlsb(row(0) + cell(7, 0, u32(2))),
       "malformed document (xl/worksheets/data.bin): shared string 2 of 2 does not exist"},
      {make_xlsb(row(0) + cell(1, 1000, "")), "resource limit exceeded (table columns): more than 1000"},
      {make_zip({{"xl/workbook.bin", sheet_bundle(u"rId9", u"X")}, {"xl/_rels/workbook.bin.rels", kWorkbookRels}}),
       "malformed document (xl/workbook.bin): sheet relationship 'rId9' names no part"},
      {make_zip({{"xl/workbook.bin", record(156, u32(0) + u32(1) + u32(7))}, {"xl/_rels/workbook.bin.rels", kWorkbookRels}}),
       "malformed document (xl/workbook.bin): sheet record shorter than its fields"},
      {make_zip({{"xl/workbook.bin", sheet_bundle(u"rId1", u"X")}}), "missing required part: xl/_rels/workbook.bin.rels"},
      {make_zip({{"xl/workbook.bin", sheet_bundle(u"rId1", u"X")}, {"xl/_rels/workbook.bin.rels", kWorkbookRels}}),
       "missing required part: xl/worksheets/sheet1.bin"},
  };
  for (const auto& c : cases) {
    auto converted = convert_document_bytes(c.package, "x.xlsb");
    // Stops here on success, because error() may only be called when there is an error.
    ASSERT_FALSE(converted) << c.error;
    EXPECT_EQ(converted.error().display(), c.error);
  }
  std::string rows;
  // Two null bytes form a row record of type 0 with an empty body. The s suffix keeps them; as a
  // plain literal they would append nothing.
  for (std::size_t i = 0; i <= kDocumentMaxTableRows; ++i) rows += "\0\0"s;
  EXPECT_EQ(convert_document_bytes(make_xlsb(rows), "x.xlsb").error().display(),
            "resource limit exceeded (table rows): more than 100000");
}

TEST(DocumentConvert, BinaryFormatsGoThroughTheirDebianPrograms) {
  // A PDF without pages: pdftotext prints nothing or refuses it; without the
  // program the error names the package to install.
  auto converted = convert_document_bytes("%PDF-1.4\n%%EOF\n", "x.pdf");
  // A successful conversion passes as well, so the test holds on machines with and without the
  // program.
  if (!converted) {
    const std::string text = converted.error().display();
    EXPECT_TRUE(text == "unsupported input: the program 'pdftotext' (Debian package poppler-utils) is not installed" ||
                text.starts_with("malformed document (pdftotext)"))
        << text;
  }
}

}  // namespace
}  // namespace corvexa::runtime
