/*
 * Builds the path of a private work folder below the user's temporary folder, has it created if
 * needed, and hands it out in Windows form. The name is checked before it is joined to the path,
 * so it cannot lead out of the base folder.
 */
#include "Platform/Env/TempFolder.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "upgrader/SystemUtil.h"

namespace {

// One folder name: no separator, no NUL, not "." or "..".
bool IsSingleName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  // The explicit length 3 keeps the NUL in the set; without it the literal would end before it.
  return name.find_first_of(std::u16string_view(u"\\/\0", 3)) == std::u16string_view::npos;
}

}  // namespace

bool EnsureTempSubfolder(std::u16string_view subPath, WCHAR* buffer, DWORD capacity) {
  if (buffer == nullptr || capacity == 0) return false;
  buffer[0] = 0;
  if (!IsSingleName(subPath)) return false;
  auto base = Platform::GetUserTempFolder();
  if (!base) return false;
  const std::string folder = *base + "/" + Platform::Utf16ToUtf8(subPath);
  if (!Platform::EnsurePrivateFolder(folder)) return false;
  const std::u16string windowsForm = Platform::FromNativePath(folder);
  // Equality is refused too, as the terminator needs a unit: a path of 10 units needs a capacity
  // of 11.
  if (windowsForm.size() >= capacity) return false;
  windowsForm.copy(buffer, windowsForm.size());
  buffer[windowsForm.size()] = 0;
  return true;
}
