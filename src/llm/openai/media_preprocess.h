#pragma once
// Rewrites the media blocks of a request's messages into forms the
// chat-completions wire carries, before the body is built. Runs on the
// calling thread.

#include "llm/completion.h"

namespace corvexa::llm::openai {

// Replaces every image-file block by an inline base64 image block with the
// same media type, read from its path. A file that cannot be read is dropped
// from its message with the warning "ImageFile missing, skipping". The
// request's message list is copied first when it is shared, so other holders
// never see the rewrite. Never fails.
void preprocess_image_files(CompletionRequest& request);

}  // namespace corvexa::llm::openai
