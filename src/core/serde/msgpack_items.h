#pragma once

// Finding the elements of a MessagePack array without decoding them, for
// readers that need only a few elements of a long stored array.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/serde/error.h"

namespace corvexa::core::serde {

// The byte ranges of the elements of the MessagePack array at the start of
// `bytes`, in order (bytes after the array are ignored). Only the markers and
// lengths are read, iteratively (no recursion, no nesting bound needed), with
// no allocation beyond the answer; each range can then be read on its own with
// parse_msgpack. Not an array, a truncated value, the marker 0xc1 or an
// extension type is an error naming the byte offset, as parse_msgpack words
// it.
std::expected<std::vector<std::span<const std::uint8_t>>, Error> msgpack_array_items(
    std::span<const std::uint8_t> bytes);

}  // namespace corvexa::core::serde
