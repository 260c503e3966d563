/*
 * Carries out the requests of the trash views: open, restore, delete, empty, drop, paste and
 * thumbnail. One handler decodes the packet and picks the branch by command name; lists are read
 * completely before anything is changed. Dialogs go through the agent's host, changes go to the
 * manager of the drive that owns the root path, and replies leave through a replaceable callback.
 * After a delete, an emptying or a restore the agent is asked to refresh the views. A successful
 * restore also updates the drive's node tree, so that Explorer shows the items without rereading
 * the whole drive.
 */
#include "NuExplorer/Recycle/TrashViewCommands.h"

#include <algorithm>
#include <memory>

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/Recycle/ArchiveMessage.h"
#include "NuExplorer/Recycle/RecycleAgent.h"
#include "NuExplorer/Recycle/RecycleHost.h"
#include "NuExplorer/ExplorerManager/ShellMessages/TrashMessages.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ResourceObject.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ResourceString.h"
#include "OrbLog/OrbLog.h"
#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"
#include "Platform/MFC/ObList.h"
#include "Platform/Shell/ShFileOperation.h"
#include "Platform/Window/Clipboard.h"
#include "pipe/OrbPipeServer.h"

namespace {

// Only the initial reservation; the buffer grows when the paths need more.
constexpr std::size_t kPathBufferStart = 8192;
constexpr char16_t kLockedSuffix[] = u".orblock";

CString Text(std::uint32_t id, const char16_t* fallback) { return OrbCommon::GetResourceStringOr(id, CString(fallback)); }

// Owns the elements of a list read from a request.
struct OwnedList {
  // Frees the elements on each way out of a handler, including an exception in the middle of
  // reading. After StartRestoreTo the list is empty and nothing is left to delete.
  ~OwnedList() {
    while (!list.IsEmpty()) delete list.RemoveHead();
  }
  CObList list;
};

// Keeps empty elements, so callers can tell doubled, leading and trailing separators: "\a\b\"
// gives "", "a", "b", "". An empty path gives one empty element.
std::vector<CString> SplitElements(const CString& path) {
  std::vector<CString> elements;
  CString element;
  for (int i = 0; i < path.GetLength(); ++i) {
    const char16_t c = path[i];
    if (c == u'\\' || c == u'/') {
      elements.push_back(element);
      element.Empty();
    } else {
      element += c;
    }
  }
  elements.push_back(element);
  return elements;
}

bool IsPlainName(const CString& name) {
  if (name.IsEmpty() || name == u"." || name == u"..") return false;
  // An embedded null matters as much as a separator: MoveToTrash joins paths with nulls, so one
  // inside a name would split it into two paths.
  for (int i = 0; i < name.GetLength(); ++i)
    if (name[i] == 0 || name[i] == u'\\' || name[i] == u'/') return false;
  return true;
}

// Whether the path names an item below the drive root: the root's drive
// (ignoring case), then at least one element, none empty, "." or "..".
bool LiesBelowRoot(const CString& rootPath, const CString& path) {
  // "W:\" and "W:" both become "W:", so the separator can be checked at a fixed position below.
  CString root = rootPath;
  while (!root.IsEmpty() && (root.Right(1) == u"\\" || root.Right(1) == u"/")) root.Truncate(root.GetLength() - 1);
  // The extra one stands for the separator, so at least one character must follow it. With the
  // root "W:" the path "W:\" has length 3 and is turned away.
  if (root.IsEmpty() || path.GetLength() <= root.GetLength() + 1) return false;
  if (path.Left(root.GetLength()).CompareNoCase(root) != 0 || path[root.GetLength()] != u'\\') return false;
  // "W:\a\..\b" gives "a", "..", "b" and fails, although it would resolve to a place on the drive.
  std::vector<CString> elements = SplitElements(path.Mid(root.GetLength() + 1));
  // A trailing separator names the same folder.
  if (elements.size() > 1 && elements.back().IsEmpty()) elements.pop_back();
  return std::all_of(elements.begin(), elements.end(), IsPlainName);
}

std::vector<CString> PlatformClipboardFiles() {
  std::vector<CString> files;
  // A clipboard that cannot be opened gives no files, and the paste then does nothing.
  if (!OpenClipboard(nullptr)) return files;
  if (HANDLE data = GetClipboardData(CF_HDROP)) {
    auto drop = static_cast<HDROP>(data);
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      // The length leaves out the terminating null, so the buffer is one longer for the call and
      // is cut back afterwards.
      const UINT length = DragQueryFileW(drop, i, nullptr, 0);
      std::u16string name(length + 1, u'\0');
      DragQueryFileW(drop, i, name.data(), length + 1);
      name.resize(length);
      files.emplace_back(name.c_str());
    }
  }
  // The drop handle belongs to the clipboard, so it is not freed here and is used only before this
  // call.
  CloseClipboard();
  return files;
}

}  // namespace

TrashViewCommands::TrashViewCommands(CRecycleAgent& agent, TrashViewOptions options)
    : m_agent(agent), m_options(std::move(options)) {
  // Only callbacks that were left empty get a default.
  if (!m_options.reply)
    m_options.reply = [](OrbPipe::OverlappedSession* session, const std::vector<BYTE>& message, UINT32 command) {
      CExplorerManager::GetInstance().PipeServer().Send(session, message.data(), static_cast<UINT32>(message.size()),
                                                        command);
    };
  if (!m_options.clipboardFiles) m_options.clipboardFiles = &PlatformClipboardFiles;
}

void TrashViewCommands::NoSelection() { m_agent.Host().ShowMessage(Text(1088, u"선택된 항목이 없습니다."), -1, 0); }

void TrashViewCommands::HandleRecycleRequest(UINT32 command, OrbPipe::OverlappedSession* session,
                                             std::span<const BYTE> packet) {
  // The const_cast is sound because the archive only loads. The file reads the packet in place, so
  // the packet must stay valid until the handler returns.
  CMemFile file(const_cast<BYTE*>(packet.data()), static_cast<UINT>(packet.size()));
  CArchive ar(&file, CArchive::load, 4096);
  RecycleHost& host = m_agent.Host();
  try {
    INT32 magic = 0, cloudType = 0, value = 0;
    CString root, name;
    // The first four fields are laid out as in the agent's Envelope. The cloud type is read only
    // to get past it; the last value is the start position for VIEW_OPEN and the item count for
    // DELETE_ALL.
    ar >> magic >> root >> cloudType >> name >> value;
    auto log = [&](const char16_t* text) { OrbCommon::WriteLog(u"UI", u"%s", text); };
    if (name == u"VIEW_OPEN") {
      log(u"VIEW_OPEN");
      const std::vector<BYTE> message = m_agent.MakeTrashListData(root, static_cast<UINT32>(value));
      if (!message.empty()) {
        m_options.reply(session, message, command);
        return;
      }
      // A bare number without the envelope tells the view that there is no list. It goes out
      // before the message is shown, so the view need not wait for the user.
      m_options.reply(session, ArchiveMessage([](CArchive& ar) { ar << static_cast<INT32>(100); }), command);
      host.ShowMessage(Text(1052,
                            u"휴지통 갱신중 오류가 발생했습니다.\r\n로그인 또는 가상 드라이브 사용 상태를 확인해 "
                            u"주세요."),
                       1, 1);
      return;
    }
    if (name == u"ITEM_RESTORE") {
      OwnedList items;
      items.list.Serialize(ar);
      log(u"ITEM_RESTORE");
      if (items.list.IsEmpty()) return NoSelection();
      // An empty target means the original folder of each item.
      RestoreTrash(root, items.list, CString());
      return;
    }
    if (name == u"ITEM_RESTORE_TO") {
      OwnedList items;
      items.list.Serialize(ar);
      // The folder dialog needs the main window. Without one the request ends here, and the list's
      // owner frees the items.
      if (!host.MainWindowExists()) return;
      if (items.list.IsEmpty()) return NoSelection();
      // The callback runs later on the agent's thread and captures this, so this object must
      // outlive that thread.
      m_agent.StartRestoreTo(root, items.list, [this](const CString& r, CObList& list, const CString& target) {
        RestoreTrash(r, list, target);
      });
      return;
    }
    if (name == u"ITEM_DELETE") {
      OwnedList items;
      items.list.Serialize(ar);
      log(u"ITEM_DELETE");
      if (items.list.IsEmpty()) return NoSelection();
      // Asked before the drive is looked up, so a declined question changes nothing and causes no
      // refresh.
      if (!m_agent.ConfirmDeleteItems(root, items.list)) return;
      CDriveHold drive = m_agent.DriveOf(root);
      if (CQuilletServerManager* manager = m_agent.QuilletManagerOf(drive)) {
        const int progress = host.OpenProgress(Text(2402, u"타보 Quillet 탐색기"), Text(1938, u"처리 중입니다."),
                                               Text(1129, u"잠시만 기다려 주세요."));
        INT32 deleted = 0, failed = 0, error = 0;
        // Success closes the progress dialog here; on failure its id goes to the host's error
        // handler together with the counts.
        if (manager->DeleteTrashList(items.list, deleted, failed, error)) {
          OrbCommon::WriteLog(u"UI",
                              u"ITEM_DELETE DeleteTrashList nProgressId=%d, SuccessCnt=%d, FailCnt=%d, LastRetCode=%d",
                              progress, deleted, failed, error);
          host.CloseProgress(progress);
        } else {
          OrbCommon::WriteLog(u"UI", u"ITEM_DELETE Fail nProgressId=%d", progress);
          host.RecycleErrorHandle(1, progress, static_cast<int>(items.list.GetCount()), failed, error);
        }
      }
      // Runs after a failed delete too, since some items may be gone already. The interval of 5000
      // ms folds quick repeats into one delayed refresh.
      m_agent.RefreshRecycle(root, 5000);
      return;
    }
    if (name == u"DELETE_ALL") {
      log(u"DELETE_ALL");
      // The number only appears in the question. EmptyTrash works on the drive's whole trash,
      // whatever count the view sent.
      if (m_agent.ConfirmDeleteAll(root, value)) EmptyTrash(root);
      return;
    }
    if (name == u"GET_PROPERTY") {
      OwnedList items;
      items.list.Serialize(ar);
      return;
    }
    if (name == u"DELETE_BY_DROP") {
      log(u"DELETE_BY_DROP");
      OwnedList items;
      items.list.Serialize(ar);
      std::vector<CString> paths;
      // Elements of another class are skipped, and a list without a usable path does nothing.
      for (POSITION at = items.list.GetHeadPosition(); at;)
        if (auto* dropped = dynamic_cast<CDroppedItem*>(items.list.GetNext(at))) paths.push_back(dropped->m_strPath);
      if (!paths.empty()) MoveToTrash(root, paths);
      return;
    }
    if (name == u"DELETE_BY_PASTE") {
      log(u"DELETE_BY_PASTE");
      // The request carries no paths: they come from the clipboard of this process's session and
      // pass the same drive check as dropped ones.
      const std::vector<CString> paths = m_options.clipboardFiles();
      if (!paths.empty()) MoveToTrash(root, paths);
      return;
    }
    if (name == u"DRAG_CUT_ERROR") {
      host.ShowMessage(Text(1049, u"휴지통에서는 복사, 잘라내기 기능이 지원되지 않습니다.\n휴지통 복원을 이용해 주세요."),
                       -1, 1);
      return;
    }
    if (name == u"THUMBNAIL") {
      log(u"RECYCLE_THUMBNAIL");
      OwnedList items;
      items.list.Serialize(ar);
      // With no item or several the request gets no reply.
      if (items.list.GetCount() != 1) return;
      const std::vector<BYTE> message = m_agent.MakeThumbnailData(root, items.list);
      if (!message.empty()) m_options.reply(session, message, command);
      return;
    }
  } catch (const CArchiveException& e) {
    // Each branch that takes a list reads it before it acts, so a packet cut off in its list is
    // dropped before anything is deleted or restored.
    OrbLogger(u"Recycle").Warn("Dropped a malformed trash-view request: {}", e.what());
  }
}

void TrashViewCommands::MoveToTrash(const CString& rootPath, const std::vector<CString>& paths) {
  // Every path, not the first alone: a peer's list cannot reach beyond the drive.
  for (const CString& path : paths) {
    // All paths are checked before the first is touched, so one foreign path leaves the whole
    // selection where it is.
    if (!LiesBelowRoot(rootPath, path)) {
      OrbLogger(u"Recycle").Warn("Refused to move {} to the trash of {}", path.View(), rootPath.View());
      m_agent.Host().ShowMessage(Text(1031, u"같은 드라이브에서만 휴지통으로 이동할 수 있습니다."), -1, 0);
      return;
    }
  }
  std::u16string buffer;
  buffer.reserve(kPathBufferStart);
  // SHFileOperation takes a list in which each path ends with a null and one more null ends the
  // list: "W:\a", null, "W:\b", null, null.
  for (const CString& path : paths) {
    buffer += path.Str();
    buffer += u'\0';
  }
  buffer += u'\0';
  SHFILEOPSTRUCTW operation;
  operation.hwnd = nullptr;
  operation.wFunc = FO_DELETE;
  operation.pFrom = buffer.c_str();
  // Suppresses the shell's own confirmation question.
  operation.fFlags = FOF_NOCONFIRMATION;
  if (SHFileOperationW(&operation) != 0)
    m_agent.Host().ShowMessage(Text(1037, u"휴지통으로 이동에 실패했습니다."), -1, 0);
}

void TrashViewCommands::EmptyTrash(const CString& rootPath) {
  CDriveHold drive = m_agent.DriveOf(rootPath);
  CQuilletServerManager* manager = m_agent.QuilletManagerOf(drive);
  // Returns before the progress dialog is opened, so there is nothing to close.
  if (!manager) return;
  RecycleHost& host = m_agent.Host();
  const int progress = host.OpenProgress(Text(2402, u"타보 Quillet 탐색기"), Text(1938, u"처리 중입니다."),
                                         Text(1129, u"잠시만 기다려 주세요."));
  if (manager->EmptyTrash()) {
    OrbCommon::WriteLog(u"UI", u"CExplorerManager::EmptyTrash Success nProgressId=%d", progress);
    host.ShowChangeBalloon(Text(1117, u"휴지통 비우기가 완료되었습니다."));
  } else {
    OrbCommon::WriteLog(u"UI", u"CExplorerManager::EmptyTrash Fail nProgressId=%d", progress);
  }
  // The refresh follows success and failure alike. It asks the views on this thread, so the
  // progress dialog stays up until they have answered.
  m_agent.RefreshRecycle(rootPath, 5000);
  host.CloseProgress(progress);
}

// Used when a restore succeeded only in part. The manager reports a count and not which items came
// back, so the drive is refreshed from its root.
void TrashViewCommands::RefreshExplorerAndRecycle(const CString& rootPath) {
  constexpr char16_t kName[] = u"CExplorerManager::RefreshExplorerAndRecycle";
  OrbCommon::WriteLog(u"UI", u"%s RestoreTrashList OK", kName);
  if (CDriveHold drive = m_agent.DriveOf(rootPath)) {
    // The cache is dropped first, so that Explorer's next look does not get the old listing.
    drive->ResetCache(u"\\");
    drive->RefreshExplorer(u"\\");
  }
  OrbCommon::WriteLog(u"UI", u"%s RefreshRecycle before", kName);
  m_agent.RefreshRecycle(rootPath, 5000);
  OrbCommon::WriteLog(u"UI", u"%s RefreshRecycle after", kName);
}

void TrashViewCommands::RestoreTrash(const CString& rootPath, CObList& items, CString targetFolder) {
  OrbCommon::WriteLog(u"UI", u"CExplorerManager::RestoreTrash");
  CDriveHold drive = m_agent.DriveOf(rootPath);
  CQuilletServerManager* manager = m_agent.QuilletManagerOf(drive);
  if (!manager) return;
  // StartRestoreTo hands over "Docs", while drive paths start with a backslash, so it becomes
  // "\Docs". An empty target stays empty and keeps its meaning of the original folder.
  if (!targetFolder.IsEmpty() && targetFolder[0] != u'\\') targetFolder = u"\\" + targetFolder;
  RecycleHost& host = m_agent.Host();
  const int progress = host.OpenProgress(Text(2402, u"타보 Quillet 탐색기"), Text(1938, u"처리 중입니다."),
                                         Text(1129, u"잠시만 기다려 주세요."));
  INT32 restored = 0, failed = 0, error = 0;
  if (!manager->RestoreTrashList(items, restored, failed, error, targetFolder)) {
    // With nothing restored the drive is unchanged, and the refresh is left out.
    if (restored > 0) RefreshExplorerAndRecycle(rootPath);
    OrbCommon::WriteLog(u"UI",
                        u"CExplorerManager::RestoreTrash RestoreTrashList Fail, SuccessCnt=%d, FailCnt=%d, "
                        u"LastRetCode=%d",
                        restored, failed, error);
    host.RecycleErrorHandle(2, progress, static_cast<int>(items.GetCount()), failed, error);
    host.CloseProgress(progress);
    return;
  }
  m_agent.RefreshRecycle(rootPath, 5000);
  std::vector<CString> refreshFolders;
  for (POSITION at = items.GetHeadPosition(); at;)
    if (const auto* item = dynamic_cast<const CQuilletTrash*>(items.GetNext(at)))
      UpdateRestoredNode(rootPath, *item, targetFolder, refreshFolders);
  // std::unique removes only neighbouring duplicates, so the sort has to come first. Ten items
  // restored into one folder then refresh it once.
  std::sort(refreshFolders.begin(), refreshFolders.end());
  refreshFolders.erase(std::unique(refreshFolders.begin(), refreshFolders.end()), refreshFolders.end());
  // The drive cannot be empty here, as QuilletManagerOf returned a manager for it.
  for (const CString& folder : refreshFolders) drive->RefreshExplorer(folder);
  host.ShowChangeBalloon(Text(1113, u"복원이 완료되었습니다."));
  host.CloseProgress(progress);
}

void TrashViewCommands::UpdateRestoredNode(const CString& rootPath, const CQuilletTrash& item,
                                           const CString& targetFolder, std::vector<CString>& refreshFolders) {
  CDriveHold drive = m_agent.DriveOf(rootPath);
  CQuilletServerManager* manager = m_agent.QuilletManagerOf(drive);
  if (!manager) return;
  // The service's names become drive paths only when each element is a
  // plain name; the restore itself stands either way.
  CString parent = targetFolder;
  bool plain = IsPlainName(item.m_strName);
  // With a chosen target the original path plays no part, so only the item's own name has to be
  // plain.
  if (parent.IsEmpty()) {
    parent = LocalizedRootNames.MyDrivePath;
    std::vector<CString> elements = SplitElements(item.m_strOriginalPath);
    // The separators at both ends leave empty elements, which are dropped. An empty one in the
    // middle stays and fails the plain-name check. "\Docs\Sub\" thus adds "\Docs\Sub" to the
    // localized root.
    if (!elements.empty() && elements.front().IsEmpty()) elements.erase(elements.begin());
    if (!elements.empty() && elements.back().IsEmpty()) elements.pop_back();
    for (const CString& element : elements) {
      plain = plain && IsPlainName(element);
      parent += u"\\" + element;
    }
  }
  if (!plain) {
    OrbLogger(u"Recycle").Warn("Restored item {} of {} has no drive path; its node is left", item.m_strName.View(),
                               item.m_strOriginalPath.View());
    return;
  }
  const CString path = parent + u"\\" + item.m_strName;
  const int folder = item.m_nType == 2 ? 1 : 0;
  // The item's key is set for its new path before the manager is queried about that path.
  manager->SetIDToPath(path, folder, item.m_strResourceKey);
  CResourceObjectList records;
  manager->PROPFIND(path, records, 0, nullptr);
  // Exactly one record must describe the item. With none or several the nodes are left as they
  // are.
  if (records.GetCount() != 1) return;
  const CResourceObject* record = records[0];
  const bool locked = record->isPasswordLocked != 0;
  // A locked item is shown under its name plus the suffix: "a.txt" as "a.txt.orblock". The twin is
  // the other of the two names, which must not stay visible.
  const CString visiblePath = locked ? path + kLockedSuffix : path;
  const CString twinPath = locked ? path : path + kLockedSuffix;
  int visibleExisted = 0;
  CNode* visible = drive->GetOrCreateNode(visiblePath, nullptr, &visibleExisted);
  if (!visible) return;
  // The node may be left from before the deletion, so old data and children are cleared before the
  // new record is set.
  visible->ResetNodeData(drive.get());
  visible->ReleaseChildren();
  visible->SetServerFileInfo(record);
  OrbCommon::WriteLog(u"UI", u"%s RT_ADD ParentPath=%s", u"CExplorerManager::RestoreTrash", parent.GetString());
  CNode* parentNode = nullptr;
  if (drive->m_NodeMap.Lookup(parent, parentNode) && parentNode) {
    // A node that was there before is reported as modified, a new one as added.
    parentNode->AddRefreshInfo(visibleExisted ? RT_MODIFY : RT_ADD, visible);
    int twinExisted = 0;
    // The deletion notice needs a node to refer to, so the twin is fetched or created first and
    // taken off the drive afterwards.
    if (CNode* twin = drive->GetOrCreateNode(twinPath, nullptr, &twinExisted))
      parentNode->AddRefreshInfo(RT_DELETE, twin);
    drive->RemoveNode(twinPath, 0);
    refreshFolders.push_back(parent);
    return;
  }
  // Up to the nearest folder the drive has a node of.
  CString below = parent, found = parent;
  CNode* foundNode = nullptr;
  // Each pass moves one level up, with below as the child of found. For "\a\b\c" with a node only
  // for "\a", the first pass tries "\a\b" and the second stops at "\a" with below "\a\b".
  for (;;) {
    while (found.GetLength() > 1 && found.Right(1) == u"\\") found.Truncate(found.GetLength() - 1);
    below = found;
    const int cut = found.ReverseFind(u'\\');
    if (cut < 0) return;
    // A separator at position 0 means the parent is the root, which is written as a single
    // backslash and not as an empty string.
    found = cut == 0 ? CString(u"\\") : found.Left(cut);
    if (drive->m_NodeMap.Lookup(found, foundNode) && foundNode) break;
    // The root is the last candidate; without a node for it there is no folder to report the
    // change to.
    if (found == u"\\") return;
  }
  manager->SetIDToPath(below, 1, CString());
  CResourceObjectList folderRecords;
  manager->PROPFIND(below, folderRecords, 0, nullptr);
  if (folderRecords.GetCount() != 1) return;
  int belowExisted = 0;
  CNode* belowNode = drive->GetOrCreateNode(below, nullptr, &belowExisted);
  if (!belowNode) return;
  belowNode->ResetNodeData(drive.get());
  belowNode->SetServerFileInfo(folderRecords[0]);
  // Only the topmost folder without a known parent chain is reported, not the restored item
  // itself. Refreshing its parent makes that folder appear.
  foundNode->AddRefreshInfo(belowExisted ? RT_MODIFY : RT_ADD, belowNode);
  refreshFolders.push_back(found);
}
