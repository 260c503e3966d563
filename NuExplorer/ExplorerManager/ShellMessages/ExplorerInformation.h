// The drive state the main program shows the context-menu and overlay
// extensions: account flags, restricted extensions, the drive roots of
// each cloud type, the files open for writing and the shared folders,
// under one lock. Packed into "OVERLAYICON_SET" and "CONTEXTMENU_SET".
#pragma once

#include "NuExplorer/ExplorerManager/ShellMessages/PathInfoList.h"
#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"
#include "Platform/MFC/StringList.h"

class CArchive;

class CExplorerInformation {
 public:
  CExplorerInformation();
  CExplorerInformation(const CExplorerInformation&) = delete;
  CExplorerInformation& operator=(const CExplorerInformation&) = delete;

  // Under the lock: empties the roots of every type but the company
  // drive's, the open files and the shared folders; the reserved value
  // goes back to -1. The company drive's roots, the flags and the
  // restricted extensions stay.
  void Clear();

  // The message of a command: magic 108 for "OVERLAYICON_SET", 109 for
  // "CONTEXTMENU_SET" and "CONTEXTMENU_RESET", none for another; the
  // command; the snapshot for the two SET commands. A malloc'd buffer (the
  // caller frees it with free()) and its length, or null with length 0.
  BYTE* MakePacket(const CString& command, UINT* length);

  // How a changed path (inside the drive root) relates to the shared
  // folders: 2 it is one, 3 it lies inside one, 1 it holds one, 0 none;
  // compared without regard to case.
  int GetPathRelation(const CString& driveRoot, const CString& changedPath);

  // The snapshot in message order (reserved value, three flags, restricted
  // extensions, the five root lists, open files, shared folders); the
  // caller holds the lock.
  void SerializeSnapshot(CArchive& ar);

  // The company drive's roots, copied under the lock.
  CStringList CopyKelmoDriveRoots();

  // The extensions' side of a SET: reads a snapshot (SerializeSnapshot's
  // order) and, under the lock, replaces every member with it. A snapshot
  // that cannot be read throws CArchiveException and changes nothing.
  void Load(CArchive& ar);
  // Under the lock: whether the upper-cased path equals an entry of a root
  // list (0 the personal-storage roots, 1 the company drive's, 2 to 4 the
  // second to fourth); false for any other number.
  bool IsListed(const CString& path, int list);

  INT32 m_nReserved = -1;
  INT32 m_bMailService = 0;
  INT32 m_bFileRequest = 0;
  INT32 m_bAdministrator = 0;
  CStringList m_RestrictedExtensions;
  CStringList m_QuilletRoots;
  CStringList m_OneDriveRoots;
  CStringList m_GoogleDriveRoots;
  CStringList m_DropboxRoots;
  CStringList m_KelmoDriveRoots;
  CStringList m_OpenFiles;
  CPathInfoList m_SharedFolders;
  OrbCommon::CLockObject m_Lock{CString()};
};
