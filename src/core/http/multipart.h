#pragma once

// multipart/form-data bodies (RFC 7578) for the HTTP client, which sends a
// body as it is: build the form, then send body() under content_type().

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvexa::core::http {

// Checks that `media_type` is a usable content type: "type/subtype" of HTTP
// token characters, optionally followed by ";" parameters, with no control
// characters. Fails with a text saying what is wrong.
std::expected<void, std::string> check_media_type(std::string_view media_type);

// A form under construction. Not thread-safe; a plain value.
class MultipartForm {
 public:
  // A form with a random boundary.
  MultipartForm();

  void add_text(std::string_view name, std::string_view value);
  // A file part; `content_type` must have passed check_media_type. Quotes,
  // CR and LF in the names are percent-escaped, as browsers do.
  void add_file(std::string_view name, std::string_view file_name, std::string_view content_type,
                std::string_view bytes);

  // "multipart/form-data; boundary=...".
  std::string content_type() const;
  // The encoded body, closing delimiter included. The boundary holds 128
  // random bits, so no part's content can be made to contain it.
  std::string body() const;

 private:
  struct Part {
    std::string headers;  // without the boundary line
    std::string content;
  };
  std::string boundary_;
  std::vector<Part> parts_;
};

}  // namespace corvexa::core::http
