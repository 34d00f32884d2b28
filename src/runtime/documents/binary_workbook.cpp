/*
 * Extracts sheet locations, shared strings and cell texts from a workbook whose parts are
 * sequences of binary records. RecordStream splits a part into typed, length-prefixed records,
 * for_each_record hands them to a visitor, and Fields reads values from one record's body.
 * read_binary_workbook has to come first: it maps sheet records to part names through the
 * relationships and loads the string table. That table is then passed to read_binary_sheet, whose
 * shared-string cells index into it. A malformed record or an exceeded limit ends the read with a
 * ConversionError instead of a partial result.
 */
#include "runtime/documents/binary_workbook.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "core/utf8.h"
#include "runtime/documents/document_convert.h"
#include "runtime/documents/little_endian.h"
#include "runtime/documents/markup_text.h"

namespace corvexa::runtime::documents {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Record types read here; every other record is skipped by its length.
enum RecordType : std::uint32_t {
  kRowHeader = 0,
  // is_cell tests the types from here to kFormulaError as one range, 1 to 11, so a type in between
  // that is not a cell would be taken for one.
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellInlineString = 6,
  kCellSharedString = 7,
  kFormulaString = 8,
  kFormulaNumber = 9,
  kFormulaBool = 10,
  kFormulaError = 11,
  kSharedStringItem = 19,
  kCellRichString = 62,
  kSheetBundle = 156,
};

// Bytes of a record type and of a record length, at most.
constexpr std::size_t kTypeBytes = 2;
// Each byte carries seven bits, so types reach 16383 and lengths 268435455.
constexpr std::size_t kLengthBytes = 4;
// A nullable wide string of this length is absent.
constexpr std::uint32_t kNullStringLength = 0xFFFFFFFF;
// This part is opened by its fixed name, not looked up through the workbook's relationships.
constexpr std::string_view kSharedStringsPart = "xl/sharedStrings.bin";

struct Record {
  std::uint32_t type = 0;
  // A view into the part's bytes, valid only as long as they are.
  std::string_view body;
};

// The records of one part, in order.
class RecordStream {
 public:
  RecordStream(std::string_view bytes, std::string_view part) : bytes_(bytes), part_(part) {}

  // The next record; none at the end of the part.
  std::expected<std::optional<Record>, ConversionError> next() {
    // The part may end only here, between two records; running out of bytes inside a type, length
    // or body is an error.
    if (at_ == bytes_.size()) return std::nullopt;
    const std::size_t start = at_;
    auto type = varint(kTypeBytes);
    if (!type) return std::unexpected(error(fmt::format("record type at offset {} is cut off or too long", start)));
    auto length = varint(kLengthBytes);
    if (!length) return std::unexpected(error(fmt::format("record length at offset {} is cut off or too long", start)));
    // at_ never passes the end, so the subtraction cannot wrap, and a false length is caught
    // before the body is cut out.
    if (*length > bytes_.size() - at_) {
      return std::unexpected(error(fmt::format("record at offset {} claims {} bytes but {} remain", start, *length,
                                               bytes_.size() - at_)));
    }
    Record record{*type, bytes_.substr(at_, *length)};
    at_ += *length;
    return record;
  }

  // Public so that visitors can report a bad record body under the same part name.
  ConversionError error(std::string detail) const { return ConversionError::malformed(std::move(detail), part_); }

 private:
  // A little-endian base-128 number of at most `max_bytes` bytes.
  std::optional<std::uint32_t> varint(std::size_t max_bytes) {
    // The low seven bits come first and a set high bit announces another byte. Example: 9C 01
    // gives 0x1C + (1 << 7) = 28 + 128 = 156, the type kSheetBundle.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < max_bytes; ++i) {
      if (at_ == bytes_.size()) return std::nullopt;
      const auto byte = static_cast<unsigned char>(bytes_[at_++]);
      value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    // The last byte allowed still announced another one, so the number is too long.
    return std::nullopt;
  }

  // Borrowed: the bytes must outlive the stream and its records. The part name is copied, as it is
  // needed only for errors.
  std::string_view bytes_;
  std::string part_;
  std::size_t at_ = 0;
};

// Calls `visit` with each record in order until the part ends; the first
// error, of the stream or of `visit`, ends the walk and is returned.
template <typename Visit>
std::expected<void, ConversionError> for_each_record(RecordStream& records, Visit visit) {
  while (true) {
    auto record = records.next();
    if (!record) return std::unexpected(record.error());
    // Two layers: a missing expected value is an error, while an empty optional inside it is the
    // normal end of the part.
    if (!*record) return {};
    if (auto visited = visit(**record); !visited) return visited;
  }
}

// The fields of one record body, read front to back; each read fails when
// the body ends first.
class Fields {
 public:
  explicit Fields(std::string_view body) : body_(body) {}

  std::optional<std::uint32_t> u32() {
    if (body_.size() - at_ < 4) return std::nullopt;
    const std::uint32_t value = load_le32(body_, at_);
    at_ += 4;
    return value;
  }
  std::optional<std::uint8_t> u8() {
    if (at_ == body_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(body_[at_++]);
  }
  std::optional<double> f64() {
    if (body_.size() - at_ < 8) return std::nullopt;
    // The low half is stored first. For 1.0 the halves are 0 and 0x3FF00000, joined to
    // 0x3FF0000000000000.
    const std::uint64_t bits = load_le32(body_, at_) | static_cast<std::uint64_t>(load_le32(body_, at_ + 4)) << 32;
    at_ += 8;
    return std::bit_cast<double>(bits);
  }
  // A count of UTF-16 code units and the units; invalid UTF-16 replaced.
  // With `nullable`, the count 0xFFFFFFFF is an absent (empty) string.
  std::optional<std::string> wide_string(bool nullable = false) {
    const auto count = u32();
    if (!count) return std::nullopt;
    if (nullable && *count == kNullStringLength) return std::string();
    // Widened before doubling, since in 32 bits a count of 0x80000001 would double to 2 and pass.
    // A count of 0xFFFFFFFF without `nullable` fails here too, as no record is that long.
    if (static_cast<std::uint64_t>(*count) * 2 > body_.size() - at_) return std::nullopt;
    std::string out;
    const std::size_t end = at_ + static_cast<std::size_t>(*count) * 2;
    while (at_ < end) {
      unsigned unit = load_le16(body_, at_);
      at_ += 2;
      // A high surrogate takes the next unit only if that is a low one: D83D DE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600. Otherwise the next unit is left to be read on its own.
      if (unit >= 0xD800 && unit < 0xDC00 && at_ < end) {
        const unsigned low = load_le16(body_, at_);
        if (low >= 0xDC00 && low < 0xE000) {
          at_ += 2;
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
      }
      // A surrogate still in this range has no partner and has no valid UTF-8 form, so U+FFFD
      // stands in for it.
      core::append_utf8(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return out;
  }
  // A rich string: a flags byte, then the text (its formatting runs follow
  // and are not read).
  std::optional<std::string> rich_string() {
    if (!u8()) return std::nullopt;
    return wide_string();
  }

 private:
  std::string_view body_;
  std::size_t at_ = 0;
};

// An RK number: a 30-bit integer or the high 30 bits of a double, possibly
// scaled by 1/100.
double rk_value(std::uint32_t rk) {
  // Bit 1 selects the integer form, bit 0 the division by 100. Example: 4939 is 1234 * 4 + 3, so
  // it gives 1234 / 100 = 12.34. The shift is done on a signed value, so 0xFFFFFFFE gives -1. In
  // the other form 0x3FF00000 gives 1.0; the two flag bits are masked off because they are not
  // part of the double.
  double value = 0;
  if ((rk & 2) != 0) {
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    value = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32);
  }
  return (rk & 1) != 0 ? value / 100 : value;
}

// Writes the shortest digits that read back as the same double. The cell's number format is not
// applied, so a value displayed as 25% comes out as 0.25.
std::string number_text(double value) { return fmt::format("{}", value); }

std::string error_text(std::uint8_t code) {
  static constexpr std::array<std::pair<std::uint8_t, std::string_view>, 8> kErrors = {{
      {0x00, "#NULL!"},
      {0x07, "#DIV/0!"},
      {0x0F, "#VALUE!"},
      {0x17, "#REF!"},
      {0x1D, "#NAME?"},
      {0x24, "#NUM!"},
      {0x2A, "#N/A"},
      {0x2B, "#GETTING_DATA"},
  }};
  for (const auto& [value, text] : kErrors) {
    if (value == code) return std::string(text);
  }
  // An unlisted code still yields a visible error text and does not fail the sheet.
  return "#ERROR!";
}

// The text of a cell record of `type` whose cell header has been read; none
// when the body is too short for its value.
std::expected<std::optional<std::string>, std::string> cell_value(std::uint32_t type, Fields& fields,
                                                                  const std::vector<std::string>& strings) {
  using Value = std::optional<std::string>;
  // Three outcomes: a text, which is empty for a blank cell; an empty optional when the body is
  // too short; and an error message for a bad string index, to which the caller adds the part
  // name. For formula cells the stored result is read and whatever follows it in the body is
  // ignored.
  switch (type) {
    case kCellBlank:
      return Value(std::string());
    case kCellRk: {
      const auto rk = fields.u32();
      return rk ? Value(number_text(rk_value(*rk))) : Value();
    }
    case kCellError:
    case kFormulaError: {
      const auto code = fields.u8();
      return code ? Value(error_text(*code)) : Value();
    }
    case kCellBool:
    case kFormulaBool: {
      const auto flag = fields.u8();
      return flag ? Value(*flag != 0 ? "TRUE" : "FALSE") : Value();
    }
    case kCellReal:
    case kFormulaNumber: {
      const auto number = fields.f64();
      return number ? Value(number_text(*number)) : Value();
    }
    case kCellInlineString:
    case kFormulaString:
      return fields.wide_string();
    case kCellRichString:
      return fields.rich_string();
    case kCellSharedString: {
      const auto index = fields.u32();
      if (!index) return Value();
      if (*index >= strings.size()) {
        return std::unexpected(fmt::format("shared string {} of {} does not exist", *index, strings.size()));
      }
      return Value(strings[*index]);
    }
    default:
      // Not reached from read_binary_sheet, because is_cell admits only the types handled above.
      return Value();
  }
}

bool is_cell(std::uint32_t type) {
  return (type >= kCellBlank && type <= kFormulaError) || type == kCellRichString;
}

std::expected<std::vector<std::string>, ConversionError> read_shared_strings(ZipPackage& package) {
  std::vector<std::string> strings;
  auto part = package.read(kSharedStringsPart);
  // A workbook without this part gets an empty table; a cell that refers to a shared string then
  // fails in cell_value.
  if (!part) return strings;
  if (!*part) return std::unexpected(part->error());
  RecordStream records(**part, kSharedStringsPart);
  auto read = for_each_record(records, [&](const Record& record) -> std::expected<void, ConversionError> {
    if (record.type != kSharedStringItem) return {};
    Fields fields(record.body);
    auto text = fields.rich_string();
    // Skipping a bad item would shift the index of every later string and put wrong texts into
    // cells, so the read stops instead.
    if (!text) return std::unexpected(records.error("shared string item shorter than its text"));
    strings.push_back(std::move(*text));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return strings;
}

// Relationship ids of the workbook part and the parts they name.
std::expected<std::map<std::string, std::string>, ConversionError> workbook_relationships(
    ZipPackage& package, std::string_view workbook_part) {
  // The relationships lie in a "_rels" folder beside the part: "xl/workbook.bin" leads to
  // "xl/_rels/workbook.bin.rels". Without a slash the folder is empty and the path starts at
  // "_rels/".
  const std::size_t slash = workbook_part.rfind('/');
  const std::string folder(slash == std::string_view::npos ? std::string_view() : workbook_part.substr(0, slash + 1));
  const std::string file(workbook_part.substr(folder.size()));
  const std::string rels_part = folder + "_rels/" + file + ".rels";
  auto rels = package.read(rels_part);
  if (!rels) return std::unexpected(ConversionError::missing_part(rels_part));
  if (!*rels) return std::unexpected(rels->error());
  std::map<std::string, std::string> targets;
  scan_markup(
      **rels,
      [&](const MarkupTag& tag) {
        if (tag.closing || tag.name != "Relationship") return;
        auto id = markup_attribute(tag.attributes, "Id");
        auto target = markup_attribute(tag.attributes, "Target");
        // An entry lacking either attribute is passed over; a sheet that needs it is reported
        // later by read_binary_workbook. If an id occurs twice, the later target wins.
        if (!id || !target) return;
        // A target that starts with "/" is rooted at the package.
        targets[*id] = target->starts_with('/') ? package_path("", std::string_view(*target).substr(1))
                                                : package_path(workbook_part, *target);
      },
      [](std::string_view) {});
  return targets;
}

}  // namespace

// Lists the sheets' parts in the order of their records. Visibility is read past and not examined,
// so hidden sheets are listed as well.
std::expected<BinaryWorkbook, ConversionError> read_binary_workbook(ZipPackage& package,
                                                                    std::string_view workbook_part) {
  auto main = package.read(workbook_part);
  if (!main) return std::unexpected(ConversionError::missing_part(std::string(workbook_part)));
  if (!*main) return std::unexpected(main->error());
  // The records are views into this string, so it has to live until the walk is over.
  const std::string workbook = std::move(**main);
  auto targets = workbook_relationships(package, workbook_part);
  if (!targets) return std::unexpected(targets.error());
  BinaryWorkbook out;
  RecordStream records(workbook, workbook_part);
  auto read = for_each_record(records, [&](const Record& record) -> std::expected<void, ConversionError> {
    if (record.type != kSheetBundle) return {};
    Fields fields(record.body);
    // Visibility and tab id, then the relationship id and the sheet name.
    const bool header = fields.u32() && fields.u32();
    auto relation = header ? fields.wide_string(true) : std::nullopt;
    // The name is not kept, but it has to be read to prove that the record is complete.
    if (!relation || !fields.wide_string()) return std::unexpected(records.error("sheet record shorter than its fields"));
    const auto target = targets->find(*relation);
    if (target == targets->end() || target->second.empty()) {
      return std::unexpected(records.error(fmt::format("sheet relationship '{}' names no part", *relation)));
    }
    out.sheet_parts.push_back(target->second);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  auto strings = read_shared_strings(package);
  if (!strings) return std::unexpected(strings.error());
  out.strings = std::move(*strings);
  return out;
}

// Starts a row at each row header, in order of appearance. The header's body is not read, so rows
// left out between two headers are not filled in.
std::expected<Rows, ConversionError> read_binary_sheet(std::string_view bytes, const std::vector<std::string>& strings,
                                                       std::string_view part) {
  Rows rows;
  std::size_t cells = 0;
  RecordStream records(bytes, part);
  auto read = for_each_record(records, [&](const Record& record) -> std::expected<void, ConversionError> {
    const std::uint32_t type = record.type;
    if (type == kRowHeader) {
      if (rows.size() >= kDocumentMaxTableRows) {
        return std::unexpected(
            ConversionError::resource_limit("table rows", fmt::format("more than {}", kDocumentMaxTableRows)));
      }
      rows.emplace_back();
      return {};
    }
    if (!is_cell(type)) return {};
    Fields fields(record.body);
    const auto column = fields.u32();
    const bool styled = column && fields.u32();  // style index and flags, not rendered
    if (!styled) return std::unexpected(records.error("cell record shorter than its header"));
    // Checked before the row is resized, as the column is a 32-bit number from the file and could
    // otherwise demand billions of strings.
    if (*column >= kDocumentMaxTableColumns) {
      return std::unexpected(
          ConversionError::resource_limit("table columns", fmt::format("more than {}", kDocumentMaxTableColumns)));
    }
    auto value = cell_value(type, fields, strings);
    if (!value) return std::unexpected(records.error(std::move(value.error())));
    if (!*value) return std::unexpected(records.error(fmt::format("cell record of type {} shorter than its value", type)));
    // A cell that comes before the first row header gets a row of its own.
    if (rows.empty()) rows.emplace_back();
    auto& row = rows.back();
    if (row.size() <= *column) {
      // Counts the slots created, gaps included, over the whole sheet. A row of 2 that receives
      // column 5 adds 5 + 1 - 2 = 4. The limit is tested before the resize, so the memory for an
      // excess is not taken.
      cells += *column + 1 - row.size();
      if (cells > kBinarySheetMaxCells) {
        return std::unexpected(
            ConversionError::resource_limit("table cells", fmt::format("more than {}", kBinarySheetMaxCells)));
      }
      row.resize(*column + 1);
    }
    // A second cell for the same column replaces the first and is not counted again.
    row[*column] = std::move(**value);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return rows;
}

}  // namespace corvexa::runtime::documents
