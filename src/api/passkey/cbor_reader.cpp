/*
 * Decodes CBOR bytes into a tree of CborValue by recursive descent. read_cbor_prefix checks the
 * length, runs a Reader over the input and reports how far it got; read_cbor adds the demand that
 * nothing is left over. The first error ends the read and no partial tree is returned. The lookups
 * on CborValue then search the finished tree.
 */
#include "api/passkey/cbor_reader.h"

#include <fmt/format.h>

#include <limits>

namespace corvexa::api {

namespace {

// A cursor over borrowed bytes, used for one document: the item count is never reset, and the
// bytes must outlive the reader. at_ never passes the end, so `bytes_.size() - at_` cannot wrap.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  // Reads one item and, through recursion, all it contains. The first byte holds the major type in
  // its top three bits and a length code in the low five: 0xA2 is major 5, info 2, a map of two
  // members.
  std::expected<CborValue, std::string> item(std::size_t depth) {
    if (++items_ > kMaxCborItems) return fail(fmt::format("more than {} items", kMaxCborItems));
    if (at_ >= bytes_.size()) return fail("truncated item");
    const auto initial = static_cast<std::uint8_t>(bytes_[at_++]);
    const unsigned major = initial >> 5;
    const unsigned info = initial & 0x1f;
    // Taken before read_argument because the low bits mean something else here: they name the
    // simple value itself, not a number to read.
    if (major == 7) return simple(info);
    if (major == 6) return fail("tags are not accepted");
    auto argument = read_argument(info);
    if (!argument) return std::unexpected(argument.error());
    CborValue value;
    switch (major) {
      case 0:
        value.kind = CborValue::Kind::Unsigned;
        value.number = *argument;
        return value;
      case 1:
        value.kind = CborValue::Kind::Negative;
        value.number = *argument;
        return value;
      case 2:
      case 3: {
        if (*argument > bytes_.size() - at_) return fail("string longer than the input");
        value.kind = major == 2 ? CborValue::Kind::Bytes : CborValue::Kind::Text;
        value.bytes.assign(bytes_.substr(at_, static_cast<std::size_t>(*argument)));
        at_ += static_cast<std::size_t>(*argument);
        return value;
      }
      case 4:
      case 5: {
        // Elements sit one level below their container, so at depth 8 even an empty array or map
        // is refused.
        if (depth + 1 > kMaxCborDepth) return fail(fmt::format("nested deeper than {}", kMaxCborDepth));
        // Each element takes at least one byte: a count past the rest of the
        // input can never be met, so it is refused before anything is kept.
        const std::uint64_t per = major == 5 ? 2 : 1;
        // A map member needs a byte for its key and one for its value: 5 bytes left allow 2
        // members. Dividing the rest avoids an overflow that multiplying the count could cause.
        if (*argument > (bytes_.size() - at_) / per) return fail("more elements than the input holds");
        const auto count = static_cast<std::size_t>(*argument);
        if (major == 4) {
          value.kind = CborValue::Kind::Array;
          for (std::size_t i = 0; i < count; ++i) {
            auto element = item(depth + 1);
            if (!element) return element;
            value.items.push_back(std::move(*element));
          }
          return value;
        }
        value.kind = CborValue::Kind::Map;
        for (std::size_t i = 0; i < count; ++i) {
          auto key = item(depth + 1);
          if (!key) return key;
          auto member = item(depth + 1);
          if (!member) return member;
          // The item limit bounds this scan.
          for (const auto& [seen, unused] : value.members) {
            // The kind must be compared too: 1 and -2 both carry the number 1 but are different
            // keys.
            if (seen.kind == key->kind && seen.number == key->number && seen.bytes == key->bytes &&
                key->kind != CborValue::Kind::Array && key->kind != CborValue::Kind::Map) {
              return fail("a map key given twice");
            }
          }
          value.members.emplace_back(std::move(*key), std::move(*member));
        }
        return value;
      }
      default: break;
    }
    return fail("unknown major type");
  }

  std::size_t position() const { return at_; }

 private:
  static std::unexpected<std::string> fail(std::string_view why) {
    return std::unexpected("invalid CBOR: " + std::string(why));
  }

  // Codes below 24 are the value itself; 24 to 27 announce 1, 2, 4 or 8 big-endian bytes. Code 25
  // followed by 0x01 0x00 gives 256.
  std::expected<std::uint64_t, std::string> read_argument(unsigned info) {
    if (info < 24) return info;
    if (info > 27) return fail(info == 31 ? "indefinite lengths are not accepted" : "reserved length code");
    const std::size_t width = std::size_t{1} << (info - 24);
    if (width > bytes_.size() - at_) return fail("truncated length");
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes_[at_++]);
    return value;
  }

  std::expected<CborValue, std::string> simple(unsigned info) {
    CborValue value;
    switch (info) {
      case 20:
      case 21:
        value.kind = CborValue::Kind::Bool;
        value.boolean = info == 21;
        return value;
      // Null is what a fresh CborValue already holds.
      case 22: return value;
      default: return fail("floats and other simple values are not accepted");
    }
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
  std::size_t items_ = 0;
};

}  // namespace

std::expected<std::int64_t, std::string> CborValue::as_int() const {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if ((kind == Kind::Unsigned || kind == Kind::Negative) && number <= kMax) {
    const auto n = static_cast<std::int64_t>(number);
    // -1 - n cannot overflow: the largest n allowed gives exactly the smallest signed 64-bit
    // number. A negative item with number 6 is -7.
    return kind == Kind::Unsigned ? n : -1 - n;
  }
  return std::unexpected(std::string("not an integer in range"));
}

// The pointer leads into this value and is good only while it lives unchanged. A value that is not
// a map has no members and gives null, so callers need not test the kind first.
const CborValue* CborValue::find(std::string_view key) const {
  for (const auto& [name, member] : members) {
    if (name.kind == Kind::Text && name.bytes == key) return &member;
  }
  return nullptr;
}

const CborValue* CborValue::find(std::int64_t key) const {
  for (const auto& [name, member] : members) {
    // Keys that are not integers, or do not fit, are passed over.
    if (auto n = name.as_int(); n && *n == key) return &member;
  }
  return nullptr;
}

std::expected<CborPrefix, std::string> read_cbor_prefix(std::string_view bytes) {
  // The limit covers all of `bytes`, including what follows the item.
  if (bytes.size() > kMaxCborBytes) {
    return std::unexpected(fmt::format("invalid CBOR: longer than {} bytes", kMaxCborBytes));
  }
  Reader reader(bytes);
  auto value = reader.item(1);
  if (!value) return std::unexpected(value.error());
  return CborPrefix{std::move(*value), reader.position()};
}

std::expected<CborValue, std::string> read_cbor(std::string_view bytes) {
  auto prefix = read_cbor_prefix(bytes);
  if (!prefix) return std::unexpected(prefix.error());
  if (prefix->consumed != bytes.size()) return std::unexpected(std::string("invalid CBOR: trailing bytes"));
  return std::move(prefix->value);
}

}  // namespace corvexa::api
