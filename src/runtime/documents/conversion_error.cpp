/*
 * Builds the text of a conversion error from its kind, putting the limit or part in parentheses
 * where the kind uses one.
 */
#include "runtime/documents/conversion_error.h"

namespace corvexa::runtime::documents {

std::string ConversionError::display() const {
  switch (kind_) {
    case Kind::Unsupported:
      return "unsupported input: " + detail_;
    case Kind::MissingPart:
      return "missing required part: " + detail_;
    case Kind::Encrypted:
      return "document is encrypted";
    case Kind::ResourceLimit:
      return "resource limit exceeded (" + where_ + "): " + detail_;
    case Kind::Malformed:
      // Without a part name the parentheses are left out, not printed empty.
      if (where_.empty()) return "malformed document: " + detail_;
      return "malformed document (" + where_ + "): " + detail_;
    case Kind::Io:
      return "io error: " + detail_;
  }
  return detail_;
}

}  // namespace corvexa::runtime::documents
