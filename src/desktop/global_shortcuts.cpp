#include "desktop/global_shortcuts.h"

#include "core/json.h"
#include "core/text.h"

namespace corvexa::desktop {

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
  Shortcut shortcut;
  const std::string lower = core::ascii_lower(text);
  std::string_view rest = lower;
  while (true) {
    const std::size_t plus = rest.find('+');
    const std::string_view part = rest.substr(0, plus);
    if (plus == std::string_view::npos) {
      if (part.size() != 1 || !((part[0] >= 'a' && part[0] <= 'z') || (part[0] >= '0' && part[0] <= '9'))) {
        return std::unexpected("unsupported shortcut key in `" + std::string(text) + "`");
      }
      shortcut.key = part[0];
      return shortcut;
    }
    if (part == "ctrl" || part == "control") {
      shortcut.ctrl = true;
    } else if (part == "shift") {
      shortcut.shift = true;
    } else if (part == "alt") {
      shortcut.alt = true;
    } else if (part == "super") {
      shortcut.super = true;
    } else {
      return std::unexpected("unknown modifier `" + std::string(part) + "` in `" + std::string(text) + "`");
    }
    rest.remove_prefix(plus + 1);
  }
}

std::optional<std::string_view> navigation_for(const Shortcut& shortcut) {
  if (!shortcut.ctrl || !shortcut.shift || shortcut.alt || shortcut.super) return std::nullopt;
  if (shortcut.key == 'n') return "agents";
  if (shortcut.key == 'c') return "chat";
  return std::nullopt;
}

std::string app_event_script(std::string_view name, std::string_view payload) {
  return "window.dispatchEvent(new CustomEvent(" + dump_json(Json(std::string(name))) + ", { detail: " +
         dump_json(Json(std::string(payload))) + " }));";
}

}  // namespace corvexa::desktop
