/*
 * Renders kernel events as diagnostic text and builds new events. The two payload renderers look
 * up the variant name by the numeric value of the kind, then a switch appends the fields of that
 * kind through a shared builder, which closes the braces at the end. Numbers go through a float
 * formatter that always leaves a mark of being a float: a decimal point, an exponent, or a name
 * such as NaN. Custom events are packed into a JSON text and pass through the same factory as
 * other events, which stamps the id and time.
 */
#include "types/event/kernel_event.h"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/text.h"

namespace corvexa::types {

namespace {

// Builds `Name { a: 1, b: "x" }` one field at a time.
class DebugFields {
 public:
  explicit DebugFields(std::string_view name) : text_(name) {}
  // Appends the value exactly as given, so callers must render or quote it first. The first field
  // opens the brace and later ones add a comma. Returning the builder lets calls chain, and their
  // order is the order in the output.
  DebugFields& raw(std::string_view field, std::string_view value) {
    text_ += first_ ? " { " : ", ";
    first_ = false;
    text_ += field;
    text_ += ": ";
    text_ += value;
    return *this;
  }
  DebugFields& text(std::string_view field, std::string_view value) { return raw(field, core::quote_escaped(value)); }
  DebugFields& radur(std::string_view field, const RadurId& id) { return raw(field, "RadurId(" + id.to_string() + ")"); }
  DebugFields& optional(std::string_view field, const std::optional<std::string>& value) {
    return raw(field, value ? "Some(" + core::quote_escaped(*value) + ")" : std::string("None"));
  }
  // Call this last, because it moves the text out of the builder. With no fields added no brace
  // was opened, so the bare name is returned, as for KernelStarted.
  std::string done() { return first_ ? std::move(text_) : std::move(text_) + " }"; }

 private:
  std::string text_;
  bool first_ = true;
};

// Indexed by the position of the alternative held in EventPayload, so a new or reordered
// alternative needs the same change here.
constexpr std::array<std::string_view, 9> kPayloadKinds = {"Message",   "ToolResult",        "MemoryUpdate",
                                                           "Lifecycle", "Network",           "System",
                                                           "ApprovalRequested", "ApprovalResolved", "Custom"};

// Indexed by the numeric value of SystemPayload::Kind, so the order must match that enum.
constexpr std::array<std::string_view, 11> kSystemKinds = {
    "KernelStarted", "KernelStopping",    "QuotaWarning", "HealthCheck", "QuotaEnforced", "ModelRouted",
    "UserAction",    "HealthCheckFailed", "TaskPosted",   "TaskClaimed", "TaskCompleted"};

constexpr std::array<std::string_view, 4> kNetworkKinds = {"PeerConnected", "PeerDisconnected", "MessageReceived",
                                                           "DiscoveryResult"};

}  // namespace

std::string_view display_name(EventMessageRole role) {
  constexpr std::array<std::string_view, 4> names = {"User", "Radur", "System", "Tool"};
  return names[static_cast<std::size_t>(role)];
}

std::string_view display_name(MemoryOperation op) {
  constexpr std::array<std::string_view, 3> names = {"Created", "Updated", "Deleted"};
  return names[static_cast<std::size_t>(op)];
}

// Takes the id and timestamp at the moment of the call, so two calls with equal arguments still
// give distinct events.
Event Event::make(const RadurId& source, EventTarget target, EventPayload payload) {
  Event event;
  event.id = EventId::random();
  event.source = source;
  event.target = std::move(target);
  event.payload = std::move(payload);
  event.timestamp = core::now_utc();
  return event;
}

std::string_view payload_kind(const EventPayload& payload) { return kPayloadKinds[payload.index()]; }

std::string debug_float(double value, bool single_precision) {
  // Catches negative zero too, and keeps zero out of the exponent form that its small magnitude
  // would otherwise select.
  if (value == 0) return "0.0";
  // Must come before the magnitude test: infinity would count as at least 1e16, and its text has
  // no exponent to split.
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  const double magnitude = std::fabs(value);
  const bool exponent = magnitude < 1e-4 || magnitude >= 1e16;
  std::array<char, 64> buffer{};
  const auto format = exponent ? std::chars_format::scientific : std::chars_format::fixed;
  // Without a precision, to_chars writes the shortest digits that read back to the same value.
  // Narrowing first matters for values that began as float: 0.1f widened to double would print as
  // 0.10000000149011612, but prints here as 0.1.
  const auto [end, ec] = single_precision
                             ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<float>(value), format)
                             : std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format);
  std::string text = ec == std::errc() ? std::string(buffer.data(), end) : fmt::format("{}", value);
  if (exponent) {
    // "1e+16" reads as 1e16 in the diagnostic form; "1e-05" as 1e-5.
    const auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string power = text.substr(e + 1);
    const bool negative = !power.empty() && power[0] == '-';
    // The sign was noted above, so it can go before the zeros are stripped. For 1e-05 the power
    // goes from -05 to 05 to 5, and the result is 1e-5.
    if (!power.empty() && (power[0] == '+' || power[0] == '-')) power.erase(0, 1);
    while (power.size() > 1 && power[0] == '0') power.erase(0, 1);
    return mantissa + "e" + (negative ? "-" : "") + power;
  }
  // Whole numbers in fixed form come out without a point, so 80 becomes 80.0.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Reads only the fields that belong to the kind; whatever the others hold is left out.
std::string system_payload_debug_text(const SystemPayload& p) {
  using K = SystemPayload::Kind;
  DebugFields out(kSystemKinds[static_cast<std::size_t>(p.kind)]);
  switch (p.kind) {
    case K::KernelStarted:
    case K::KernelStopping:
      break;
    case K::QuotaWarning:
      out.radur("radur_id", p.radur_id).text("resource", p.resource).raw("usage_percent", debug_float(p.usage_percent, true));
      break;
    case K::HealthCheck:
      out.text("status", p.status);
      break;
    case K::QuotaEnforced:
      out.radur("radur_id", p.radur_id).raw("spent", debug_float(p.spent, false)).raw("limit", debug_float(p.limit, false));
      break;
    case K::ModelRouted:
      out.radur("radur_id", p.radur_id).text("complexity", p.complexity).text("model", p.model);
      break;
    case K::UserAction:
      out.text("user_id", p.user_id).text("action", p.action).text("result", p.result);
      break;
    case K::HealthCheckFailed:
      out.radur("radur_id", p.radur_id).raw("unresponsive_secs", std::to_string(p.unresponsive_secs));
      break;
    case K::TaskPosted:
      out.text("task_id", p.task_id).text("title", p.title).optional("assigned_to", p.assigned_to).optional("created_by", p.created_by);
      break;
    case K::TaskClaimed:
      out.text("task_id", p.task_id).text("claimed_by", p.claimed_by).optional("created_by", p.created_by);
      break;
    case K::TaskCompleted:
      out.text("task_id", p.task_id)
          .text("completed_by", p.completed_by)
          .text("result", p.result)
          .optional("created_by", p.created_by);
      break;
  }
  return out.done();
}

std::string network_payload_debug_text(const NetworkPayload& p) {
  using K = NetworkPayload::Kind;
  DebugFields out(kNetworkKinds[static_cast<std::size_t>(p.kind)]);
  switch (p.kind) {
    case K::PeerConnected:
    case K::PeerDisconnected:
      out.text("peer_id", p.peer_id);
      break;
    case K::MessageReceived:
      out.text("from_peer", p.from_peer).text("from_radur", p.from_radur);
      break;
    case K::DiscoveryResult: {
      std::string list = "[";
      // The providers are quoted here one by one, and the finished list goes through raw, since
      // text would escape those quotes again. No providers gives [].
      for (std::size_t i = 0; i < p.providers.size(); ++i) list += (i ? ", " : "") + core::quote_escaped(p.providers[i]);
      out.text("service", p.service).raw("providers", list + "]");
      break;
    }
  }
  return out.done();
}

// Nesting the data under its own key lets it be any JSON value, even an object with a "type" of
// its own. The source is a fresh random id on each call, so it does not identify a sender.
Event make_custom_event(std::string_view type, const Json& data) {
  Json body = Json::object();
  body["type"] = std::string(type);
  body["data"] = data;
  return Event::make(RadurId::random(), EventTarget::broadcast(), CustomPayload{body.dump()});
}

}  // namespace corvexa::types
