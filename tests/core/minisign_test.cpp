#include "core/minisign.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "support/minisign_signer.h"

namespace corvexa::core {
namespace {

TEST(Minisign, AcceptsOnlyTheSignatureOfTheseBytesByThisKey) {
  testing::MinisignSigner signer;
  const auto key = parse_minisign_public_key(signer.public_key_file());
  ASSERT_TRUE(key) << key.error();
  const std::string signature = signer.sign("package bytes");
  EXPECT_TRUE(minisign_verify(*key, signature, "package bytes"));

  // The trusted comment is signed too: changing it is caught.
  std::string retold = signature;
  retold.replace(retold.find("timestamp:0"), 11, "timestamp:9");
  testing::MinisignSigner stranger;
  const struct {
    std::string signature;
    std::string data;
    std::string error;
  } refused[] = {
      {signature, "package bytez", "signature verification failed"},
      {retold, "package bytes", "trusted comment signature verification failed"},
      {stranger.sign("package bytes"), "package bytes", "signature was made with another key"},
      {"untrusted comment: x\n", "package bytes", "malformed signature file"},
      {std::string(kMaxMinisignFileBytes + 1, 'a'), "", "signature file too large"},
  };
  for (const auto& c : refused) {
    const auto verified = minisign_verify(*key, c.signature, c.data);
    ASSERT_FALSE(verified) << c.error;
    EXPECT_EQ(verified.error(), c.error);
  }
}

TEST(Minisign, PublicKeyFilesAreCheckedForShape) {
  EXPECT_FALSE(parse_minisign_public_key(""));
  EXPECT_FALSE(parse_minisign_public_key("RWQ\n"));
  EXPECT_FALSE(parse_minisign_public_key("untrusted comment: k\n" + base64_encode("Ed-too-short") + "\n"));
  EXPECT_FALSE(parse_minisign_public_key("untrusted comment: k\n" + base64_encode(std::string(42, 'x')) + "\n"));
}

}  // namespace
}  // namespace corvexa::core
