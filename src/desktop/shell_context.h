#pragma once

// The fixed context the window shell starts with, compiled into the
// program: the application's metadata, the content-security policy of the
// documents the shell serves itself (the connection page), the settings of
// the shell's asset protocol and isolation layer, and the settings of its
// plug-ins (the updater's among them). Nothing of it is read from disk.
// Built once; const use from any thread.

#include <string>
#include <string_view>

#include "core/json.h"

namespace corvexa::desktop {

// The desktop package's own version, which update feeds are compared with.
inline constexpr std::string_view kDesktopVersion = "26.11.32189";
inline constexpr std::string_view kProductName = "Radur Ostrel";
inline constexpr std::string_view kApplicationIdentifier = "org.radurostrel.Desktop";
// The scheme under which the shell would serve built-in assets.
inline constexpr std::string_view kAssetScheme = "asset:";

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct ShellContext {
  std::string product_name;
  std::string version;
  SemanticVersion package_version;  // the version, parsed
  std::string identifier;
  std::string package_name;
  std::string package_description;
  std::string authors;
  std::string content_security_policy;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  bool isolation = false;  // pages talk to the command bridge directly
  bool global_api_object = true;
  // Plug-in name to its settings; exactly one entry, "updater".
  Json plugins = Json::object();
};

// The one context of this program.
const ShellContext& shell_context();

// The updater plug-in's settings: "endpoints" (empty in the context),
// "pubkey" (the base64 of the update-signing minisign public key file) and
// "windows". Null when the context has no updater entry.
const Json& updater_settings(const ShellContext& context);

}  // namespace corvexa::desktop
