#pragma once

#include <string_view>

namespace corvexa::types::l10n {

// The message packs of API error texts, compiled into the program: UTF-8
// sources in the one-line message syntax that FluentResource reads. Both are
// static and never change.
std::string_view english_pack();
std::string_view russian_pack();

}  // namespace corvexa::types::l10n
