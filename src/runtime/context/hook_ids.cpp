/*
 * Makes and checks short hexadecimal ids, and derives a state file path for each agent. An id
 * starts as 20 packed bytes, which are hashed to 64 bits and written as digits; the check accepts
 * just that written form. The path function stands apart from this and turns an agent id into one
 * folder name, character by character.
 */
#include "runtime/context/hook_ids.h"

#include <chrono>
#include <functional>
#include <thread>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace corvexa::runtime::context {

namespace {

// b must lie between 1 and 63, as a shift by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  // The standard initial words with both key halves zero.
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // Each message word enters v3 before the round and v0 after it. The one round here is the 1 of
  // SipHash-1-3; the three closing rounds are the 3.
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// Shifts fix the byte order, so the host's own order does not matter.
void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::uint64_t siphash13_zero_key(std::string_view bytes) {
  SipState s;
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= std::uint64_t{static_cast<unsigned char>(bytes[i + b])} << (8 * b);
    s.absorb(m);
  }
  // The final word is absorbed even when no bytes are left over. For 20 bytes, two full words come
  // first; then bytes 16 to 19 fill the low half and the length 20 the top byte. At most 7 bytes
  // remain, so they cannot reach that top byte.
  std::uint64_t last = std::uint64_t{bytes.size() & 0xff} << 56;
  for (std::size_t i = whole; i < bytes.size(); ++i) {
    last |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * (i - whole));
  }
  s.absorb(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string trace_id_text(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(kTraceIdLength, '0');
  // Digits are filled from the right, four bits at a time: 0xab gives fourteen zeros and then
  // "ab".
  for (std::size_t i = kTraceIdLength; i-- > 0; value >>= 4) out[i] = kDigits[value & 0xf];
  return out;
}

std::string generate_trace_id() {
  // A clock set before 1970 counts as 0 nanoseconds; otherwise the remainder is below one billion
  // and fits in 32 bits.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = since_epoch.count() < 0
                         ? std::uint32_t{0}
                         : static_cast<std::uint32_t>(
                               std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000);
  const std::uint64_t thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
  const int local = 0;
  std::string bytes;
  put_le(bytes, nanos, 4);
  put_le(bytes, thread, 8);
  put_le(bytes, reinterpret_cast<std::uintptr_t>(&local), 8);
  return trace_id_text(siphash13_zero_key(bytes));
}

bool is_trace_id(std::string_view text) {
  if (text.size() != kTraceIdLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::filesystem::path radur_scoped_state_path(const std::filesystem::path& state_file,
                                              std::optional<std::string_view> radur_id) {
  if (!radur_id || radur_id->empty()) return state_file;
  std::string sanitised;
  const auto* data = reinterpret_cast<const std::uint8_t*>(radur_id->data());
  const auto length = static_cast<std::int32_t>(radur_id->size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // Moves i past one whole character, or past a malformed sequence with c negative, which then
    // becomes a single "_". Kept characters are copied as their original bytes: "a/b.é" turns into
    // "a_b_é".
    U8_NEXT(data, i, length, c);
    const bool keep = c >= 0 && (c == '-' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                                 (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0);
    if (keep) {
      sanitised.append(radur_id->substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      sanitised.push_back('_');
    }
  }
  std::filesystem::path dir = state_file.parent_path();
  if (dir.empty()) dir = state_file;
  return dir / "agents" / sanitised / "state.json";
}

}  // namespace corvexa::runtime::context
