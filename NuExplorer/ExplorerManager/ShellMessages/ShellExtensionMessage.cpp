/*
 * Builds request messages in memory and parses attribute answers, turning any failure to parse
 * into an empty result.
 */
#include "NuExplorer/ExplorerManager/ShellMessages/ShellExtensionMessage.h"

#include <cstdlib>

#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"

std::vector<BYTE> WriteShellExtensionMessage(INT32 magic, const char16_t* command,
                                             const std::function<void(CArchive&)>& payload) {
  CMemFile file(1024);
  CArchive ar(&file, CArchive::store, 4096);
  ar << magic << CString(command);
  if (payload) payload(ar);
  ar.Close();
  const auto size = static_cast<UINT>(file.GetLength());
  // Detach passes ownership of the malloc'd buffer to this function, hence the free() once the
  // vector has its copy.
  BYTE* bytes = file.Detach();
  std::vector<BYTE> message(bytes, bytes + size);
  std::free(bytes);
  return message;
}

std::optional<ShellItemAttribute> ReadShellItemAttribute(std::span<const BYTE> bytes) {
  try {
    // The cast only satisfies the constructor's parameter type; the archive is opened for loading.
    CMemFile file(const_cast<BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
    CArchive ar(&file, CArchive::load, 4096);
    ShellItemAttribute record;
    record.Serialize(ar);
    return record;
  } catch (...) {
    return std::nullopt;
  }
}
