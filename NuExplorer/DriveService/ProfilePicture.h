// The account's profile picture: decoded, reduced to 256 pixels on the
// shorter side and encoded as PNG.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

inline constexpr std::uint32_t kProfileThumbnailSide = 256;

// The thumbnail size of a picture: both sides above 256 scale so that the
// shorter becomes 256; otherwise the size stays.
std::pair<std::uint32_t, std::uint32_t> ProfileThumbnailSize(std::uint32_t width, std::uint32_t height);

// The PNG thumbnail of a picture in any format the image loader reads;
// empty when it cannot be decoded or encoded.
std::vector<std::uint8_t> MakeProfileThumbnail(const std::vector<std::uint8_t>& picture);
