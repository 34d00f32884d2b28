/*
 * Reads minisign key files and checks signature files against them. Both texts are bounded in
 * size, split into lines and base64-decoded into fixed-size records, whose fields are then taken
 * by offset. Verification makes two checks with the same key: one signature over the data or its
 * hash, and a second over the first signature joined with the trusted comment. Success needs both,
 * and each failure returns at once with its own text.
 */
#include "core/minisign.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "core/base64.h"
#include "core/digest.h"

namespace corvexa::core {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// The trailing space belongs to the prefix, because what follows it is taken byte for byte as the
// signed comment.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Two bytes of algorithm, eight of key id, 32 of key: 42 in all. The signature record has the same
// ten-byte head, then 64 bytes of signature, 74 in all.
constexpr std::size_t kKeyRecordBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureRecordBytes = 2 + 8 + 64;
constexpr std::size_t kGlobalSignatureBytes = 64;

// The file's lines without their line ends; a final line feed ends the last.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // When no line feed is left, `end` is npos and substr takes the whole rest. "a\nb\n" gives "a"
    // and "b", with no empty line after them.
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_text) {
  if (file_text.size() > kMaxMinisignFileBytes) return std::unexpected(std::string("public key file too large"));
  const auto lines = lines_of(file_text);
  // Lines after the second are ignored.
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(std::string("public key file must start with an untrusted comment line"));
  }
  auto record = base64_decode(lines[1]);
  if (!record) return std::unexpected("public key is not base64: " + record.error());
  // The exact size is checked here so that the fixed offsets of the copies below stay inside the
  // record.
  if (record->size() != kKeyRecordBytes || !record->starts_with("Ed")) {
    return std::unexpected(std::string("public key is not an Ed25519 minisign key"));
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), record->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), record->data() + 10, key.key.size());
  return key;
}

std::expected<void, std::string> minisign_verify(const MinisignPublicKey& key, std::string_view signature_text,
                                                 std::string_view data) {
  if (signature_text.size() > kMaxMinisignFileBytes) return std::unexpected(std::string("signature file too large"));
  const auto lines = lines_of(signature_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(std::string("malformed signature file"));
  }
  auto record = base64_decode(lines[1]);
  if (!record || record->size() != kSignatureRecordBytes) {
    return std::unexpected(std::string("malformed signature line"));
  }
  // This view and `signature` below point into `record`, which must outlive them.
  const std::string_view algorithm = std::string_view(*record).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return std::unexpected(std::string("unsupported signature algorithm"));
  // Comparing ids only gives a clearer error for the wrong key; the proof is the signature check
  // that follows.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), reinterpret_cast<const std::uint8_t*>(record->data() + 2))) {
    return std::unexpected(std::string("signature was made with another key"));
  }
  const std::string_view signature = std::string_view(*record).substr(10);
  // `prehashed` is a named local because `message` may view it until the check ends. For "Ed" it
  // stays empty and `message` views the data itself.
  const std::string prehashed = algorithm == "ED" ? blake2b512_raw(data) : std::string();
  const std::string_view message = algorithm == "ED" ? std::string_view(prehashed) : data;
  if (!ed25519_verify(key.key, bytes_of(signature), message)) {
    return std::unexpected(std::string("signature verification failed"));
  }
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != kGlobalSignatureBytes) {
    return std::unexpected(std::string("malformed global signature line"));
  }
  // The global signature covers the 64 raw signature bytes followed by the comment text without
  // its prefix or line end, so the comment cannot be moved to another signature.
  const std::string covered = std::string(signature) + std::string(lines[2].substr(kTrustedPrefix.size()));
  if (!ed25519_verify(key.key, bytes_of(*global), covered)) {
    return std::unexpected(std::string("trusted comment signature verification failed"));
  }
  return {};
}

}  // namespace corvexa::core
