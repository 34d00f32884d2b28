/*
 * Builds multipart/form-data bodies in memory and vets the content types that go into them. Each
 * add call renders its part's headers at once and copies the content, so body() only joins the
 * parts in the order they were added. The boundary is drawn once, at construction, and shared by
 * content_type() and body(), so both must come from the same form.
 */
#include "core/http/multipart.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/random.h"

namespace corvexa::core::http {
namespace {

constexpr std::string_view kTokenSpecials = "!#$%&'*+-.^_`|~";

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kTokenSpecials.find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_token_char); }

std::string escape_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

std::string new_boundary() { return "----corvexa-" + random_token(16); }

}  // namespace

std::expected<void, std::string> check_media_type(std::string_view media_type) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
  // count as below 0x20.
  if (std::ranges::any_of(media_type, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return std::unexpected("a content type holds no control characters");
  }
  const std::string_view essence = media_type.substr(0, media_type.find(';'));
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return std::unexpected("a content type needs a \"/\"");
  // Blanks before the parameters are dropped: "text/plain ; charset=utf-8" leaves "plain".
  std::string_view subtype = essence.substr(slash + 1);
  while (!subtype.empty() && (subtype.back() == ' ' || subtype.back() == '\t')) subtype.remove_suffix(1);
  if (!is_token(essence.substr(0, slash)) || !is_token(subtype)) {
    return std::unexpected(fmt::format("invalid type or subtype in \"{}\"", essence));
  }
  return {};
}

MultipartForm::MultipartForm() : boundary_(new_boundary()) {}

void MultipartForm::add_text(std::string_view name, std::string_view value) {
  parts_.push_back({fmt::format("Content-Disposition: form-data; name=\"{}\"\r\n", escape_name(name)), std::string(value)});
}

void MultipartForm::add_file(std::string_view name, std::string_view file_name, std::string_view content_type,
                             std::string_view bytes) {
  // content_type goes in unescaped, so a CR LF in it would begin another header; the names are
  // escaped for the same reason.
  parts_.push_back({fmt::format("Content-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: {}\r\n",
                                escape_name(name), escape_name(file_name), content_type),
                    std::string(bytes)});
}

std::string MultipartForm::content_type() const { return "multipart/form-data; boundary=" + boundary_; }

std::string MultipartForm::body() const {
  std::string out;
  for (const Part& part : parts_) {
    // part.headers already ends in CR LF, so the one added here makes the blank line that
    // separates headers from content.
    out += "--" + boundary_ + "\r\n" + part.headers + "\r\n" + part.content + "\r\n";
  }
  out += "--" + boundary_ + "--\r\n";
  return out;
}

}  // namespace corvexa::core::http
