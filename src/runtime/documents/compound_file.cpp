/*
 * Lists the entry names in a compound file's directory. compound_file_entry_names checks the
 * header, wraps the borrowed bytes in Sectors, has read_fat join the allocation table, and then
 * follows the directory chain from the sector id in the header. Sectors checks each id against the
 * sector count, so a bad id ends in an error instead of a read outside the bytes. Both chain walks
 * count their steps, because a damaged table can link back to itself.
 */
#include "runtime/documents/compound_file.h"

#include <algorithm>
#include <optional>

#include "core/utf8.h"
#include "runtime/documents/little_endian.h"

namespace corvexa::runtime::documents {
namespace {

constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kHeaderFatSlots = 109;
constexpr std::size_t kDirEntrySize = 128;
// Chain values above this are markers such as kEndOfChain, so the loops compare against it before
// they use a value as a sector id.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;


class Sectors {
 public:
  Sectors(std::string_view bytes, std::size_t size) : bytes_(bytes), size_(size) {
    // A tail shorter than a whole sector is not counted: 1512 bytes with 512-byte sectors give a
    // count of 1.
    count_ = bytes.size() <= kHeaderSize ? 0 : (bytes.size() - kHeaderSize) / size;
  }
  std::size_t count() const { return count_; }
  std::size_t size() const { return size_; }
  std::optional<std::string_view> sector(std::uint32_t id) const {
    if (id >= count_) return std::nullopt;
    // Since id is below count_, the view has the full size_ bytes, and callers may load at each
    // offset inside it.
    return bytes_.substr(kHeaderSize + static_cast<std::size_t>(id) * size_, size_);
  }

 private:
  std::string_view bytes_;
  std::size_t size_;
  std::size_t count_;
};

ConversionError bad(std::string detail) { return ConversionError::malformed(std::move(detail), "compound file"); }

// The sector allocation table: the FAT sectors named by the header and the
// DIFAT chain, concatenated.
std::expected<std::vector<std::uint32_t>, ConversionError> read_fat(std::string_view bytes, const Sectors& sectors) {
  std::vector<std::uint32_t> fat_sectors;
  const std::uint32_t fat_count = load_le32(bytes, 0x2C);
  // This bound comes first because fat_count controls how much both loops below collect and what
  // is reserved.
  if (fat_count > sectors.count()) return std::unexpected(bad("more allocation sectors than the file holds"));
  for (std::size_t i = 0; i < kHeaderFatSlots && fat_sectors.size() < fat_count; ++i) {
    fat_sectors.push_back(load_le32(bytes, 0x4C + i * 4));
  }
  std::uint32_t difat = load_le32(bytes, 0x44);
  std::size_t walked = 0;
  while (fat_sectors.size() < fat_count && difat <= kMaxRegularSector) {
    // More steps than the file has sectors means that some sector came up twice.
    if (++walked > sectors.count()) return std::unexpected(bad("looping allocation chain"));
    auto sector = sectors.sector(difat);
    if (!sector) return std::unexpected(bad("allocation sector outside the file"));
    // The last slot links to the next sector of the chain: 512 bytes hold 127 ids, and the link is
    // at offset 508.
    const std::size_t slots = sectors.size() / 4 - 1;
    for (std::size_t i = 0; i < slots && fat_sectors.size() < fat_count; ++i) fat_sectors.push_back(load_le32(*sector, i * 4));
    difat = load_le32(*sector, slots * 4);
  }
  std::vector<std::uint32_t> fat;
  fat.reserve(fat_sectors.size() * sectors.size() / 4);
  for (std::uint32_t id : fat_sectors) {
    auto sector = sectors.sector(id);
    if (!sector) return std::unexpected(bad("allocation sector outside the file"));
    for (std::size_t i = 0; i < sectors.size(); i += 4) fat.push_back(load_le32(*sector, i));
  }
  return fat;
}

std::string entry_name(std::string_view entry) {
  // The length is in bytes and comes from the file, so it is capped at the 64 bytes of the name
  // field.
  const std::size_t length = std::min<std::size_t>(load_le16(entry, 0x40), 64);
  std::string name;
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    const std::uint16_t unit = load_le16(entry, i);
    if (unit == 0) break;
    // Surrogates are not paired here: names of interest are ASCII.
    core::append_utf8(name, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
  }
  return name;
}

}  // namespace

std::expected<std::vector<std::string>, ConversionError> compound_file_entry_names(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) return std::unexpected(bad("shorter than its header"));
  for (std::size_t i = 0; i < kCompoundFileSignature.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) != kCompoundFileSignature[i]) return std::unexpected(bad("no signature"));
  }
  const std::uint16_t shift = load_le16(bytes, 0x1E);
  if (shift != 9 && shift != 12) return std::unexpected(bad("unknown sector size"));
  const Sectors sectors(bytes, std::size_t{1} << shift);
  auto fat = read_fat(bytes, sectors);
  if (!fat) return std::unexpected(fat.error());
  std::vector<std::string> names;
  std::uint32_t id = load_le32(bytes, 0x30);
  std::size_t walked = 0;
  while (id != kEndOfChain) {
    if (id > kMaxRegularSector || ++walked > sectors.count()) return std::unexpected(bad("broken directory chain"));
    auto sector = sectors.sector(id);
    if (!sector) return std::unexpected(bad("directory sector outside the file"));
    for (std::size_t at = 0; at + kDirEntrySize <= sector->size(); at += kDirEntrySize) {
      const std::string_view entry = sector->substr(at, kDirEntrySize);
      if (entry[0x42] == 0) continue;  // unallocated
      names.push_back(entry_name(entry));
    }
    // The id was a sector of the file, but the table may be shorter, so the lookup needs its own
    // check.
    if (id >= fat->size()) return std::unexpected(bad("directory chain leaves the allocation table"));
    id = (*fat)[id];
  }
  return names;
}

}  // namespace corvexa::runtime::documents
