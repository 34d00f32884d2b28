#pragma once

// Where stored avatars live on disk: one file per owner, named by the
// owner's stem and an image extension.

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace corvexa::types {

// The image extensions an avatar may be stored under, in lookup order.
inline constexpr std::array<std::string_view, 4> kAvatarExtensions = {"png", "jpg", "gif", "webp"};

// The first of "<stem>.<ext>" in `dir`, extensions in kAvatarExtensions
// order, that is an existing regular file; none otherwise.
std::optional<std::filesystem::path> find_avatar(const std::filesystem::path& dir, std::string_view stem);

}  // namespace corvexa::types
