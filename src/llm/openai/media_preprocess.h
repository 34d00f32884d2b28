#pragma once
// Rewrites the media blocks of a request's messages into forms the
// chat-completions wire carries, before the body is built. Runs on the
// calling thread.

#include <cstddef>

#include "llm/completion.h"
#include "types/message/message.h"

namespace corvexa::llm::openai {

// The largest image file read: the most bytes whose base64 text the image
// records accept (types::kMaxImageBase64Bytes).
inline constexpr std::size_t kMaxImageFileBytes = types::kMaxImageBase64Bytes / 4 * 3;

// Replaces every image-file block by an inline base64 image block with the
// same media type, read from its path. The path names outside input (a request
// body, a stored session, a context engine's reply), so it is read only when
// it lies beneath one of the request's `image_roots` (an absolute path inside
// one, or a relative one taken beneath each in turn), with no symbolic link
// below the root, is a regular file of at most kMaxImageFileBytes, and is
// read before the request's stop token fires. Any other block is dropped from
// its message with the warning "ImageFile missing, skipping". The request's
// message list is copied first when it is shared, so other holders never see
// the rewrite. Never fails.
void preprocess_image_files(CompletionRequest& request);

}  // namespace corvexa::llm::openai
