// Signed manifests with Ed25519 keys made here with OpenSSL: a trusted
// envelope, an untrusted key, an empty trusted list, a changed text, a bad
// signature, malformed envelopes and trusted-list entries.

#include "types/manifest/forms/signed_manifest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "support/ed25519_signer.h"
#include "support/log_capture.h"

namespace corvexa::types {
namespace {

using Signer = testing::Ed25519Signer;
using Bytes = Signer::Bytes;

// The final line break is part of the signed text; the hash covers these exact characters.
constexpr std::string_view kManifest = "name = \"signed\"\nversion = \"1.0.0\"\n";
// Opens the messages about an envelope that was read but did not verify. Unreadable JSON and bad
// trusted-list entries are reported after "Configuration error: " without the second part.
constexpr std::string_view kPrefix = "Configuration error: Manifest signature verification failed: ";

// Passes the envelope through its JSON text, as a caller would. The marker "(accepted)" equals no
// refusal message, so a wrongly accepted envelope fails the comparison.
std::string refusal(const Json& envelope, const std::vector<std::string>& trusted) {
  auto r = verify_signed_manifest_json(envelope.dump(), trusted);
  return r ? "(accepted)" : r.error().display();
}

TEST(SignedManifest, TrustedEnvelopeGivesBackTheExactText) {
  // Has to exist before the verification whose log line is counted below.
  testing::LogCapture log;
  const Signer signer;
  // The leading line break, the indentation and the CRLF ending would all be changed by trimming
  // or by normalising line ends, so equality below proves that the text comes back byte for byte.
  const std::string text = "\n  name = \"signed\"\r\n";
  // Blanks and tabs around a trusted key are ignored.
  const std::vector<std::string> spaced{"  " + signer.public_hex() + "\t"};
  auto accepted = verify_signed_manifest_json(signer.envelope(text).dump(), spaced);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().display();
  EXPECT_EQ(*accepted, text);
  EXPECT_EQ(log.count("Signed manifest verified signer=release-bot hash=" + hash_manifest(text)), 1u);

  // Upper-case trusted entries match; so does the array form of the envelope.
  std::string upper = signer.public_hex();
  // std::toupper is undefined for negative values other than EOF, and char may be signed, hence
  // the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Json e = signer.envelope(std::string(kManifest));
  // The array carries no names, so its elements must follow the field order that the reader
  // expects: manifest, content hash, signature, public key, signer id.
  const Json as_array = Json::array({e["manifest"], e["content_hash"], e["signature"], e["signer_public_key"], e["signer_id"]});
  EXPECT_EQ(verify_signed_manifest_json(as_array.dump(), std::vector<std::string>{upper}).value(), kManifest);
}

TEST(SignedManifest, Refusals) {
  const Signer signer;
  const Signer stranger;
  const std::vector<std::string> trusted{signer.public_hex()};
  const Json good = signer.envelope(std::string(kManifest));

  // The envelope itself is sound, so this shows that an empty list trusts nobody rather than
  // switching the check off.
  EXPECT_EQ(refusal(good, {}),
            std::string(kPrefix) + "manifest signature rejected: no trusted_manifest_signers configured \u2014 add the "
                                   "signer's Ed25519 public key to `trusted_manifest_signers` in config.toml");
  // The stranger signs its own envelope correctly, so the only thing wrong is that its key is not
  // listed. The message names the signer by the id in the envelope, although the list holds keys.
  EXPECT_EQ(refusal(stranger.envelope(std::string(kManifest), "mallory"), trusted),
            std::string(kPrefix) + "manifest signature rejected: signer mallory is not in trusted_manifest_signers");

  Json changed = good;
  // One added line break is enough. The envelope keeps the old hash, which the message reports as
  // expected, followed by the hash worked out from the changed text.
  changed["manifest"] = std::string(kManifest) + "\n";
  EXPECT_EQ(refusal(changed, trusted), std::string(kPrefix) + "content hash mismatch: expected " +
                                           good["content_hash"].get<std::string>() + " but manifest hashes to " +
                                           hash_manifest(std::string(kManifest) + "\n"));
  Json upper_hash = good;
  std::string h = good["content_hash"];
  for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The hash is compared as text, so the same digits in upper case are refused, unlike trusted
  // keys, which match in either case.
  upper_hash["content_hash"] = h;
  EXPECT_NE(refusal(upper_hash, trusted).find("content hash mismatch: expected " + h), std::string::npos);

  Json bad_signature = good;
  // Adding one modulo 256 always changes the byte yet keeps it within range, for example 255
  // becomes 0. The JSON therefore still reads as bytes, and the refusal comes from the signature
  // check.
  bad_signature["signature"][0] = (bad_signature["signature"][0].get<int>() + 1) % 256;
  EXPECT_EQ(refusal(bad_signature, trusted), std::string(kPrefix) + "signature verification failed: signature error");
  // A signature over the manifest text rather than over the hash text.
  Json wrong_message = good;
  // The right key made this signature and the content hash still matches, so the choice of signed
  // message is the only cause of the refusal.
  wrong_message["signature"] = signer.sign(kManifest);
  EXPECT_EQ(refusal(wrong_message, trusted), std::string(kPrefix) + "signature verification failed: signature error");
  Json short_signature = good;
  // Builds 63 bytes of value 1, one short of a signature.
  short_signature["signature"] = Bytes(63, 1);
  EXPECT_EQ(refusal(short_signature, trusted), std::string(kPrefix) + "invalid signature length (expected 64 bytes)");
  Json short_key = good;
  short_key["signer_public_key"] = Bytes(31, 1);
  // This key is not in the trusted list either, yet the message is about its length, so the length
  // is checked before the list is consulted.
  EXPECT_EQ(refusal(short_key, trusted), std::string(kPrefix) + "invalid public key length (expected 32 bytes)");

  // 32 bytes that are no curve point (y = 2 has no x), trusted all the same.
  Bytes off_curve(32, 0);
  // The encoding is little-endian, so a 2 in the first byte and zeros after it stand for y = 2.
  off_curve[0] = 2;
  Json not_a_point = good;
  not_a_point["signer_public_key"] = off_curve;
  // The entry is the hex form of the same 32 bytes, 02 followed by 31 zero bytes. It passes the
  // list's length and hex checks, so the refusal comes from decoding the point.
  EXPECT_EQ(refusal(not_a_point, {"02" + std::string(62, '0')}), std::string(kPrefix) + "invalid public key: signature error");
}

TEST(SignedManifest, MalformedEnvelopesAndTrustedEntries) {
  const Signer signer;
  const std::vector<std::string> trusted{signer.public_hex()};
  // Takes raw text, unlike refusal(), so that input which is not JSON at all can be tried.
  const auto refused = [&](std::string_view json, const std::vector<std::string>& t) {
    auto r = verify_signed_manifest_json(json, t);
    return r ? std::string("(accepted)") : r.error().display();
  };
  // The trusted list is empty here as well, but the JSON fault is the one reported, so parsing
  // comes first.
  EXPECT_TRUE(refused("{", {}).starts_with("Configuration error: Invalid signed manifest JSON: "));
  Json hex_signature = signer.envelope(std::string(kManifest));
  // Signatures are arrays of byte values; a hex string is a wrong type, not a second accepted
  // form.
  hex_signature["signature"] = "abcd";
  EXPECT_TRUE(refused(hex_signature.dump(), trusted).starts_with("Configuration error: Invalid signed manifest JSON: invalid type"));
  Json missing = signer.envelope(std::string(kManifest));
  missing.erase("content_hash");
  EXPECT_NE(refused(missing.dump(), trusted).find("missing field `content_hash`"), std::string::npos);
  // Six elements are one too many and the four in the next check are one too few. The empty arrays
  // are acceptable as byte lists at this stage, so the element count is what gets reported.
  EXPECT_NE(refused("[\"a\",\"b\",[],[],\"c\",1]", trusted).find("invalid length"), std::string::npos);
  EXPECT_NE(refused("[\"a\",\"b\",[],[]]", trusted).find("struct SignedManifest with 5 elements"), std::string::npos);
  Json extra = signer.envelope(std::string(kManifest));
  // An unknown member is skipped even when its value is nested.
  extra["note"] = Json{{"nested", Json::array({1})}};
  EXPECT_EQ(refused(extra.dump(), trusted), "(accepted)");
  // Anything but blanks after the closing brace makes the whole text invalid, even though a
  // complete envelope came before it.
  EXPECT_NE(refused(extra.dump() + " x", trusted).find("Invalid signed manifest JSON"), std::string::npos);

  const std::string good = signer.envelope(std::string(kManifest)).dump();
  // The bad entry is put ahead of the key that would verify the envelope, which shows that one
  // malformed entry refuses the whole list instead of being passed over.
  const auto entry_refusal = [&](std::string entry) {
    return refused(good, {std::move(entry), signer.public_hex()});
  };
  // The entry is trimmed to nothing before its bytes are counted, but the message quotes it
  // untrimmed, with the tab escaped.
  EXPECT_EQ(entry_refusal(" \t "), "Configuration error: trusted_manifest_signers entry \" \\t \" is 0 bytes, expected 32");
  // Two digits make one byte, so 62 digits give 31.
  EXPECT_EQ(entry_refusal(std::string(62, 'a')),
            "Configuration error: trusted_manifest_signers entry \"" + std::string(62, 'a') + "\" is 31 bytes, expected 32");
  EXPECT_EQ(entry_refusal(std::string(63, 'a')), "Configuration error: trusted_manifest_signers entry \"" +
                                                     std::string(63, 'a') + "\" is not valid hex: Odd number of digits");
  // The entry has the correct 64 characters, 5 plus 59, so only the letter g is at fault.
  // Positions count from 0: a, b, c, d, then g at 4.
  EXPECT_EQ(entry_refusal("abcdg" + std::string(59, '0')),
            "Configuration error: trusted_manifest_signers entry \"abcdg" + std::string(59, '0') +
                "\" is not valid hex: Invalid character 'g' at position 4");
}

TEST(SignedManifest, HashIsSixtyFourLowerCaseDigits) {
  // Pinned to a fixed value, so a change of hash algorithm or digit case shows up here.
  EXPECT_EQ(hash_manifest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A final line break counts; the text is not trimmed before hashing.
  EXPECT_NE(hash_manifest("a"), hash_manifest("a\n"));
}

}  // namespace
}  // namespace corvexa::types
