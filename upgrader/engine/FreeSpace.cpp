#include "upgrader/engine/FreeSpace.h"

#include "Platform/Win32/FileSystem.h"

bool HasRoomForPackage(const std::u16string& packagePath) {
  // The space that counts is that of the work folder's own file system.
  const std::size_t cut = packagePath.rfind(u'\\');
  if (cut == std::u16string::npos || cut == 0) return false;
  const std::u16string folder = packagePath.substr(0, cut);
  ULARGE_INTEGER freeBytes{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &freeBytes, nullptr, nullptr)) return false;
  return freeBytes.QuadPart > kRequiredFreeSpace;
}
