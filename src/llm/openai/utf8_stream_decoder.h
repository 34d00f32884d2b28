#pragma once
// Turns a byte stream cut into arbitrary chunks into text, carrying a
// multi-byte character split between two chunks over to the next one. One
// decoder per stream; not for concurrent use.

#include <string>
#include <string_view>

namespace corvexa::llm::openai {

class Utf8StreamDecoder {
 public:
  // The text of every complete character so far; an incomplete sequence at
  // the end is kept for the next chunk. Invalid bytes become U+FFFD.
  std::string decode(std::string_view chunk);
  // The same, appended to `out`.
  void decode(std::string_view chunk, std::string& out);
  // The same text without a copy where one is not needed: `chunk` itself
  // when nothing is held and every byte of it is valid and complete (the
  // usual case), else the decoded text placed in `scratch` (emptied first).
  // The view lives as long as the one it lies in.
  std::string_view decode_span(std::string_view chunk, std::string& scratch);
  // Whatever is still held, invalid sequences replaced; empties the decoder.
  std::string finish();

 private:
  std::string pending_;
};

// `text` with every invalid UTF-8 sequence replaced by U+FFFD: what error
// texts and log fields built from outside bytes pass through.
std::string valid_utf8(std::string_view text);

}  // namespace corvexa::llm::openai
