#include "api/dashboard/embedded_tree.h"

#include <algorithm>

namespace corvexa::api::dashboard {

std::optional<std::string_view> EmbeddedTree::find(std::string_view path) const {
  const auto it = std::lower_bound(files_.begin(), files_.end(), path,
                                   [](const EmbeddedFile& file, std::string_view wanted) { return file.path < wanted; });
  if (it == files_.end() || it->path != path) return std::nullopt;
  return blob_.substr(it->offset, it->size);
}

}  // namespace corvexa::api::dashboard
