// The drive kinds, by the cloud type that chooses them.
#pragma once

#include <cstdint>

constexpr std::uint32_t kDriveKindNone = 0;
constexpr std::uint32_t kDriveKindQuillet = 0xABCD0100;
constexpr std::uint32_t kDriveKindOneDrive = 0xABCD0200;
constexpr std::uint32_t kDriveKindGoogleDrive = 0xABCD0300;
constexpr std::uint32_t kDriveKindDropbox = 0xABCD0400;
constexpr std::uint32_t kDriveKindKelmo = 0xABCD0520;

// Kinds on which one item can show under several paths.
constexpr bool KeepsIdPaths(std::uint32_t kind) {
  return kind == kDriveKindOneDrive || kind == kDriveKindGoogleDrive;
}
