#include "llm/openai/utf8_stream_decoder.h"

#include "core/utf8.h"

namespace corvexa::llm::openai {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Appends the valid characters of `bytes` to `out`, each invalid sequence as
// U+FFFD; when `keep_tail`, an incomplete sequence at the end is left out and
// its length returned. Runs of valid text are copied whole.
std::size_t decode_into(std::string_view bytes, std::string& out, bool keep_tail) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  const char* run = p;  // start of the valid bytes not yet copied
  while ((p = core::skip_ascii(p, end)) != end) {
    const std::size_t n = core::utf8_sequence_length(p, end);
    if (n > 0) {
      p += n;
      continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    const std::size_t want = core::utf8_expected_length(static_cast<unsigned char>(*p));
    if (keep_tail && want > 1 && static_cast<std::size_t>(end - p) < want) {
      // Could still be completed by the next chunk when every byte so far is
      // a continuation byte.
      bool prefix = true;
      for (const char* q = p + 1; q != end; ++q) prefix = prefix && (static_cast<unsigned char>(*q) & 0xC0) == 0x80;
      if (prefix) return static_cast<std::size_t>(end - p);
    }
    out.append(kReplacement);
    run = ++p;
  }
  out.append(run, static_cast<std::size_t>(p - run));
  return 0;
}

// True when `bytes` is valid UTF-8 that ends on a character boundary: what
// decode_into copies unchanged and whole.
bool valid_and_complete(std::string_view bytes) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while ((p = core::skip_ascii(p, end)) != end) {
    const std::size_t n = core::utf8_sequence_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

}  // namespace

std::string_view Utf8StreamDecoder::decode_span(std::string_view chunk, std::string& scratch) {
  if (pending_.empty() && valid_and_complete(chunk)) return chunk;
  scratch.clear();
  decode(chunk, scratch);
  return scratch;
}

void Utf8StreamDecoder::decode(std::string_view chunk, std::string& out) {
  if (pending_.empty()) {
    // The usual case: no character was split at the end of the last chunk.
    const std::size_t tail = decode_into(chunk, out, true);
    pending_.assign(chunk.substr(chunk.size() - tail));
    return;
  }
  pending_.append(chunk);
  const std::size_t tail = decode_into(pending_, out, true);
  pending_.erase(0, pending_.size() - tail);
}

std::string Utf8StreamDecoder::decode(std::string_view chunk) {
  std::string out;
  decode(chunk, out);
  return out;
}

std::string Utf8StreamDecoder::finish() {
  std::string out;
  decode_into(pending_, out, false);
  pending_.clear();
  return out;
}

std::string valid_utf8(std::string_view text) {
  Utf8StreamDecoder decoder;
  std::string out = decoder.decode(text);
  out += decoder.finish();
  return out;
}

}  // namespace corvexa::llm::openai
