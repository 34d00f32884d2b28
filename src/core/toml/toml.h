#pragma once

// The TOML library: a parser that keeps spans and trivia (parser.h,
// document.h), the value tree readers use (to_value.h), error reports with
// line, column and carets (error.h), the canonical writer (writer.h,
// format.h) and an editor that changes single keys of a user's file in
// place (editor.h).

#include "core/toml/document.h"
#include "core/toml/editor.h"
#include "core/toml/error.h"
#include "core/toml/format.h"
#include "core/toml/parser.h"
#include "core/toml/to_value.h"
#include "core/toml/writer.h"
