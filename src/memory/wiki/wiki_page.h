#pragma once

// The knowledge wiki's page file: a YAML header between "---" fences that
// records the page's topic, its creation and update times, the hash of its
// body and who wrote it, then the markdown body. Also the wiki's one error
// type, which every vault operation answers.
// Plain values and pure functions; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/time.h"

namespace corvexa::memory {

// One write of a page: the agent that wrote it and where it was asked.
struct ProvenanceEntry {
  std::string radur;
  std::optional<std::string> session;
  std::optional<std::string> channel;
  std::optional<std::uint64_t> turn;
  core::Timestamp at;
};

// A page's header, in the order its keys are written.
struct Frontmatter {
  std::string topic;
  core::Timestamp created;
  core::Timestamp updated;
  std::string content_sha256;  // empty until the page is first written
  std::vector<ProvenanceEntry> provenance;  // oldest first; never shortened

  // A header for a page that has none: created and updated now, no hash,
  // no provenance.
  static Frontmatter default_for(std::string_view topic);
  // SHA-256 of `body` without one trailing "\n", as 64 lower-case hex
  // digits: a body and the same body plus one newline hash alike.
  static std::string hash_body(std::string_view body);
};

class WikiError {
 public:
  struct Disabled {};
  struct ModeNotImplemented { std::string mode; };
  struct InvalidTopic { std::string topic; std::string reason; };
  struct BodyTooLarge { std::string topic; std::size_t bytes; std::size_t cap; };
  struct NotFound { std::string topic; };
  struct ExternalEdit { std::string topic; };
  struct FrontmatterParse { std::string topic; std::string error; };
  struct Io { std::string path; std::string error; };
  using Variant = std::variant<Disabled, ModeNotImplemented, InvalidTopic, BodyTooLarge, NotFound, ExternalEdit,
                               FrontmatterParse, Io>;

  WikiError(Variant v) : v_(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  const Variant& variant() const { return v_; }
  template <class T>
  bool is() const { return std::holds_alternative<T>(v_); }
  std::string display() const;

 private:
  Variant v_;
};

// The page text split at its header fences; both parts are slices of `text`.
struct SplitPage {
  std::optional<std::string_view> frontmatter;
  std::string_view body;
};

namespace frontmatter {

// The header and body of a page text, without any line-ending conversion:
// a header only when the text starts "---\n" and a later "\n---\n" (or a
// final "\n---") closes it.
SplitPage split(std::string_view text);
// The header text as one YAML document; FrontmatterParse naming `topic`
// (the topic asked for, not the one inside) when it is not one.
std::expected<Frontmatter, WikiError> parse(std::string_view yaml, std::string_view topic);
// The page text: the fences around the YAML header, an empty line, the body
// with a final newline.
std::expected<std::string, WikiError> render(const Frontmatter& header, std::string_view body);

}  // namespace frontmatter

}  // namespace corvexa::memory
