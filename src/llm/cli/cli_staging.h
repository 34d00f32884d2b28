#pragma once

// The per-call files of the command-line drivers that pass images: inline
// images decoded into a private folder of the system's temporary directory
// ("corvexa-…-<uuid>"), for the tool to read through "@" references. Used by
// one call on one thread; the caller owns the folder it takes.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "llm/completion.h"

namespace corvexa::llm::cli {

// Writes `bytes` to a new file at `path`, readable by its owner only; the
// error is the system's reason. An existing file or link is never followed.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view bytes);

// The file extension of an image media type: png, gif, webp, else jpg.
std::string_view image_extension(std::string_view media_type);

class ImageStager {
 public:
  // The log texts of one tool's staging failures.
  struct Texts {
    std::string_view create_failed;
    std::string_view write_failed;
  };

  // `dir_prefix` names the call's folder; `number_failures` on: a number is
  // used up by an image that fails after decoding (files may have gaps).
  ImageStager(std::string_view dir_prefix, Texts texts, bool number_failures);

  // The staged file's path as text, or why the image was left out (the
  // bracketed notice a prompt may show).
  std::expected<std::string, std::string> stage(std::string_view media_type, std::string_view base64_data);

  // The folder, once one was made; the caller removes it.
  std::optional<std::filesystem::path> take_dir() { return std::exchange(dir_, std::nullopt); }

 private:
  std::string dir_prefix_;
  Texts texts_;
  bool number_failures_;
  std::optional<std::filesystem::path> dir_;
  std::size_t counter_ = 0;
};

// The prompt of a conversation whose messages may hold images: "[System]\n"
// and the system prompt when present, then one "[Role]\n" section per
// message with a non-empty body, sections joined by "\n\n". A body is the
// plain text, or the block parts joined by "\n": non-empty texts, and "@"
// and the staged file of each inline image (a failed image gives its notice
// when `image_notices`, else nothing). Image files are read first, only from
// the request's allowed folders, and staged like inline images, so the tool
// is never pointed at another folder of the host.
std::string render_staged_prompt(const CompletionRequest& request, ImageStager& stager, bool image_notices);

}  // namespace corvexa::llm::cli
