#include "types/message/content_block.h"

#include "core/serde/codec.h"

namespace corvexa::types {

std::string_view type_tag(const ContentBlock& block) {
  return serde::UnionCodec<ContentBlock>::tags[block.value.index()];
}

}  // namespace corvexa::types
