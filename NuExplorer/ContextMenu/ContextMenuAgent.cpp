/*
 * Carries out the context-menu command that the hub last received. Dispatch copies the hub's
 * result under the hub's lock and starts a detached thread; there RunCommand checks access,
 * submits the usage events and picks the handler by command number. The handlers that work on
 * items first get the drive and its server manager from CompanyDrive, then reach the program
 * through m_host. The agent's own shared state is the count of running threads, kept under
 * m_threadsLock, on which the destructor and WaitIdle wait.
 */
#include "NuExplorer/ContextMenu/ContextMenuAgent.h"

#include <memory>
#include <thread>

#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ContextMenuMessages.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/LockObject.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ResourceString.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbLog/OrbLog.h"
#include "Platform/MFC/ObList.h"

namespace {

// The one server error for which DoSendTo shows a message of its own.
constexpr std::uint32_t kSharerOutOfQuota = 1003;
// Ten items are still accepted: the test in DoSendTo is "more than", so the eleventh is the first
// to be refused.
constexpr std::size_t kMailItemsMax = 10;

CString Text(std::uint32_t id, const char16_t* fallback) { return OrbCommon::GetResourceStringOr(id, CString(fallback)); }

// Puts the count in place of the "$A$" mark: "Lock $A$ items" with 3 becomes "Lock 3 items". A
// text without the mark comes back unchanged.
CString CountIn(CString text, INT64 count) {
  CString number;
  number.Format(u"%lld", static_cast<long long>(count));
  text.Replace(u"$A$", number);
  return text;
}

// "W:\Docs" gives "W:". A text shorter than two characters is returned as it is, so an empty
// folder stays empty.
CString DriveLetterOf(const CString& folder) { return folder.GetLength() >= 2 ? folder.Left(2) : folder; }

// "\Docs\" becomes "\Docs". Repeated backslashes go too, and a lone "\" ends as the empty string.
CString StripTrailing(CString path) {
  while (!path.IsEmpty() && path.Right(1) == u"\\") path.Truncate(path.GetLength() - 1);
  return path;
}

// The usage event's action for a command, or null when it has none, as for 21, 26 and 40. Folder
// and file commands can share one: 27 and 29 both give "sharelink".
const char* EventOf(INT32 command) {
  switch (command) {
    case 22: return "mngmsgfolder";
    case 23: return "mngfolder";
    case 24: return "setpermission";
    case 25: return "invite";
    case 27: return "sharelink";
    case 28: return "linksetting";
    case 29: return "sharelink";
    case 30: return "linksetting";
    case 31: return "linkhistory";
    case 32:
    case 33: return "filerequest";
    case 34: return "editdoc";
    case 36: return "sendemail";
    case 38: return "lock";
    case 39: return "unlock";
    default: return nullptr;
  }
}

}  // namespace

// Without a host the program's own one is used. Only a reference is kept, so a host passed in must
// outlive the agent.
CContextMenuAgent::CContextMenuAgent(CExplorerManager& hub, ContextMenuHost* host)
    : m_hub(hub), m_host(host ? *host : ProgramContextMenuHost()) {}

CContextMenuAgent::~CContextMenuAgent() {
  // Each command ends within the waits of its own calls.
  std::unique_lock<std::mutex> guard(m_threadsLock);
  // The command threads are detached and cannot be joined, and they use this object's members up
  // to their last step. The count reaching zero is what tells that none of them needs the object
  // any more.
  m_threadsIdle.wait(guard, [&] { return m_nThreads == 0; });
}

// Returns false if a command still runs when the time is up, and true at once if none does.
bool CContextMenuAgent::WaitIdle(DWORD timeoutMs) {
  std::unique_lock<std::mutex> guard(m_threadsLock);
  return m_threadsIdle.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_nThreads == 0; });
}

void CContextMenuAgent::Dispatch() {
  OrbCommon::CScopeTimer timer(u"UI", u"CContextMenuAgent::Dispatch");
  // The command works on its own copy: a newer invocation cannot change it.
  auto invocation = std::make_shared<Invocation>();
  {
    // Held for the copying only. The thread started below works without this lock, so a slow
    // command does not keep the hub from storing the next invocation.
    OrbCommon::CLockGuard guard(&m_hub.m_ContextMenuLock);
    const CContextMenuResult& result = m_hub.m_ContextMenuResult;
    invocation->command = result.m_nCommandId;
    invocation->folder = result.m_strFolder;
    // GetNext returns the current entry and moves the position on; the position is null after the
    // last one, which ends the loop.
    for (POSITION at = result.m_ItemList.GetHeadPosition(); at;) {
      const auto* node = dynamic_cast<const CContextMenuNode*>(result.m_ItemList.GetNext(at));
      // An entry that is not a CContextMenuNode is left out of the copy, so the selection can be
      // shorter than the hub's list.
      if (!node) continue;
      Item item;
      item.fullPath = node->m_strPath;
      // The order matters: the parent is cut from the path inside the drive, so that path must be
      // filled in first.
      item.inDrive = OrbCommon::ToDriveRelativePath(item.fullPath, u"\\");
      item.parent = OrbCommon::GetParentPath(item.inDrive, u"\\");
      invocation->items.push_back(std::move(item));
    }
  }
  OrbCommon::WriteLog(u"UI", u"%s User clicked menu item: %d", u"CContextMenuAgent::Dispatch", invocation->command);
  {
    std::lock_guard<std::mutex> guard(m_threadsLock);
    // Counted before the thread exists. If the thread counted itself, a WaitIdle right after
    // Dispatch could find zero and return before the command had begun.
    ++m_nThreads;
  }
  // The lambda shares ownership of the invocation, so the copy lives on after Dispatch has
  // returned.
  std::thread([this, invocation] {
    RunCommand(*invocation);
    std::lock_guard<std::mutex> guard(m_threadsLock);
    // Notified with the lock still held: a waiting destructor cannot go on, and destroy the
    // condition variable, before this call is done.
    if (--m_nThreads == 0) m_threadsIdle.notify_all();
  }).detach();
}

void CContextMenuAgent::RunCommand(const Invocation& invocation) {
  // Without access the command ends with no event, page or message; this holds for the unmount as
  // well.
  if (!m_host.CanAccessService()) return;
  const INT32 command = invocation.command;
  // The event goes out before the handler runs, so a command that then finds no drive or no item
  // is still counted.
  if (const char* event = EventOf(command)) m_host.SubmitEvent("result", "rclick", event);
  // Command 27 submits two events: "sharelink" from EventOf, then this one.
  if (command == 27) m_host.SubmitEvent("result", "rclick", "linksetting");
  switch (command) {
    case 21: return DoUnmount();
    case 22:
    case 23:
    case 24: return OpenItemPage(invocation, u"CContextMenuAgent::DoOpenFolderSetting", "permission", false, false);
    case 25:
    case 26:
      // The first flag asks for the item's node to exist, the second strips trailing backslashes.
      // The folder commands 25 to 28 set both; the other pages opened through OpenItemPage set
      // neither.
      return OpenItemPage(invocation, u"CContextMenuAgent::DoInviteSharingMember", "memberShare", true, true);
    case 27:
    case 28: return OpenItemPage(invocation, u"CContextMenuAgent::DoFolderMaintainUrl", "linkShare", true, true);
    case 29:
    case 30: return OpenItemPage(invocation, u"CContextMenuAgent::DoFileMaintainUrl", "linkShare", false, false);
    case 31: return OpenItemPage(invocation, u"CContextMenuAgent::DoViewLinkHistory", "linkHistory", false, false);
    case 32:
    case 33: return OpenItemPage(invocation, u"CContextMenuAgent::DoFileRequestUrl", "fileRequest", false, false);
    case 34: return DoOpenWithDocumentViewer(invocation);
    case 36: return DoSendTo(invocation, u"MAIL");
    case 38: return DoChangeFilesLock(invocation, true);
    case 39: return DoChangeFilesLock(invocation, false);
    case 40: return DoOpenFileLockInformation(invocation);
    default: break;
  }
  // Reached by a number the switch does not name, such as 35 or 37. The message lists the number
  // and then one full path per line.
  CString text;
  text.Format(u"Menu item: %d is not handled\r\n", command);
  for (const Item& item : invocation.items) text += item.fullPath + u"\r\n";
  m_host.ShowCommonDlg(text, 306);
}

// Gives the drive and its server manager together or neither, so callers need to test only the
// drive. The server pointer is read from the drive, which is why callers keep the returned hold in
// a local while they use it.
CDriveHold CContextMenuAgent::CompanyDrive(const Invocation& invocation, KelmoDriveServerManager** server) {
  *server = nullptr;
  CDriveHold drive = m_host.CurrentDrive(DriveLetterOf(invocation.folder));
  // A current drive of another kind counts as no drive here.
  if (!drive || drive->m_dwDriveKind != kDriveKindKelmo) return CDriveHold();
  *server = dynamic_cast<KelmoDriveServerManager*>(drive->m_pServerManager);
  if (!*server) return CDriveHold();
  return drive;
}

void CContextMenuAgent::NotFoundMessage(std::uint32_t id, const char16_t* fallback) {
  m_host.ShowError(Text(id, fallback));
}

// Opens a page for the first selected item; further items are ignored. The caller's method name is
// passed in only for the log.
void CContextMenuAgent::OpenItemPage(const Invocation& invocation, const char16_t* method, const char* page,
                                     bool itemCheck, bool stripTrailing) {
  KelmoDriveServerManager* server = nullptr;
  CDriveHold drive = CompanyDrive(invocation, &server);
  if (!drive || invocation.items.empty()) return;
  const Item& item = invocation.items.front();
  OrbCommon::WriteLog(u"UI", u"%s start", method);
  OrbCommon::WriteLog(u"UI", u"%s Path=%s, ClientPath=%s, ParentPath=%s", method, item.fullPath.GetString(),
                      item.inDrive.GetString(), item.parent.GetString());
  // The stripped path serves both the node lookup and the page: "\Docs\" is looked up and opened
  // as "\Docs".
  const CString path = stripTrailing ? StripTrailing(item.inDrive) : item.inDrive;
  if (itemCheck) {
    CNode* node = nullptr;
    // An entry with a null node counts as missing, just like a path that is not in the map.
    if (!drive->m_NodeMap.Lookup(path, node) || !node) return NotFoundMessage(1043, u"존재하지 않는 파일입니다.");
  }
  m_host.OpenPage(*server, page, path);
}

void CContextMenuAgent::DoOpenWithDocumentViewer(const Invocation& invocation) {
  KelmoDriveServerManager* server = nullptr;
  CDriveHold drive = CompanyDrive(invocation, &server);
  if (!drive || invocation.items.empty()) return;
  const Item& item = invocation.items.front();
  OrbCommon::WriteLog(u"UI", u"Open with document IsProgressFile before");
  // Tested before the node lookup, so a file still being uploaded gets the upload message whether
  // or not it has a node yet.
  if (m_host.IsProgressFile(DriveLetterOf(invocation.folder), item.inDrive))
    return NotFoundMessage(1128, u"파일 올리기 중에는 실행이 불가합니다.");
  OrbCommon::WriteLog(u"UI", u"Open with document IsProgressFile after");
  CNode* node = nullptr;
  if (!drive->m_NodeMap.Lookup(item.inDrive, node) || !node) return NotFoundMessage(1043, u"존재하지 않는 파일입니다.");
  OrbCommon::WriteLog(u"UI", u"Open with document m_NodeMap after");
  m_host.OpenPage(*server, "viewer", item.inDrive);
}

void CContextMenuAgent::DoSendTo(const Invocation& invocation, const CString& type) {
  OrbCommon::WriteLog(u"UI", u"%s start", u"CContextMenuAgent::DoSendTo");
  std::vector<CString> paths;
  for (const Item& item : invocation.items) paths.push_back(item.inDrive);
  KelmoDriveServerManager* server = nullptr;
  CDriveHold drive = CompanyDrive(invocation, &server);
  if (!drive) return;
  // The limit applies to mail only. Beyond it nothing is sent for any item: the user gets a dialog
  // without an OK action and the command ends.
  if (type == u"MAIL" && paths.size() > kMailItemsMax) {
    m_host.PostMessageDialog(m_host.LocalString("IDS_APP_NAME"), m_host.LocalString("alert_email_failed_max"), 2,
                             nullptr);
    return;
  }
  // The last error is read only after a failed call, directly behind it. A failure with another
  // error shows no message from here.
  if (!m_host.OpenMailPage(*server, paths) && GetServerLastError() == kSharerOutOfQuota)
    NotFoundMessage(2608,
                    u"공유자의 용량 초과로 접근할 수 없습니다.\r\n공유자가 사용 가능 용량을 추가하면 공유 받은 폴더를 "
                    u"정상적으로 사용할 수 있습니다.");
}

// Needs neither a drive nor a selection, so it works even when CompanyDrive would find nothing.
void CContextMenuAgent::DoUnmount() {
  OrbCommon::WriteLog(u"UI", u"%s start", u"CContextMenuAgent::DoUnmount");
  m_host.CloseAllDialogs();
  m_host.LogoutActiveAccount();
}

void CContextMenuAgent::DoChangeFilesLock(const Invocation& invocation, bool lock) {
  // Unlocking starts at once on this thread; only locking asks the user first.
  if (!lock) return UnLockFiles(invocation);
  KelmoDriveServerManager* server = nullptr;
  // The drive is looked up just to avoid asking when there is none. It is not kept for the answer,
  // which may come much later: ChangeLocks looks it up again.
  if (!CompanyDrive(invocation, &server)) {
    OrbLogger(u"ContextMenu").Error("Active drive is null");
    return;
  }
  // The title counts the whole selection, including items already locked. With three selected and
  // one of them locked, it says 3 and the closing message says 2.
  const CString title = CountIn(m_host.LocalString("alert_lock_confirm_title"),
                                static_cast<INT64>(invocation.items.size()));
  // The OK answer comes later, on the main window's thread: it queues the
  // locking of this selection's copy.
  auto copy = std::make_shared<Invocation>(invocation);
  m_host.PostMessageDialog(title, u"alert_lock_confirm", 3, [this, copy] {
    m_host.QueueWork([this, copy] { LockFilesAndReport(*copy); });
  });
}

// Runs as queued work after the OK answer. The closing message is shown even if the count is 0.
void CContextMenuAgent::LockFilesAndReport(const Invocation& invocation) {
  INT64 locked = 0;
  LockFiles(invocation, locked);
  m_host.PostMessageDialog(CountIn(m_host.LocalString("alert_lock_done"), locked), CString(), 2, nullptr);
}

void CContextMenuAgent::LockFiles(const Invocation& invocation, INT64& locked) { ChangeLocks(invocation, true, locked); }

// The count is needed only for the call; unlocking shows the user no result.
void CContextMenuAgent::UnLockFiles(const Invocation& invocation) {
  INT64 unlocked = 0;
  ChangeLocks(invocation, false, unlocked);
}

// Adds to the counter rather than setting it, so callers start it at 0. An item without a node or
// without node data is logged and passed over, and the rest are still handled.
void CContextMenuAgent::ChangeLocks(const Invocation& invocation, bool lock, INT64& changed) {
  KelmoDriveServerManager* server = nullptr;
  CDriveHold drive = CompanyDrive(invocation, &server);
  if (!drive) {
    OrbLogger(u"ContextMenu").Error("Active drive is null");
    return;
  }
  const char* verb = lock ? "lock" : "unlock";
  // The selection is this command's own copy: no lock is held across the calls.
  for (const Item& item : invocation.items) {
    CNode* node = nullptr;
    if (!drive->m_NodeMap.Lookup(item.inDrive, node) || !node) {
      OrbLogger(u"ContextMenu").Error("Not found item {} when trying to {} it", item.inDrive.View(), verb);
      continue;
    }
    auto* data = dynamic_cast<CKelmoDriveNodeData*>(node->m_pNodeData);
    if (!data) {
      OrbLogger(u"ContextMenu").Error("Not found node data of item {} when trying to {} it", item.inDrive.View(), verb);
      continue;
    }
    // Items already in the wanted state are skipped.
    if ((data->m_bLocked != 0) != lock && DoChangeFileLock(invocation, &item, lock)) ++changed;
  }
}

// Returns 1 when the item was changed and 0 otherwise. It finds the drive and node again by path
// instead of relying on what its caller found.
int CContextMenuAgent::DoChangeFileLock(const Invocation& invocation, const Item* item, bool lock) {
  OrbCommon::CScopeTimer timer(u"UI", u"CContextMenuAgent::DoChangeFileLock");
  if (!item) {
    OrbLogger(u"ContextMenu").Warn("Selected items are empty");
    return 0;
  }
  OrbCommon::WriteLog(u"UI", u"Path=%s, ClientPath=%s, ParentPath=%s", item->fullPath.GetString(),
                      item->inDrive.GetString(), item->parent.GetString());
  KelmoDriveServerManager* server = nullptr;
  CDriveHold drive = CompanyDrive(invocation, &server);
  if (!drive) {
    OrbLogger(u"ContextMenu").Error("Drive is not working");
    return 0;
  }
  CNode* node = nullptr;
  if (!drive->m_NodeMap.Lookup(item->inDrive, node) || !node) {
    OrbLogger(u"ContextMenu").Error("Not found file {} in node map", item->inDrive.View());
    return 0;
  }
  // The server is asked before the node is touched. If it refuses, the flag keeps its old value
  // and a later command will try the item again.
  if (!m_host.ChangeLockFile(*server, item->inDrive, lock)) {
    OrbLogger(u"ContextMenu").Error("Lock file API has failed for file {}", item->inDrive.View());
    return 0;
  }
  auto* data = dynamic_cast<CKelmoDriveNodeData*>(node->m_pNodeData);
  if (!data) {
    OrbLogger(u"ContextMenu").Error("Node has empty data");
    return 0;
  }
  data->m_bLocked = lock ? 1 : 0;
  // The containing folder is refreshed, not the item: for "\a\b.txt" that is "\a".
  drive->RefreshExplorer(item->parent);
  return 1;
}

// Collects the locked items of the selection and opens their information in one call. The call is
// made even when none is locked, with an empty list.
void CContextMenuAgent::DoOpenFileLockInformation(const Invocation& invocation) {
  KelmoDriveServerManager* server = nullptr;
  CDriveHold drive = CompanyDrive(invocation, &server);
  if (!drive) return;
  std::vector<CString> locked;
  for (const Item& item : invocation.items) {
    CNode* node = nullptr;
    if (!drive->m_NodeMap.Lookup(item.inDrive, node) || !node) {
      OrbLogger(u"ContextMenu").Error("Not found item {} when trying to open file lock inforamtion", item.inDrive.View());
      continue;
    }
    auto* data = dynamic_cast<CKelmoDriveNodeData*>(node->m_pNodeData);
    if (!data) {
      OrbLogger(u"ContextMenu")
          .Error("Not found node data of item {} when trying to open file lock inforamtion", item.inDrive.View());
      continue;
    }
    if (data->m_bLocked) locked.push_back(item.inDrive);
  }
  if (!m_host.OpenFileLockInformation(*server, locked))
    OrbLogger(u"ContextMenu").Error("Open file lock information has failed");
}
