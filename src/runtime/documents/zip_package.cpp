#include "runtime/documents/zip_package.h"

#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "runtime/documents/little_endian.h"

namespace corvexa::runtime::documents {
namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::size_t kDirectoryHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kEncryptedFlag = 1;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;


std::expected<std::string, ConversionError> inflate_raw(std::string_view data, std::uint64_t size,
                                                        const std::string& name) {
  std::string out(static_cast<std::size_t>(size), '\0');
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::unexpected(ConversionError::io("cannot start inflate"));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&stream, Z_FINISH);
  const std::uint64_t produced = stream.total_out;
  inflateEnd(&stream);
  if (rc != Z_STREAM_END || produced != size) {
    return std::unexpected(ConversionError::malformed("compressed data does not match its recorded size", name));
  }
  return out;
}

}  // namespace

std::expected<ZipPackage, ConversionError> ZipPackage::open(std::string_view bytes) {
  if (bytes.size() < kEndRecordSize) return std::unexpected(ConversionError::malformed("no ZIP directory"));
  const std::size_t lowest = bytes.size() > kEndRecordSize + kMaxCommentSize ? bytes.size() - kEndRecordSize - kMaxCommentSize : 0;
  std::optional<std::size_t> end;
  for (std::size_t at = bytes.size() - kEndRecordSize + 1; at-- > lowest;) {
    if (load_le32(bytes, at) == kEndOfDirectory) {
      end = at;
      break;
    }
  }
  if (!end) return std::unexpected(ConversionError::malformed("no ZIP directory"));
  const std::size_t count = load_le16(bytes, *end + 10);
  const std::uint64_t dir_size = load_le32(bytes, *end + 12);
  const std::uint64_t dir_offset = load_le32(bytes, *end + 16);
  if (count > kZipMaxEntries) {
    return std::unexpected(ConversionError::resource_limit("package entries", fmt::format("{} > {}", count, kZipMaxEntries)));
  }
  if (dir_offset > *end || dir_size > *end - dir_offset) {
    return std::unexpected(ConversionError::malformed("ZIP directory lies outside the file"));
  }
  ZipPackage package(bytes);
  std::size_t at = static_cast<std::size_t>(dir_offset);
  const std::size_t dir_end = static_cast<std::size_t>(dir_offset + dir_size);
  for (std::size_t i = 0; i < count; ++i) {
    if (dir_end - at < kDirectoryHeaderSize || load_le32(bytes, at) != kDirectoryEntry) {
      return std::unexpected(ConversionError::malformed("truncated ZIP directory"));
    }
    Entry entry;
    entry.flags = load_le16(bytes, at + 8);
    entry.method = load_le16(bytes, at + 10);
    entry.compressed = load_le32(bytes, at + 20);
    entry.size = load_le32(bytes, at + 24);
    const std::size_t name_len = load_le16(bytes, at + 28);
    const std::size_t rest = name_len + load_le16(bytes, at + 30) + load_le16(bytes, at + 32);
    entry.local_offset = load_le32(bytes, at + 42);
    if (dir_end - at - kDirectoryHeaderSize < rest) return std::unexpected(ConversionError::malformed("truncated ZIP directory"));
    entry.name = std::string(bytes.substr(at + kDirectoryHeaderSize, name_len));
    package.entries_.push_back(std::move(entry));
    at += kDirectoryHeaderSize + rest;
  }
  return package;
}

std::vector<std::string> ZipPackage::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const Entry& entry : entries_) out.push_back(entry.name);
  return out;
}

const ZipPackage::Entry* ZipPackage::find(std::string_view name) const {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
  return it == entries_.end() ? nullptr : &*it;
}

std::optional<std::expected<std::string, ConversionError>> ZipPackage::read(std::string_view name) {
  const Entry* entry = find(name);
  if (entry == nullptr) return std::nullopt;
  if (entry->flags & kEncryptedFlag) return std::unexpected(ConversionError::encrypted());
  if (entry->size > kZipMaxPartBytes) {
    return std::unexpected(ConversionError::resource_limit(
        "part size", fmt::format("'{}' inflates to {} bytes, more than {}", entry->name, entry->size, kZipMaxPartBytes)));
  }
  if (entry->size > kZipMaxTotalBytes - std::min(inflated_, kZipMaxTotalBytes)) {
    return std::unexpected(ConversionError::resource_limit(
        "total size", fmt::format("the package inflates to more than {} bytes", kZipMaxTotalBytes)));
  }
  const std::uint64_t header = entry->local_offset;
  if (header > bytes_.size() || bytes_.size() - header < kLocalHeaderSize || load_le32(bytes_, header) != kLocalHeader) {
    return std::unexpected(ConversionError::malformed("bad local header", entry->name));
  }
  const std::uint64_t data = header + kLocalHeaderSize + load_le16(bytes_, header + 26) + load_le16(bytes_, header + 28);
  if (data > bytes_.size() || entry->compressed > bytes_.size() - data) {
    return std::unexpected(ConversionError::malformed("part data lies outside the file", entry->name));
  }
  const std::string_view raw = bytes_.substr(static_cast<std::size_t>(data), static_cast<std::size_t>(entry->compressed));
  inflated_ += entry->size;
  if (entry->method == kStored) {
    if (entry->compressed != entry->size) return std::unexpected(ConversionError::malformed("stored part size mismatch", entry->name));
    return std::string(raw);
  }
  if (entry->method != kDeflated) {
    return std::unexpected(ConversionError::unsupported(fmt::format("compression method {} of '{}'", entry->method, entry->name)));
  }
  if (entry->compressed > std::numeric_limits<uInt>::max()) return std::unexpected(ConversionError::malformed("part too large", entry->name));
  return inflate_raw(raw, entry->size, entry->name);
}

namespace {

std::string_view folder_of(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
}

}  // namespace

std::string package_path(std::string_view base, std::string_view href) {
  href = href.substr(0, href.find('#'));
  std::string joined = std::string(folder_of(base));
  for (std::size_t i = 0; i < href.size(); ++i) {
    if (href[i] == '%' && i + 2 < href.size()) {
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(href.data() + i + 1, href.data() + i + 3, value, 16);
      if (ec == std::errc() && end == href.data() + i + 3) {
        joined.push_back(static_cast<char>(value));
        i += 2;
        continue;
      }
    }
    joined.push_back(href[i]);
  }
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

}  // namespace corvexa::runtime::documents
