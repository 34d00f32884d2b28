#pragma once

// The publication sanitiser: the copy of a manifest that may be shared
// outside the installation. Settings that bind the agent to one operator
// (credentials, endpoints, host paths, command and network grants, local
// wiring to channels, triggers and context sources) and settings that record
// local state are removed or reset; everything else is copied unchanged. Free
// text is not looked into: the privacy scan reports what it still holds.

#include "types/manifest/radur_manifest.h"

namespace corvexa::types {

// The published copy of `manifest`; the input is untouched. Pure, never fails.
RadurManifest sanitize_for_publication(const RadurManifest& manifest);

}  // namespace corvexa::types
