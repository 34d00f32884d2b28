/*
 * Converts between raw bytes and padded base64 text. Encoding is handed to OpenSSL, while decoding
 * is done here with a reverse lookup table built at compile time, so that malformed input is
 * refused with the position of the fault.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace corvexa::core {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet: the entry for a symbol's byte is its 6-bit value, and -1 marks other
// bytes, including "=".
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kTable = make_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Every started group of 3 bytes gives 4 symbols, so 5 bytes need 8. EVP_EncodeBlock also writes
  // a terminating NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(fmt::format("Invalid input length {}", text.size()));
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t data_end = text.size() - padding;
  std::uint32_t group = 0;
  for (std::size_t i = 0; i < data_end; ++i) {
    // The cast to unsigned char keeps bytes above 127 from becoming negative indexes.
    const std::int8_t value = kTable[static_cast<unsigned char>(text[i])];
    // A "=" before the trailing padding is also caught here, as its table entry is -1.
    if (value < 0) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", static_cast<int>(static_cast<unsigned char>(text[i])), i));
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (i % 4 == 3) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8));
      out.push_back(static_cast<char>(group));
      group = 0;
    }
  }
  if (padding == 1) {  // 3 symbols: 18 bits, 16 used
    // "Zm8=" gives 25, 38, 60, packed as 104892. Its low two bits are zero, and the shifts yield
    // 102 and 111, "fo".
    if ((group & 0x3) != 0) return std::unexpected(fmt::format("Invalid last symbol, offset {}.", data_end - 1));
    out.push_back(static_cast<char>(group >> 10));
    out.push_back(static_cast<char>(group >> 2));
  } else if (padding == 2) {  // 2 symbols: 12 bits, 8 used
    // "Zg==" packs to 1632 and yields 102, "f"; "Zh==" packs to 1633, whose low four bits are not
    // zero, so it is refused.
    if ((group & 0xF) != 0) return std::unexpected(fmt::format("Invalid last symbol, offset {}.", data_end - 1));
    out.push_back(static_cast<char>(group >> 4));
  }
  return out;
}

}  // namespace corvexa::core
