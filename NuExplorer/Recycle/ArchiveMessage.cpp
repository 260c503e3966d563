/*
 * Turns what a callback writes to an archive into a byte vector.
 */
#include "NuExplorer/Recycle/ArchiveMessage.h"

#include <cstdlib>

#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"

std::vector<BYTE> ArchiveMessage(const std::function<void(CArchive&)>& write) {
  CMemFile file(4096);
  CArchive ar(&file, CArchive::store, 4096);
  write(ar);
  // Closing flushes the archive's buffer, so the length read next is complete.
  ar.Close();
  const auto size = static_cast<std::size_t>(file.GetLength());
  BYTE* bytes = file.Detach();
  std::vector<BYTE> message(bytes, bytes + size);
  std::free(bytes);
  return message;
}
