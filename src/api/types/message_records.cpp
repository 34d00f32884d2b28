#include "api/types/message_records.h"

#include "core/serde/serde.h"
#include "core/text.h"
#include "core/text_cut.h"

namespace corvexa::api {

std::string sanitize_mention_part(std::string_view part) {
  std::string kept;
  kept.reserve(part.size());
  for (const char c : part) {
    if (c != '\n' && c != '\r' && c != '[' && c != ']') kept.push_back(c);
  }
  std::string joined;
  for (const std::string_view token : core::split_white_space(kept)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(token);
  }
  joined.resize(core::prefix_chars(joined, kMaxMentionPartChars).size());
  return joined;
}

std::string MentionRef::render_context(std::string_view message, const std::vector<MentionRef>& mentions) {
  std::string out(message);
  if (mentions.empty()) return out;
  out += "\n\n[Mentioned agents: ";
  bool first = true;
  for (const MentionRef& mention : mentions) {
    if (!first) out += ", ";
    first = false;
    out += sanitize_mention_part(mention.name);
    out += " (";
    out += sanitize_mention_part(mention.radur_id);
    out += ')';
  }
  out += ']';
  return out;
}

template <class T>
std::vector<T> collect_valid_refs(const Json& array) {
  std::vector<T> refs;
  if (!array.is_array()) return refs;
  for (const Json& element : array) {
    if (auto ref = serde::from_json_value<T>(element)) refs.push_back(std::move(*ref));
  }
  return refs;
}

template std::vector<MentionRef> collect_valid_refs<MentionRef>(const Json&);
template std::vector<AttachmentRef> collect_valid_refs<AttachmentRef>(const Json&);

}  // namespace corvexa::api
