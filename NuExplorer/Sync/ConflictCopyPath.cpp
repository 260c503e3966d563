/*
 * Builds the copy's path beside the original: prefix Conflict_Local and number 2 turn a.txt into
 * Conflict_Local(2)_a.txt in the same folder.
 */
#include "NuExplorer/Sync/ConflictCopyPath.h"

#include <string>

#include "Platform/Text/CodePage.h"

OrbFileSystem::WinPath MakeConflictCopyPath(const OrbFileSystem::WinPath& path, std::u16string_view prefix,
                                            std::optional<std::int32_t> number) {
  std::u16string name(prefix);
  if (number) name += u"(" + Platform::Utf8ToUtf16(std::to_string(*number)) + u")";
  name += u"_" + path.filename().native();
  return path.parent_path() / OrbFileSystem::WinPath(name);
}
