#pragma once

// Stand-ins for the configuration records that are not modelled yet. Each is
// a RawSection under the record's own name, so a config.toml that uses the
// section loads, keeps every key and writes it back unchanged. When a record
// is built, its alias here is deleted and the field that held it takes the
// real type.

#include "types/config/raw_section.h"

namespace corvexa::types::pending {

using ChannelsConfig = RawSection<"ChannelsConfig">;
using A2aConfig = RawSection<"A2aConfig">;
using MediaConfig = RawSection<"MediaConfig">;
using LinkConfig = RawSection<"LinkConfig">;
using RadurBinding = RawSection<"RadurBinding">;
using BroadcastConfig = RawSection<"BroadcastConfig">;
using AutoReplyConfig = RawSection<"AutoReplyConfig">;
using SidecarChannelConfig = RawSection<"SidecarChannelConfig">;
using PluginsConfig = RawSection<"PluginsConfig">;
using RegistryConfig = RawSection<"RegistryConfig">;
using HandsConfig = RawSection<"HandsConfig">;
using SanitizeConfig = RawSection<"SanitizeConfig">;
using InboxConfig = RawSection<"InboxConfig">;
using BackgroundConfig = RawSection<"BackgroundConfig">;

}  // namespace corvexa::types::pending
