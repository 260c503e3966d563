/*
 * Holds the drive state behind one lock and carries it between processes as an archive. MakePacket
 * writes a message on one side; on the other, Load reads the snapshot into a scratch object and
 * copies it over the members under the lock. Both go through SerializeSnapshot, which fixes the
 * field order for either direction and takes no lock itself. A field added there must also be
 * copied in Load, or it is read and then dropped.
 */
#include "NuExplorer/ExplorerManager/ShellMessages/ExplorerInformation.h"

#include <cstdlib>
#include <iterator>

#include "NuExplorer/ExplorerManager/ShellMessages/ShellMessageEnvelope.h"
#include "OrbCommon/PathText.h"
#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"

namespace {

// Whether `path` begins with `folder` and a backslash, without regard to case.
bool IsInside(const CString& path, const CString& folder) {
  // The length test comes first so that path[n] is a valid index, and it also rules out the folder
  // itself. The backslash test keeps siblings apart: for the folder "W:\Share" n is 8, and
  // "W:\Share2" has '2' at that place.
  const int n = folder.GetLength();
  return path.GetLength() > n && path[n] == u'\\' && path.Left(n).CompareNoCase(folder) == 0;
}

}  // namespace

CExplorerInformation::CExplorerInformation() { Clear(); }

void CExplorerInformation::Clear() {
  OrbCommon::CLockGuard guard(&m_Lock);
  m_QuilletRoots.RemoveAll();
  m_OneDriveRoots.RemoveAll();
  m_GoogleDriveRoots.RemoveAll();
  m_DropboxRoots.RemoveAll();
  m_OpenFiles.RemoveAll();
  m_SharedFolders.m_Entries.clear();
  m_nReserved = -1;
}

void CExplorerInformation::SerializeSnapshot(CArchive& ar) {
  if (ar.IsStoring())
    ar << m_nReserved << m_bMailService << m_bFileRequest << m_bAdministrator;
  else
    ar >> m_nReserved >> m_bMailService >> m_bFileRequest >> m_bAdministrator;
  // The lists carry no names in the stream, only their position, so both ends must agree on this
  // order.
  for (CStringList* list : {&m_RestrictedExtensions, &m_QuilletRoots, &m_OneDriveRoots, &m_GoogleDriveRoots,
                            &m_DropboxRoots, &m_KelmoDriveRoots, &m_OpenFiles})
    list->Serialize(ar);
  m_SharedFolders.Serialize(ar);
}

BYTE* CExplorerInformation::MakePacket(const CString& command, UINT* length) {
  // Held until the buffer is complete, which meets SerializeSnapshot's condition and keeps the
  // lists in one message consistent with each other.
  OrbCommon::CLockGuard guard(&m_Lock);
  CMemFile file(1024);
  CArchive ar(&file, CArchive::store, 4096);
  const bool overlaySet = command == ShellMessage::kOverlayIconSet;
  const bool contextSet = command == ShellMessage::kContextMenuSet;
  if (overlaySet) {
    ar << ShellMessage::kOverlayMagic;
  } else if (contextSet || command == ShellMessage::kContextMenuReset) {
    ar << ShellMessage::kContextMenuMagic;
  }
  ar << command;
  if (overlaySet || contextSet) SerializeSnapshot(ar);
  // Closing flushes the archive's buffer into the file; before that the length would be too small.
  ar.Close();
  const auto size = static_cast<UINT>(file.GetLength());
  if (length) *length = 0;
  if (size < 1) return nullptr;
  if (length) *length = size;
  return file.Detach();
}

int CExplorerInformation::GetPathRelation(const CString& driveRoot, const CString& changedPath) {
  OrbCommon::CLockGuard guard(&m_Lock);
  CString changed = changedPath;
  changed.MakeLower();
  const CString joined = OrbCommon::CombinePath(driveRoot, changed, u"\\");
  // The first entry with any relation decides. For the entry "W:\Team\Docs", the joined path
  // "W:\Team" gives 1 and "W:\Team\Docs\a.txt" gives 3.
  for (const auto& [folder, value] : m_SharedFolders.m_Entries) {
    if (joined.CompareNoCase(folder) == 0) return 2;
    if (IsInside(joined, folder)) return 3;
    if (IsInside(folder, joined)) return 1;
  }
  return 0;
}

CStringList CExplorerInformation::CopyKelmoDriveRoots() {
  OrbCommon::CLockGuard guard(&m_Lock);
  return m_KelmoDriveRoots;
}

void CExplorerInformation::Load(CArchive& ar) {
  // An exception while reading leaves this object untouched, and no lock is held during the parse.
  // The scratch object is local, so SerializeSnapshot needs no lock on it.
  CExplorerInformation read;
  read.SerializeSnapshot(ar);
  OrbCommon::CLockGuard guard(&m_Lock);
  m_nReserved = read.m_nReserved;
  m_bMailService = read.m_bMailService;
  m_bFileRequest = read.m_bFileRequest;
  m_bAdministrator = read.m_bAdministrator;
  m_RestrictedExtensions = read.m_RestrictedExtensions;
  m_QuilletRoots = read.m_QuilletRoots;
  m_OneDriveRoots = read.m_OneDriveRoots;
  m_GoogleDriveRoots = read.m_GoogleDriveRoots;
  m_DropboxRoots = read.m_DropboxRoots;
  m_KelmoDriveRoots = read.m_KelmoDriveRoots;
  m_OpenFiles = read.m_OpenFiles;
  m_SharedFolders.m_Entries = std::move(read.m_SharedFolders.m_Entries);
}

bool CExplorerInformation::IsListed(const CString& path, int list) {
  // The position here is the caller's list number. It differs from the snapshot order, where the
  // company drive's roots come last of the five.
  CStringList* const lists[] = {&m_QuilletRoots, &m_KelmoDriveRoots, &m_OneDriveRoots, &m_GoogleDriveRoots,
                                &m_DropboxRoots};
  if (list < 0 || list >= static_cast<int>(std::size(lists))) return false;
  CString upper = path;
  upper.MakeUpper();
  OrbCommon::CLockGuard guard(&m_Lock);
  // Only the path was upper-cased; the entries are compared as stored, so a root must be kept in
  // upper case to be found.
  const CStringList& roots = *lists[list];
  for (POSITION pos = roots.GetHeadPosition(); pos;)
    if (roots.GetNext(pos) == upper) return true;
  return false;
}
