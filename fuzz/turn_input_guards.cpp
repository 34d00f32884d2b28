// User messages and search results as a turn's guards see them: the
// injection scan, the PII filter, the JSON object scan of a model's query
// reply and the cut of a search result never fault, stay linear, and keep
// valid text valid and bounded.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text_cut.h"
#include "core/utf8.h"
#include "fuzz_check.h"
#include "runtime/inputs/injection_guard.h"
#include "runtime/tools/text_calls/json_object_end.h"
#include "runtime/inputs/pii_filter.h"
#include "runtime/inputs/web_augment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa;
  using namespace corvexa::runtime;
using namespace corvexa::runtime::inputs;
using namespace corvexa::runtime::tools::text_calls;
  if (size < 1) return 0;
  const std::size_t limit = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool valid_in = core::utf8_valid(text);

  if (const auto warning = injection_guard::scan_message(text)) {
    FUZZ_CHECK(!warning->threats.empty());
    for (std::size_t i = 0; i < warning->threats.size(); ++i) {
      FUZZ_CHECK(std::count(warning->threats.begin(), warning->threats.end(), warning->threats[i]) == 1);
    }
    FUZZ_CHECK(warning->summary.starts_with(injection_guard::kSummaryOpening));
  }

  static const PiiFilter filter({"[0-9]+x", "z*"});
  const std::string redacted = filter.filter_message(text, types::PrivacyMode::Redact);
  if (valid_in) FUZZ_CHECK(core::utf8_valid(redacted));
  const std::string pseudonymized = filter.filter_message(text, types::PrivacyMode::Pseudonymize);
  if (valid_in) FUZZ_CHECK(core::utf8_valid(pseudonymized));
  FUZZ_CHECK(filter.filter_message(text, types::PrivacyMode::Off) == text);

  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    const auto end = find_json_object_end(text.substr(open));
    if (end) FUZZ_CHECK(*end <= text.size() - open && text[open + *end - 1] == '}');
  }

  if (valid_in) {
    const std::string cut = cut_search_result(text, limit);
    FUZZ_CHECK(core::utf8_valid(cut));
    FUZZ_CHECK(core::char_count(cut) <= limit);
  }
  return 0;
}
