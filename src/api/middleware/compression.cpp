/*
 * Compresses a whole response body in memory once the rest of the chain has produced it. The layer
 * settles the encoding from the request first, runs the inner chain, and only then looks at the
 * response to decide whether that encoding is applied. When nothing acceptable was asked for, the
 * response does not qualify or zlib fails, the response goes out as it came.
 */
#include "api/middleware/compression.h"

#include <zlib.h>

#include <charconv>
#include <string>

#include "core/text.h"

namespace corvexa::api {

namespace {

// zlib's window bits: 15 with 16 added for the gzip wrapper.
constexpr int kGzipWindow = 15 + 16;
constexpr int kZlibWindow = 15;

// Works in a single call: deflateBound gives the worst-case output size, so one deflate with
// Z_FINISH has room to end the stream, and the buffer is then cut to the bytes written.
std::optional<std::string> compress(std::string_view input, bool gzip) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip ? kGzipWindow : kZlibWindow, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(input.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  const std::size_t written = stream.total_out;
  deflateEnd(&stream);
  // Checked after deflateEnd, so zlib's state is freed on failure too. Any code but Z_STREAM_END
  // means the output is incomplete and must not be sent.
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

}  // namespace

std::optional<std::string_view> choose_encoding(std::optional<std::string_view> accept_encoding) {
  if (!accept_encoding || !is_visible_ascii(*accept_encoding)) return std::nullopt;
  std::optional<std::string_view> best;
  double best_weight = 0;
  std::string_view rest = *accept_encoding;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = core::trim_white_space(rest.substr(0, comma));
    const std::size_t semi = piece.find(';');
    const std::string_view name = core::trim_white_space(piece.substr(0, semi));
    // An entry without "q=" weighs 1, and from_chars leaves the value alone when it cannot parse,
    // so "gzip;q=x" also weighs 1.
    double weight = 1.0;
    if (semi != std::string_view::npos) {
      const std::string_view param = core::trim_white_space(piece.substr(semi + 1));
      if (param.starts_with("q=")) {
        const std::string_view number = param.substr(2);
        std::from_chars(number.data(), number.data() + number.size(), weight);
      }
    }
    std::optional<std::string_view> candidate;
    if (core::ascii_iequals(name, "gzip") || name == "*") candidate = "gzip";
    if (core::ascii_iequals(name, "deflate")) candidate = "deflate";
    // Strictly greater than a start of 0, so an entry with q=0 is never chosen and an equal weight
    // does not replace an earlier entry. "deflate;q=0.5, gzip;q=0.8" gives gzip; "deflate, gzip"
    // gives deflate.
    if (candidate && weight > best_weight) {
      best = candidate;
      best_weight = weight;
    }
    if (comma == std::string_view::npos) return best;
    rest.remove_prefix(comma + 1);
  }
}

bool compressible_type(std::string_view type) {
  // Prefix tests, so a type with parameters such as "text/event-stream; charset=utf-8" is still
  // recognised.
  if (type.starts_with("application/grpc") || type.starts_with("text/event-stream")) return false;
  return !type.starts_with("image/") || type.starts_with("image/svg+xml");
}

Middleware compression_layer() {
  return [](HttpRequest& request, const Next& next) {
    // Read before next, which receives the request as mutable. The result views a string literal,
    // so it stays valid whatever happens to the headers.
    const auto encoding = choose_encoding(request.headers.get("accept-encoding"));
    HttpResponse response = next(request);
    if (!encoding || response.body.size() < kMinCompressBytes || response.headers.contains("content-encoding") ||
        !compressible_type(response.headers.get("content-type").value_or(""))) {
      return response;
    }
    auto packed = compress(response.body, *encoding == "gzip");
    if (!packed) return response;
    response.body = std::move(*packed);
    response.headers.set("content-encoding", *encoding);
    const auto vary = response.headers.get("vary");
    response.headers.set("vary", vary ? std::string(*vary) + ", accept-encoding" : std::string("accept-encoding"));
    return response;
  };
}

}  // namespace corvexa::api
