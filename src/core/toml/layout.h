#pragma once

// The two array layouts of the TOML document writer, and the writer that
// takes one. write_document of writer.h is the one-per-line layout.

#include <cstdint>
#include <expected>
#include <string>

#include "core/serde/value.h"
#include "core/toml/error.h"
#include "core/toml/writer.h"

namespace corvexa::core::toml {

// How arrays stand after "key = ": OnePerLine puts an array of two or more
// elements one element per line, indented four spaces and followed by a
// comma (shorter arrays stay on one line); OneLine keeps every array on
// one line, its elements separated by ", ".
enum class ArrayLayout : std::uint8_t { OnePerLine, OneLine };

// write_document with arrays laid out by `layout`; everything else, the
// errors included, is the same.
std::expected<std::string, Error> write_document(const serde::Value& root, ArrayLayout layout,
                                                 const WriteOptions& options = {});

}  // namespace corvexa::core::toml
