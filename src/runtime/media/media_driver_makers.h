#pragma once

// Drivers made by provider id ahead of the driver cache's own table: how a
// program adds a media provider the cache does not build itself (the tests
// put a scripted video and music provider here). Every cache consults the
// table when it creates a driver, so a maker applies to drivers created
// after it was set; drivers already cached stay.
//
// Threading: any thread; the table has its own lock, released before a
// maker runs.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvexa::runtime::media {

class MediaDriver;

// Makes the driver of a provider from the base URL the cache resolved for
// it (none when nothing configures one).
using MediaDriverMaker = std::function<std::shared_ptr<const MediaDriver>(const std::optional<std::string>& base_url)>;

// Sets the maker of `provider`; an empty maker removes it.
void set_media_driver_maker(std::string provider, MediaDriverMaker maker);

// The maker of `provider`, or an empty one.
MediaDriverMaker media_driver_maker(std::string_view provider);

}  // namespace corvexa::runtime::media
