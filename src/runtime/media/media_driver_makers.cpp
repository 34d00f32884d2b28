/*
 * Keeps one process-wide table from provider id to maker function, guarded by its own mutex, which
 * driver caches consult before their built-in choices.
 */
#include "runtime/media/media_driver_makers.h"

#include <map>
#include <mutex>

namespace corvexa::runtime::media {
namespace {

struct Makers {
  std::mutex mutex;
  std::map<std::string, MediaDriverMaker, std::less<>> by_provider;  // guarded by mutex
};

Makers& makers() {
  // Built on first use, so it is ready even for a maker set during static initialisation
  // elsewhere.
  static Makers table;
  return table;
}

}  // namespace

void set_media_driver_maker(std::string provider, MediaDriverMaker maker) {
  Makers& table = makers();
  std::lock_guard lock(table.mutex);
  if (maker) {
    table.by_provider[std::move(provider)] = std::move(maker);
  } else {
    table.by_provider.erase(provider);
  }
}

MediaDriverMaker media_driver_maker(std::string_view provider) {
  Makers& table = makers();
  std::lock_guard lock(table.mutex);
  const auto it = table.by_provider.find(provider);
  // The maker is returned as a copy, so the caller can run it after the lock is gone.
  return it == table.by_provider.end() ? MediaDriverMaker() : it->second;
}

}  // namespace corvexa::runtime::media
