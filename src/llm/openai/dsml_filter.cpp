#include "llm/openai/dsml_filter.h"

#include <algorithm>
#include <utility>

#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"

namespace corvexa::llm::openai {
namespace {

const std::string kTagStart = std::string("<").append(kDsmlMarker);

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string StreamingDsmlFilter::process(std::string_view fragment) {
  if (suppressing_) return {};
  // Every tag starts with '<': a fragment without one, while nothing is
  // held, is shown whole.
  if (buffer_.empty() && fragment.find('<') == std::string_view::npos) return std::string(fragment);
  buffer_.append(fragment);
  if (const auto pos = buffer_.find(kTagStart); pos != std::string::npos) {
    std::string shown = buffer_.substr(0, pos);
    buffer_.clear();
    suppressing_ = true;
    return shown;
  }
  // The longest tail (starting on a character boundary) that is a proper
  // beginning of the tag start.
  const std::size_t longest = std::min(buffer_.size(), kTagStart.size() - 1);
  for (std::size_t n = longest; n > 0; --n) {
    const std::size_t start = buffer_.size() - n;
    if (is_continuation(buffer_[start])) continue;
    if (std::string_view(buffer_).substr(start) == std::string_view(kTagStart).substr(0, n)) {
      std::string shown = buffer_.substr(0, start);
      buffer_.erase(0, start);
      return shown;
    }
  }
  return std::exchange(buffer_, std::string());
}

std::string StreamingDsmlFilter::flush() {
  if (suppressing_) return {};
  return std::exchange(buffer_, std::string());
}

}  // namespace corvexa::llm::openai

namespace corvexa::llm::openai {
namespace {

using types::ContentBlock;

const std::string kCallsOpen = std::string("<").append(kDsmlMarker).append(" calls>");
const std::string kCallsClose = std::string("</").append(kDsmlMarker).append(" calls>");
const std::string kInvokeOpen = std::string("<").append(kDsmlMarker).append(" invoke");
const std::string kInvokeClose = std::string("</").append(kDsmlMarker).append(" invoke>");
const std::string kParamOpen = std::string("<").append(kDsmlMarker).append(" parameter");
const std::string kParamClose = std::string("</").append(kDsmlMarker).append(" parameter>");

// A parameter marked string="false" holds JSON. It comes from a model's
// reply, so it is read by the depth-bounded reader: a value nested deeper
// than serde::kJsonMaxDepth stays text rather than exhausting the stack.
Json typed_parameter(std::string_view raw, const std::optional<std::string>& string_attr) {
  if (string_attr && core::trim_white_space(*string_attr) == "false") {
    if (auto parsed = serde::parse_json_value(core::trim_white_space(raw))) return *std::move(parsed);
  }
  return std::string(raw);
}

// The arguments object of one invoke element's body; none when it holds more
// than kMaxDsmlParameters parameters. A name given twice keeps its later
// value at the first one's place.
std::optional<Json> parse_parameters(std::string_view body) {
  Json args = Json::object();
  serde::JsonObjectBuilder members(args.get_ref<Json::object_t&>());
  std::size_t count = 0;
  std::size_t pos = 0;
  for (;;) {
    const auto open = body.find(kParamOpen, pos);
    if (open == std::string_view::npos) break;
    const auto gt = body.find('>', open);
    if (gt == std::string_view::npos) break;
    const std::string_view tag = body.substr(open, gt - open + 1);
    const auto close = body.find(kParamClose, gt + 1);
    if (close == std::string_view::npos) break;
    if (++count > kMaxDsmlParameters) return std::nullopt;
    auto name = dsml_attr(tag, "name").value_or("");
    if (!name.empty()) {
      members.set(std::move(name), typed_parameter(body.substr(gt + 1, close - gt - 1), dsml_attr(tag, "string")));
    }
    pos = close + kParamClose.size();
  }
  return args;
}

// `text` without its complete invoke elements.
std::string without_invokes(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto open = text.find(kInvokeOpen, pos);
    if (open == std::string_view::npos) break;
    const auto close = text.find(kInvokeClose, open);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    pos = close + kInvokeClose.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::optional<std::string> dsml_attr(std::string_view tag, std::string_view name) {
  const std::string key = std::string(name) + "=\"";
  const auto at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const auto start = at + key.size();
  const auto end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(tag.substr(start, end - start));
}

std::vector<std::pair<std::string, Json>> parse_invokes(std::string_view text) {
  std::vector<std::pair<std::string, Json>> calls;
  std::size_t pos = 0;
  for (;;) {
    const auto open = text.find(kInvokeOpen, pos);
    if (open == std::string_view::npos) break;
    const auto gt = text.find('>', open);
    if (gt == std::string_view::npos) break;
    const auto name = dsml_attr(text.substr(open, gt - open + 1), "name").value_or("");
    const auto close = text.find(kInvokeClose, gt + 1);
    if (close == std::string_view::npos) break;
    if (!name.empty()) {
      auto args = parse_parameters(text.substr(gt + 1, close - gt - 1));
      if (!args) {
        core::log::event(core::log::Level::Warn, "DSML tool call has too many parameters; recovery stops",
                         {{"tool", name}, {"limit", std::to_string(kMaxDsmlParameters)}});
        break;
      }
      calls.emplace_back(name, std::move(*args));
    }
    pos = close + kInvokeClose.size();
  }
  return calls;
}

bool recover_dsml_in_content(std::vector<ContentBlock>& content, std::vector<types::ToolCall>& tool_calls) {
  std::vector<std::pair<std::string, Json>> found;
  for (auto& block : content) {
    auto* text_block = block.get_if<ContentBlock::Text>();
    if (!text_block || text_block->text.find(kDsmlMarker) == std::string::npos) continue;
    const std::string& text = text_block->text;
    std::vector<std::pair<std::string, Json>> calls;
    std::string rewritten;
    const auto calls_open = text.find(kCallsOpen);
    const auto calls_close = text.find(kCallsClose);
    if (calls_open != std::string::npos && calls_close != std::string::npos && calls_open < calls_close) {
      const auto inner_start = calls_open + kCallsOpen.size();
      calls = parse_invokes(std::string_view(text).substr(inner_start, calls_close - inner_start));
      rewritten = std::string(core::trim_white_space(text.substr(0, calls_open) + text.substr(calls_close + kCallsClose.size())));
    } else {
      calls = parse_invokes(text);
      if (calls.empty()) continue;
      rewritten = std::string(core::trim_white_space(without_invokes(text)));
    }
    text_block->text = std::move(rewritten);
    for (auto& c : calls) found.push_back(std::move(c));
  }
  if (found.empty()) return false;
  std::erase_if(content, [](const ContentBlock& b) {
    const auto* t = b.get_if<ContentBlock::Text>();
    return t && t->text.empty();
  });
  for (auto& [name, args] : found) {
    std::string id = "dsml_recovered_" + std::to_string(tool_calls.size());
    content.push_back(ContentBlock::ToolUse{id, name, args, std::nullopt});
    tool_calls.push_back(types::ToolCall{std::move(id), std::move(name), std::move(args)});
  }
  return true;
}

}  // namespace corvexa::llm::openai
