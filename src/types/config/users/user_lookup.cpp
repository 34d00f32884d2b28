#include "types/config/users/user_lookup.h"

namespace corvexa::types {

const UserConfig* find_configured_user(std::span<const UserConfig> users, const UserId& id) {
  for (const UserConfig& user : users) {
    if (UserId::from_name(user.name) == id) return &user;
  }
  return nullptr;
}

std::string user_role(const UserConfig& user) {
  const serde::Value* role = user.other.find("role");
  return role != nullptr && role->is_string() ? role->as_string() : std::string();
}

std::map<std::string, std::string> user_channel_bindings(const UserConfig& user) {
  std::map<std::string, std::string> bindings;
  const serde::Value* table = user.other.find("channel_bindings");
  if (table == nullptr || !table->is_map()) return bindings;
  for (const auto& [key, value] : table->as_map()) {
    if (key.is_string() && value.is_string()) bindings.emplace(key.as_string(), value.as_string());
  }
  return bindings;
}

const UserConfig* configured_owner(std::span<const UserConfig> users) {
  for (const UserConfig& user : users) {
    if (user_role(user) == "owner") return &user;
  }
  return nullptr;
}

}  // namespace corvexa::types
