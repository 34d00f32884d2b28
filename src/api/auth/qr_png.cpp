/*
 * Encodes a text with libqrencode and assembles the PNG by hand, with zlib doing the compression
 * and the checksums. qr_code_png turns the module matrix into greyscale rows, deflates them in one
 * call and appends three chunks after the signature. put_chunk frames each of them and put_u32
 * writes the numbers.
 */
#include "api/auth/qr_png.h"

#include <qrencode.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace corvexa::api {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
  // PNG wants the most significant byte first: 258 is appended as 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// One PNG chunk: length, type, data and the CRC of type and data.
void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type);
  out.append(data);
  // Taken after both appends, since either may reallocate the buffer. `start` lies past the length
  // field, which the CRC leaves out.
  const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
  put_u32(out, static_cast<std::uint32_t>(crc32(0L, bytes, static_cast<uInt>(out.size() - start))));
}

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::expected<std::string, std::string> qr_code_png(std::string_view text) {
  if (text.size() > kQrMaxTextBytes) return std::unexpected("text too long for a QR code");
  // The encoder reads up to a terminating zero, which a string_view need not have.
  const std::string owned(text);
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString8bit(owned.c_str(), 0, QR_ECLEVEL_M));
  if (!code) return std::unexpected("QR encoder refused the text");

  const std::size_t modules = static_cast<std::size_t>(code->width);
  // A 21-module code gives (21 + 2 * 4) * 6 = 174 pixels a side.
  const std::size_t side = (modules + 2 * kQrQuietModules) * kQrModulePixels;
  // Each row: the filter byte 0, then one grey byte per pixel.
  std::string raw;
  raw.reserve(side * (side + 1));
  for (std::size_t y = 0; y < side; ++y) {
    raw.push_back('\0');
    const std::size_t my = y / kQrModulePixels;
    for (std::size_t x = 0; x < side; ++x) {
      const std::size_t mx = x / kQrModulePixels;
      bool dark = false;
      if (my >= kQrQuietModules && mx >= kQrQuietModules && my < modules + kQrQuietModules &&
          mx < modules + kQrQuietModules) {
        // libqrencode keeps the colour in the lowest bit of each byte; the other bits describe the
        // module's role.
        dark = (code->data[(my - kQrQuietModules) * modules + (mx - kQrQuietModules)] & 1) != 0;
      }
      raw.push_back(dark ? '\0' : static_cast<char>(0xFF));
    }
  }
  // Worst-case size; compress2 overwrites it with the real length, to which the buffer is then
  // cut.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    return std::unexpected("PNG compression failed");
  }
  packed.resize(packed_size);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(side));
  put_u32(header, static_cast<std::uint32_t>(side));
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit depth, greyscale, deflate, no filter set, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return png;
}

}  // namespace corvexa::api
