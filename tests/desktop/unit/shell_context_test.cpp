/*
 * Pins the fixed values that the desktop program carries in its shell context, so that an edit to
 * the metadata, the content policy or the updater settings has to be made here as well. One test
 * reads the context and then follows the updater entry down to its public key, which must decode
 * and parse.
 */
#include "desktop/shell_context.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/minisign.h"

namespace corvexa::desktop {
namespace {

TEST(ShellContext, HoldsTheFixedMetadataPolicyAndUpdaterSettings) {
  const ShellContext& context = shell_context();
  EXPECT_EQ(context.product_name, "Radur Ostrel");
  EXPECT_EQ(context.version, "26.11.32189");
  EXPECT_EQ(context.package_version, (SemanticVersion{26, 11, 32189}));
  EXPECT_EQ(context.package_name, "corvexa-desktop");
  // Only the start is compared, so the text after the opening parenthesis may change freely.
  EXPECT_TRUE(context.package_description.starts_with("Native desktop application for the Corvexa Radur OS ("));
  EXPECT_EQ(context.content_security_policy,
            "default-src 'self' asset: ipc: http://127.0.0.1:* ws://127.0.0.1:* https://fonts.googleapis.com "
            "https://fonts.gstatic.com; img-src 'self' asset: data: blob: http://127.0.0.1:*; style-src 'self' "
            "'unsafe-inline' https://fonts.googleapis.com https://fonts.gstatic.com; script-src 'self' asset: ipc: "
            "'unsafe-inline'; font-src 'self' https://fonts.gstatic.com; connect-src 'self' asset: ipc: "
            "http://127.0.0.1:* ws://127.0.0.1:*; media-src 'self' blob: http://127.0.0.1:*; frame-src 'self' blob: "
            "http://127.0.0.1:*; object-src 'none'; base-uri 'self'; form-action 'self'");
  EXPECT_FALSE(context.freeze_prototype);
  EXPECT_FALSE(context.asset_protocol_enabled);

  ASSERT_EQ(context.plugins.size(), 1u);
  const Json& updater = updater_settings(context);
  std::vector<std::string> keys;
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  // Vectors compare by position, so an extra key fails here just as a missing one does.
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  EXPECT_TRUE(updater["endpoints"].empty());
  EXPECT_EQ(updater["windows"], (Json{{"installMode", "passive"}}));
  const std::string pubkey = updater["pubkey"].get<std::string>();
  EXPECT_EQ(pubkey.size(), 152u);
  const auto file = core::base64_decode(pubkey);
  // The decoded file is dereferenced next, so a failed decode has to end the test here.
  ASSERT_TRUE(file);
  EXPECT_TRUE(core::parse_minisign_public_key(*file));
}

}  // namespace
}  // namespace corvexa::desktop
