#include "kernel/config/config_overlay.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvexa::kernel {

namespace {

// The other spelling of `key`, when it has one.
std::optional<std::string_view> other_spelling(std::string_view key) {
  for (const auto& [first, second] : kOverlayAliasPairs) {
    if (key == first) return second;
    if (key == second) return first;
  }
  return std::nullopt;
}

}  // namespace

void overlay_document(Json& destination, const Json& source) {
  if (!destination.is_object() || !source.is_object()) {
    destination = source;
    return;
  }
  // The members in order, with removed ones left as empty slots, and where
  // each live key stands: an object's own lookup is linear, and a source
  // with many members would make the overlay quadratic.
  struct Member {
    std::string key;
    const Json* value;  // null once removed
  };
  std::vector<Member> members;
  std::unordered_map<std::string, std::size_t> at;
  members.reserve(destination.size() + source.size());
  for (const auto& [key, value] : destination.items()) {
    at.emplace(key, members.size());
    members.push_back({key, &value});
  }
  for (const auto& [key, value] : source.items()) {
    if (auto other = other_spelling(key)) {
      if (auto found = at.find(std::string(*other)); found != at.end()) {
        members[found->second].value = nullptr;
        at.erase(found);
      }
    }
    if (auto found = at.find(key); found != at.end()) {
      members[found->second].value = &value;  // replaced where it stands
    } else {
      at.emplace(key, members.size());
      members.push_back({key, &value});
    }
  }
  Json merged = Json::object();
  // Keys are unique by now: append without the object's own linear search.
  auto& object = merged.get_ref<Json::object_t&>();
  for (Member& member : members) {
    if (member.value) object.emplace_back(std::move(member.key), *member.value);
  }
  destination = std::move(merged);
}

}  // namespace corvexa::kernel
