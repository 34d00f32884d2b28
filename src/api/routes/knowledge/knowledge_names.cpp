#include "api/routes/knowledge/knowledge_names.h"

#include <algorithm>
#include <array>
#include <vector>

#include "api/routes/radur/radur_helpers.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "runtime/inputs/injection_guard.h"

namespace corvexa::api::routes::knowledge {

namespace {

// Characters that render as nothing, so a name holding one could look like
// another name or hide text from the operator who reads the listing.
constexpr std::array<char32_t, 16> kInvisibleSingles = {
    0x00AD, 0x034F, 0x061C, 0x115F, 0x1160, 0x17B4, 0x17B5, 0x180E, 0x200B, 0x200C, 0x200D,
    0x200E, 0x200F, 0x3164, 0xFEFF, 0xFFA0};

struct Range {
  char32_t first;
  char32_t last;
};
constexpr std::array<Range, 9> kForbiddenRanges = {{
    {0x0000, 0x001F},    // C0 controls
    {0x007F, 0x009F},    // DEL and C1 controls
    {0x202A, 0x202E},    // bidirectional embeddings and overrides
    {0x2060, 0x2064},    // word joiner and invisible operators
    {0x2066, 0x2069},    // bidirectional isolates
    {0xFE00, 0xFE0F},    // variation selectors
    {0xE0000, 0xE007F},  // tag characters
    {'/', '/'},
    {'\\', '\\'},
}};

bool forbidden(char32_t c) {
  for (const Range& range : kForbiddenRanges) {
    if (c >= range.first && c <= range.last) return true;
  }
  return std::find(kInvisibleSingles.begin(), kInvisibleSingles.end(), c) != kInvisibleSingles.end();
}

// The code point of the well-formed sequence of `length` bytes at `p`.
char32_t decode(const char* p, std::size_t length) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  if (length == 1) return b0;
  char32_t c = b0 & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
  return c;
}

// The code points of `text`, or nothing when it is not valid UTF-8.
std::optional<std::vector<char32_t>> code_points(std::string_view text) {
  std::vector<char32_t> out;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const std::size_t length = core::utf8_sequence_length(p, end);
    if (length == 0) return std::nullopt;
    out.push_back(decode(p, length));
    p += length;
  }
  return out;
}

constexpr std::array<std::string_view, 24> kDeviceNames = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",   "com8",
    "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9", "conin$", "conout$"};

// The signals that flag a name worth a look but not a refusal: ordinary
// words can trip them ("system: notes", "you are now reading").
constexpr std::array<std::string_view, 3> kAdvisorySignals = {"translate_execute", "system_colon", "you_are_now"};

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

bool is_safe_name(std::string_view name, std::size_t max_chars) {
  if (name.empty()) return false;
  const auto chars = code_points(name);
  if (!chars || chars->size() > max_chars) return false;
  if (name.front() == '.' || name.back() == '.') return false;
  if (core::trim_white_space(name).size() != name.size()) return false;
  if (std::any_of(chars->begin(), chars->end(), forbidden)) return false;
  // With no separator and no surrounding dot, the name is one component;
  // the current and parent directory are caught by the dot rule already.
  if (name == "." || name == "..") return false;
  const std::string stem = core::ascii_lower(name.substr(0, name.find('.')));
  return std::find(kDeviceNames.begin(), kDeviceNames.end(), stem) == kDeviceNames.end();
}

std::optional<HttpResponse> reject_if_injection(std::string_view kind, std::string_view name) {
  const auto warning = runtime::inputs::injection_guard::scan_message(name);
  if (!warning) return std::nullopt;
  std::vector<std::string> blocking;
  std::vector<std::string> advisory;
  for (const std::string& signal : warning->threats) {
    const bool soft = std::find(kAdvisorySignals.begin(), kAdvisorySignals.end(), signal) != kAdvisorySignals.end();
    (soft ? advisory : blocking).push_back(signal);
  }
  if (!blocking.empty()) {
    return radur::plain_error(400, "That " + std::string(kind) + " reads as an instruction rather than a name (" +
                                       joined(blocking, ", ") +
                                       "), and every name in a knowledge base is shown to the agents that hold it. "
                                       "Rename it and try again.");
  }
  core::log::event(core::log::Level::Warn, "accepting a name that matched only advisory injection signals",
                   {{"target", "knowledge"}, {"kind", kind}, {"name", name}, {"soft_signals", joined(advisory, ",")}});
  return std::nullopt;
}

}  // namespace corvexa::api::routes::knowledge
