#pragma once

#include <string_view>

namespace corvexa::runtime::tools::builtin {

// The built-in tool definitions as one JSON array text, in catalogue order.
// Read only by the catalogue builder (builtin_catalog.cpp).
extern const std::string_view kBuiltinCatalogJson;

}  // namespace corvexa::runtime::tools::builtin
