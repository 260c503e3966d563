// The requests of a trash view ("Recycle_" clients of the main pipe):
// open, restore, delete for good, empty, thumbnails, and deleting dropped
// or pasted files into the trash.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CObList;
class CRecycleAgent;
namespace OrbPipe {
class OverlappedSession;
}

struct TrashViewOptions {
  // Answers the request on its session with its command value; through the
  // program's hub by default.
  std::function<void(OrbPipe::OverlappedSession* session, const std::vector<BYTE>& message, UINT32 command)> reply;
  // The file names on the clipboard; the platform clipboard by default.
  std::function<std::vector<CString>()> clipboardFiles;
};

class TrashViewCommands {
 public:
  explicit TrashViewCommands(CRecycleAgent& agent, TrashViewOptions options = {});

  // One request: the trash-view envelope, the value and the command's
  // payload. A request that cannot be read is dropped.
  void HandleRecycleRequest(UINT32 command, OrbPipe::OverlappedSession* session, std::span<const BYTE> packet);
  // Empties the trash of the drive when it is a consumer-storage drive.
  void EmptyTrash(const CString& rootPath);
  // Restores the items (CQuilletTrash) to their places, or into the target
  // folder (a path below the drive root), and brings the drive's nodes and
  // the file manager up to date.
  void RestoreTrash(const CString& rootPath, CObList& items, CString targetFolder);
  void RefreshExplorerAndRecycle(const CString& rootPath);

 private:
  // Deletes the paths through the file system, so that on the drive each
  // item goes to the server's trash; every path must lie below the root.
  void MoveToTrash(const CString& rootPath, const std::vector<CString>& paths);
  void NoSelection();
  void UpdateRestoredNode(const CString& rootPath, const class CQuilletTrash& item, const CString& targetFolder,
                          std::vector<CString>& refreshFolders);

  CRecycleAgent& m_agent;
  TrashViewOptions m_options;
};
