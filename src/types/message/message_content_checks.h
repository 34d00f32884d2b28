#pragma once

// Emptiness checks of message content that context management uses (session
// repair drops messages that say nothing).

#include <span>

#include "types/message/content_block.h"
#include "types/message/message.h"

namespace corvexa::types {

// True for a block list that is_empty_blocks_content calls empty, and for a
// text that is empty or only Unicode white space (White_Space, as trimming
// defines it).
bool is_empty_or_blank_content(const MessageContent& content);

// True when the list is empty or every block is an unknown block or a text
// block whose text is empty or only white space; false at the first block of
// any other kind or with visible text.
bool is_empty_blocks_content(std::span<const ContentBlock> blocks);

}  // namespace corvexa::types
