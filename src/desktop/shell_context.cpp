/*
 * Assembles the shell's fixed settings from compiled-in constants. The first call of
 * shell_context() runs build(), which joins the policy table into one string and fills in the
 * updater's entry; later calls return the same object. updater_settings() looks that entry up in
 * whichever context it is given.
 */
#include "desktop/shell_context.h"

#include <array>

namespace corvexa::desktop {

namespace {

constexpr std::string_view kFontStyles = "https://fonts.googleapis.com";
constexpr std::string_view kFontFiles = "https://fonts.gstatic.com";

// The base64 of the minisign public key file whose secret half signs
// update packages.
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTI2NTkyOTQyRjI3Nzk4OApSV1NJZVNjdmxKSmxrdDZhSVZmMjY2eHI4aG9X"
    "MXI2a2c2ZUlzdTRiMHFONWJNeWJDM3NudGNBMwo=";

// default-src fills all seven slots, so a directive with an eighth source needs a larger array.
struct Directive {
  std::string_view name;
  std::array<std::string_view, 7> sources;
};

// The eleven directives in order; unused source slots stay empty.
constexpr std::array<Directive, 11> kPolicy = {{
    {"default-src",
     {"'self'", kAssetScheme, "ipc:", "http://127.0.0.1:*", "ws://127.0.0.1:*", kFontStyles, kFontFiles}},
    {"img-src", {"'self'", kAssetScheme, "data:", "blob:", "http://127.0.0.1:*"}},
    {"style-src", {"'self'", "'unsafe-inline'", kFontStyles, kFontFiles}},
    {"script-src", {"'self'", kAssetScheme, "ipc:", "'unsafe-inline'"}},
    {"font-src", {"'self'", kFontFiles}},
    {"connect-src", {"'self'", kAssetScheme, "ipc:", "http://127.0.0.1:*", "ws://127.0.0.1:*"}},
    {"media-src", {"'self'", "blob:", "http://127.0.0.1:*"}},
    {"frame-src", {"'self'", "blob:", "http://127.0.0.1:*"}},
    {"object-src", {"'none'"}},
    {"base-uri", {"'self'"}},
    {"form-action", {"'self'"}},
}};

// Empty slots are skipped, and the separator goes before each directive but the first, so the text
// ends without a semicolon: "…; base-uri 'self'; form-action 'self'".
std::string policy_text() {
  std::string text;
  for (const auto& directive : kPolicy) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (auto source : directive.sources) {
      if (!source.empty()) text += " " + std::string(source);
    }
  }
  return text;
}

ShellContext build() {
  ShellContext context;
  context.product_name = std::string(kProductName);
  context.version = std::string(kDesktopVersion);
  // The same version as kDesktopVersion, written out as numbers and not parsed from it, so the two
  // must be changed together.
  context.package_version = SemanticVersion{26, 11, 32189};
  context.identifier = std::string(kApplicationIdentifier);
  context.package_name = "corvexa-desktop";
  context.package_description = "Native desktop application for the Corvexa Radur OS (WebKitGTK 2.0)";
  context.content_security_policy = policy_text();
  Json updater = Json::object();
  updater["endpoints"] = Json::array();
  updater["pubkey"] = std::string(kUpdatePublicKey);
  updater["windows"] = Json{{"installMode", "passive"}};
  context.plugins["updater"] = std::move(updater);
  return context;
}

}  // namespace

const ShellContext& shell_context() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const ShellContext context = build();
  return context;
}

const Json& updater_settings(const ShellContext& context) {
  // Static, so that the reference returned for a missing entry stays valid. Otherwise the result
  // points into the context passed in and must not outlive it, which rules out passing a
  // temporary.
  static const Json none;
  const auto found = context.plugins.find("updater");
  return found == context.plugins.end() ? none : *found;
}

}  // namespace corvexa::desktop
