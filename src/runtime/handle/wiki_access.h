#pragma once

// The role of the kernel that holds the knowledge wiki: read a page, search
// pages, write a page. Each answers the JSON the wiki tools print. A kernel
// whose wiki is not enabled answers Unavailable naming the operation.
// The kernel's turn handle implements it next to its other roles; a tool
// reaches it from the handle it was given (wiki_access_of).
// Threading: any thread, concurrently; every operation blocks for file work.

#include <cstddef>
#include <expected>
#include <string_view>

#include "core/json.h"
#include "types/error.h"

namespace corvexa::runtime::handle {

class WikiAccess {
 public:
  virtual ~WikiAccess() = default;
  // {"topic", "frontmatter", "body"} of one page; ResourceNotFound when the
  // topic has no page.
  virtual std::expected<Json, types::CorvexaError> wiki_get(std::string_view topic) = 0;
  // An array of {"topic", "snippet", "score"}, best first.
  virtual std::expected<Json, types::CorvexaError> wiki_search(std::string_view query, std::size_t limit) = 0;
  // {"topic", "path", "content_sha256", "merged_with_external_edit"}.
  // `provenance`: {radur, [session], [channel], [turn], at} or those five
  // in an array.
  virtual std::expected<Json, types::CorvexaError> wiki_write(std::string_view topic, std::string_view body,
                                                              const Json& provenance, bool force) = 0;
};

// The wiki role of a kernel handle, or null when the handle has none.
template <class Handle>
WikiAccess* wiki_access_of(Handle* handle) {
  return dynamic_cast<WikiAccess*>(handle);
}

}  // namespace corvexa::runtime::handle
