// Version information of a module, kept in an ELF note of its file (the
// stand-in for version resources): owner "KelmoDrive", type 1, and as
// description "Key=Value" texts, each ending with NUL:
//
//   KD_VERSION_NOTE("ProductVersion=4.2.1\0FileVersion=4.2.1.7");
//
// at namespace scope in one source file of the program or library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Win32/Types.h"

namespace Platform {

namespace Details {
template <std::size_t N>
struct VersionNote {
  std::uint32_t nameSize;
  std::uint32_t descriptionSize;
  std::uint32_t type;
  char name[12];
  char description[(N + 3) / 4 * 4];
};
}  // namespace Details

constexpr std::uint32_t kVersionNoteType = 1;

// The value of a key in the module's version note. None when the module is
// unknown, its file cannot be read or has no such note or key.
std::optional<std::string> ReadVersionValue(HMODULE module, const std::string& key);

// The same over a file (native path).
std::optional<std::string> ReadVersionValueFromFile(const std::string& nativePath, const std::string& key);

}  // namespace Platform

#define KD_VERSION_NOTE(TEXT)                                                                              \
  __attribute__((section(".note.kelmodrive.version"), used, aligned(4))) static const ::Platform::Details:: \
      VersionNote<sizeof(TEXT)>                                                                           \
          kd_version_note_ = {11, sizeof(TEXT), ::Platform::kVersionNoteType, "KelmoDrive", TEXT}
