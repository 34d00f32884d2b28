#pragma once

// Reads of at most a given number of bytes from an open file, for readers
// that cut a file rather than refuse it when it is larger.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace corvexa::runtime::context {

// Up to `max_bytes` bytes from `fd`'s current position (fewer at the end of
// the file); EINTR is retried, EAGAIN (a non-blocking file with nothing to
// read) ends the read. Allocates at most `initial_capacity` up front.
std::expected<std::string, std::error_code> read_at_most(int fd, std::size_t max_bytes, std::size_t initial_capacity);

// The first `max_bytes` bytes of the file at `path` (all of a shorter one);
// reads no more than that, whatever the file's size.
std::expected<std::string, std::error_code> read_file_at_most(const std::filesystem::path& path, std::size_t max_bytes);

// The length of the longest prefix of `bytes` that is valid UTF-8.
std::size_t valid_utf8_prefix(std::string_view bytes);

}  // namespace corvexa::runtime::context
