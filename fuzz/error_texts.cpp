// Readers of the API error texts that see outside input: the accept-language
// header always yields a supported language, and a message pack of any bytes
// parses and formats without failing, with every refused line reported.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "types/l10n/accept_language.h"
#include "types/l10n/fluent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa::types::l10n;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string_view language = language_from_accept_language(input);
  FUZZ_CHECK(language == "en" || language == "ru");

  std::vector<FluentError> errors;
  FluentBundle bundle{"en"};
  bundle.set_use_isolating(false);
  bundle.add_resource(FluentResource::parse(input, errors));
  FUZZ_CHECK(input.size() <= kMaxResourceBytes || !errors.empty());
  const std::pair<std::string_view, std::string_view> args[] = {{"name", input.substr(0, 16)}};
  std::vector<FluentError> format_errors;
  for (std::string_view id : {"a", "api-error-generic", "name"}) {
    if (const FluentMessage* message = bundle.get_message(id)) {
      FUZZ_CHECK(!message->value.empty());
      bundle.format(*message, args, format_errors);
    }
  }
  return 0;
}
