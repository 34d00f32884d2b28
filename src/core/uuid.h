#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace corvexa::core {

// Why a text is not a UUID. A plain value.
class UuidError {
 public:
  enum class Kind : std::uint8_t {
    Length,     // no accepted form has this many characters
    Character,  // a character that is not a hexadecimal digit where one is needed
    Layout,     // the hyphens, braces or "urn:uuid:" prefix are misplaced
  };

  UuidError(Kind kind, std::size_t detail) : kind_(kind), detail_(detail) {}
  Kind kind() const { return kind_; }
  // For example: invalid UUID: found 7 characters, expected 32, 36, 38 or 45
  std::string display() const;

 private:
  Kind kind_;
  std::size_t detail_;  // the length found, or the byte position of the fault
};

// A 128-bit universally unique identifier (RFC 4122). A plain value: copy,
// compare and hash freely; creating one is safe from any thread.
class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The nil UUID, all zero.
  constexpr Uuid() = default;
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A random (version 4) UUID from OpenSSL's generator (core/random.h), so
  // that one may serve as an unguessable session id.
  static Uuid new_v4();
  // The name-based (version 5, SHA-1) UUID of `name` in `name_space`: the same
  // inputs always give the same UUID.
  static Uuid new_v5(const Uuid& name_space, std::string_view name);

  // Reads the hyphenated form (8-4-4-4-12 hexadecimal digits), the simple form
  // (32 digits), the braced form "{hyphenated}" and the URN form
  // "urn:uuid:hyphenated". Digits and the URN prefix are case-insensitive.
  static std::expected<Uuid, UuidError> parse(std::string_view text);

  // The hyphenated lower-case form, such as 886313e1-3b8a-5372-9b90-0c9aee199e5d.
  std::string to_string() const;

  const Bytes& bytes() const { return bytes_; }
  bool is_nil() const { return *this == Uuid(); }
  // The version nibble (4 for random, 5 for name-based).
  int version() const { return bytes_[6] >> 4; }

  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

// The name spaces RFC 4122 defines for version 3 and 5 UUIDs.
inline constexpr Uuid kNamespaceDns{Uuid::Bytes{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                                0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};
inline constexpr Uuid kNamespaceUrl{Uuid::Bytes{0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                                0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};

}  // namespace corvexa::core

template <>
struct std::hash<corvexa::core::Uuid> {
  std::size_t operator()(const corvexa::core::Uuid& id) const noexcept {
    // The bytes are already well mixed (random or SHA-1) in every UUID the
    // system makes; fold them into one word.
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    for (int i = 0; i < 8; ++i) {
      high = high << 8 | id.bytes()[i];
      low = low << 8 | id.bytes()[i + 8];
    }
    return static_cast<std::size_t>(high ^ (low * 0x9e3779b97f4a7c15ULL));
  }
};
