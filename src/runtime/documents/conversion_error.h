#pragma once

// The one error of the document converter, with the fixed texts the model
// reads at the end of a failed "document_convert". A plain value.

#include <cstdint>
#include <string>

namespace corvexa::runtime::documents {

class ConversionError {
 public:
  enum class Kind : std::uint8_t { Unsupported, MissingPart, Encrypted, ResourceLimit, Malformed, Io };

  // "unsupported input: {detail}"
  static ConversionError unsupported(std::string detail) { return {Kind::Unsupported, {}, std::move(detail)}; }
  // "missing required part: {part}"
  static ConversionError missing_part(std::string part) { return {Kind::MissingPart, {}, std::move(part)}; }
  // "document is encrypted"
  static ConversionError encrypted() { return {Kind::Encrypted, {}, {}}; }
  // "resource limit exceeded ({limit}): {detail}"
  static ConversionError resource_limit(std::string limit, std::string detail) {
    return {Kind::ResourceLimit, std::move(limit), std::move(detail)};
  }
  // "malformed document: {detail}", or "malformed document ({part}): {detail}"
  static ConversionError malformed(std::string detail, std::string part = {}) {
    return {Kind::Malformed, std::move(part), std::move(detail)};
  }
  // "io error: {detail}"
  static ConversionError io(std::string detail) { return {Kind::Io, {}, std::move(detail)}; }

  Kind kind() const { return kind_; }
  std::string display() const;

 private:
  ConversionError(Kind kind, std::string where, std::string detail)
      : kind_(kind), where_(std::move(where)), detail_(std::move(detail)) {}
  Kind kind_;
  std::string where_;   // the limit or the part
  std::string detail_;
};

}  // namespace corvexa::runtime::documents
