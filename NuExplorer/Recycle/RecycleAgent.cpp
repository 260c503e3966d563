/*
 * Keeps the trash views current over pipes and answers questions about a drive's trash. A refresh
 * first asks the view slots in turn, on the calling thread, how many items they show; the first
 * positive answer starts a worker that reads the list once and offers the same bytes to each slot.
 * A refresh that comes too soon starts one delayed worker instead, which calls the refresh again.
 * The throttle lives in two atomics, while a locked thread count lets the destructor wait for the
 * last worker before it closes the stop event.
 */
#include "NuExplorer/Recycle/RecycleAgent.h"

#include <cstdlib>
#include <string>
#include <thread>

#include "NuExplorer/Accounts/AccountDrives.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/Recycle/ArchiveMessage.h"
#include "NuExplorer/Recycle/RecycleHost.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellMessageEnvelope.h"
#include "NuExplorer/ExplorerManager/ShellMessages/TrashMessages.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ResourceString.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbLog/OrbLog.h"
#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"
#include "Platform/MFC/ObList.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Tick.h"
#include "pipe/PipeClient.h"

namespace {

constexpr DWORD kViewCountWaitMs = 10000;
// A busy view's pipe is not waited for.
constexpr UINT32 kConnectWaitMs = 1;
constexpr DWORD kDelayedShotSlackMs = 100;

CString Text(std::uint32_t id, const char16_t* fallback) { return OrbCommon::GetResourceStringOr(id, CString(fallback)); }

CString SlotPipe(int slot) { return CString(kRecyclePipePrefix) + CString(std::to_string(slot).c_str()); }

// Compares the first characters only, so "W:" matches "w:\docs". An empty string matches nothing,
// not even another empty one.
bool SameDriveLetter(const CString& a, const CString& b) {
  if (a.IsEmpty() || b.IsEmpty()) return false;
  CString x = a.Left(1), y = b.Left(1);
  return x.CompareNoCase(y) == 0;
}

// The list holds plain pointers and does not delete them itself, so each element is taken out and
// deleted here.
void FreeItems(CObList& list) {
  while (!list.IsEmpty()) delete list.RemoveHead();
}

}  // namespace

// The stop event is manual-reset: once set it stays set, so it also ends a wait that begins after
// the destructor has signalled.
CRecycleAgent::CRecycleAgent(RecycleAgentOptions options)
    : m_options(std::move(options)),
      m_host(m_options.host ? m_options.host : &MainWindowRecycleHost()),
      m_hStop(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CRecycleAgent::~CRecycleAgent() {
  {
    // Set under the same lock that Run takes, so a thread is either counted before this point or
    // refused after it.
    std::lock_guard<std::mutex> guard(m_threadsLock);
    m_bStopping = true;
  }
  SetEvent(m_hStop);
  // Each thread ends within its own bounded waits.
  std::unique_lock<std::mutex> guard(m_threadsLock);
  // Workers use the members and the stop event, so neither may go away until the count is back to
  // zero.
  m_threadsIdle.wait(guard, [&] { return m_nThreads == 0; });
  guard.unlock();
  CloseHandle(m_hStop);
}

CRecycleAgent& CRecycleAgent::GetInstance() {
  // Lives for the rest of the process: its threads may outlast the exit.
  static CRecycleAgent* agent = new CRecycleAgent;
  return *agent;
}

// The thread is counted before it starts, so the destructor cannot see zero while one is on its
// way. The work must not throw, because an exception that leaves a std::thread ends the process.
bool CRecycleAgent::Run(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> guard(m_threadsLock);
    if (m_bStopping) return false;
    ++m_nThreads;
  }
  std::thread([this, work = std::move(work)] {
    work();
    std::lock_guard<std::mutex> guard(m_threadsLock);
    // Notifying under the lock keeps the destructor from destroying the condition variable while
    // notify_all is still using it.
    if (--m_nThreads == 0) m_threadsIdle.notify_all();
  }).detach();
  return true;
}

// A waiting delayed refresh counts as a running thread, so a timeout shorter than its delay
// returns false.
bool CRecycleAgent::WaitIdle(DWORD timeoutMs) {
  std::unique_lock<std::mutex> guard(m_threadsLock);
  return m_threadsIdle.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_nThreads == 0; });
}

const MainPipePeers& CRecycleAgent::Peers() {
  return m_options.peers ? *m_options.peers : CExplorerManager::GetInstance().Peers();
}

CDriveHold CRecycleAgent::DriveOf(const CString& rootPath) {
  // A lookup given in the options replaces the letter comparison below completely.
  if (m_options.driveOf) return m_options.driveOf(rootPath);
  CDriveHold drive = GetCurrentAccountDrive();
  if (!drive) return drive;
  // The mounting point stands in for a drive that has no letter.
  const CString letter = drive->m_strDriveLetter.IsEmpty() ? drive->m_strMountingPoint : drive->m_strDriveLetter;
  return SameDriveLetter(letter, rootPath) ? std::move(drive) : CDriveHold();
}

// Null for an empty hold, another kind of drive, an unmounted one or a manager of another class.
// The pointer is the drive's own, so callers keep their CDriveHold in scope while they use it.
CQuilletServerManager* CRecycleAgent::QuilletManagerOf(const CDriveHold& drive) {
  if (!drive || drive->m_dwDriveKind != kDriveKindQuillet || !drive->m_bMounted.load()) return nullptr;
  return dynamic_cast<CQuilletServerManager*>(drive->m_pServerManager);
}

INT32 CRecycleAgent::GetCloudType(const CString& rootPath) {
  CDriveHold drive = DriveOf(rootPath);
  if (!drive) return CT_NONE;
  switch (drive->m_dwDriveKind) {
    case kDriveKindQuillet: return CT_QUILLET;
    case kDriveKindOneDrive: return CT_ONEDRIVE;
    case kDriveKindGoogleDrive: return CT_GOOGLEDRIVE;
    case kDriveKindDropbox: return CT_DROPBOX;
    default: return CT_NONE;
  }
}

// Writes magic, root path, cloud type and command in that order, then the payload. A null payload
// leaves just this header, as in the view count query.
std::vector<BYTE> CRecycleAgent::Envelope(const CString& rootPath, const char16_t* command,
                                          const std::function<void(CArchive&)>& payload) {
  const INT32 cloudType = GetCloudType(rootPath);
  return ArchiveMessage([&](CArchive& ar) {
    ar << ShellMessage::kTrashViewMagic << rootPath << cloudType << CString(command);
    if (payload) payload(ar);
  });
}

void CRecycleAgent::RefreshRecycle(CString rootPath, int intervalMs) {
  OrbCommon::WriteLog(u"Recycle", u"RefreshRecycle > m_DelayedShotTriggered=%d", m_DelayedShotTriggered.load());
  const bool timed = OrbCommon::g_enabledLogTags.count(u"Performance") != 0;
  std::unique_ptr<OrbCommon::CScopeTimer> timer;
  if (timed) timer = std::make_unique<OrbCommon::CScopeTimer>(u"Performance", u"RefreshRecycle");
  const INT32 now = static_cast<INT32>(GetTickCount());
  const INT32 last = m_lastRefreshTick.load();
  // An interval of zero or less skips the throttle, and so does a stored tick of 0, the value
  // before the first refresh.
  if (intervalMs > 0 && last > 0) {
    // The unsigned subtraction stays right across the sign change: 0x80000010 minus 0x7FFFFFF0
    // gives 32.
    const INT32 elapsed = static_cast<INT32>(static_cast<UINT32>(now) - static_cast<UINT32>(last));
    // A negative span (the last refresh lies more than 24 days back) has passed.
    if (elapsed >= 0 && elapsed < intervalMs) {
      OrbCommon::WriteLog(u"Recycle", u"RefreshRecycle Congestion Control (%d < %d)", elapsed, intervalMs);
      INT32 idle = 0;
      // Only the caller that turns 0 into 1 starts a delayed refresh; the others find 1 and
      // return.
      if (m_DelayedShotTriggered.compare_exchange_strong(idle, 1)) {
        // With an interval of 5000 and 1200 elapsed the wait is 3800 + 100 = 3900 ms, so the
        // repeated call falls just past the interval.
        const DWORD delay = static_cast<DWORD>(intervalMs - elapsed) + kDelayedShotSlackMs;
        // Run refuses once the agent is stopping. No thread will then clear the flag, so it is
        // reset here.
        if (!Run([this, rootPath, intervalMs, delay] { RefreshRecycleCongestionControlProc(rootPath, intervalMs, delay); }))
          m_DelayedShotTriggered.store(0);
      }
      return;
    }
  }
  // Flag and tick are set before the views are asked, so a call that arrives during the slow pipe
  // work is measured against this refresh. A delayed refresh also clears its own flag here.
  m_DelayedShotTriggered.store(0);
  m_lastRefreshTick.store(now);
  std::unique_ptr<OrbCommon::CScopeTimer> checkTimer;
  if (timed) checkTimer = std::make_unique<OrbCommon::CScopeTimer>(u"Performance", u"TrashView Check");
  for (int slot = 0; slot < kRecycleViewSlots; ++slot) {
    // One view with items is enough, as the worker sends to each slot anyway. With no such view
    // the list is never read from the service.
    if (AskViewCount(slot, rootPath) > 0) {
      Run([this, rootPath] { SendTrashListProc(rootPath); });
      return;
    }
  }
}

int CRecycleAgent::AskViewCount(int slot, const CString& rootPath) {
  const std::vector<BYTE> query = Envelope(rootPath, kRecycleViewCount, nullptr);
  OrbPipe::PipeClient client;
  if (client.Connect(SlotPipe(slot).Str(), kMainPipeName, kConnectWaitMs, nullptr) != 0) return 0;
  // The peer is checked before the query goes out, so the root path is not sent to a process that
  // fails the check.
  if (!Peers().IsShellExtensionServer(client.m_channel)) {
    OrbLogger(u"Recycle").Warn("Trash view not asked: {} is not served by a shell extension host", SlotPipe(slot).View());
    client.Close();
    return 0;
  }
  BYTE* reply = nullptr;
  UINT32 length = 0;
  const UINT32 result =
      client.Transact(query.data(), static_cast<UINT32>(query.size()), &reply, &length, kViewCountWaitMs);
  client.Close();
  if (result != 0) return 0;
  int count = 0;
  try {
    // The file reads directly from the reply buffer, so it and the archive must be gone before
    // that buffer is deleted. The try block's scope ensures this.
    CMemFile file(reply, length);
    CArchive ar(&file, CArchive::load, 4096);
    INT32 magic = 0;
    ar >> magic;
    if (magic > ShellMessage::kMinimumMagic) {
      CString path, command;
      INT32 items = 0;
      // The reply has no cloud type between path and command, unlike the messages Envelope builds.
      ar >> path >> command >> items;
      count = items;
    }
  } catch (const CArchiveException&) {
    // A reply that ends too early throws while it is read and counts as a view without items.
    count = 0;
  }
  ::operator delete(reply);
  return count;
}

void CRecycleAgent::SendToView(int slot, const std::vector<BYTE>& message) {
  OrbCommon::WriteLog(u"Recycle", u"RefreshRecycle > SendData m_DataSize=%d", static_cast<int>(message.size()));
  OrbPipe::PipeClient client;
  // The connection of the count query is closed by now, so each send opens its own. A slot that
  // does not connect is passed over.
  if (client.Connect(SlotPipe(slot).Str(), kMainPipeName, kConnectWaitMs, nullptr) == 0) {
    if (Peers().IsShellExtensionServer(client.m_channel))
      client.m_channel.Send(message.data(), static_cast<UINT32>(message.size()), OrbPipe::kFrameKindData, 0);
    else
      OrbLogger(u"Recycle").Warn("Trash list not sent: {} is not served by a shell extension host",
                                 SlotPipe(slot).View());
  }
  client.Close();
  OrbCommon::WriteLog(u"Recycle", u"RefreshRecycle > SendData Finish!");
}

void CRecycleAgent::RefreshRecycleCongestionControlProc(CString rootPath, int intervalMs, DWORD delayMs) {
  // The stop ends the wait early, and then nothing is refreshed.
  if (WaitForSingleObject(m_hStop, delayMs) == WAIT_OBJECT_0) {
    m_DelayedShotTriggered.store(0);
    return;
  }
  OrbCommon::WriteLog(u"Recycle", u"%s: %d", u"CRecycleAgent::RefreshRecycleCongestionControlProc", intervalMs);
  // Goes through the normal entry again, so the throttle is checked once more and the views are
  // asked afresh.
  RefreshRecycle(rootPath, intervalMs);
}

void CRecycleAgent::SendTrashListProc(CString rootPath) {
  const std::vector<BYTE> message = MakeTrashListData(rootPath, 0);
  // Empty means the list could not be read or written. A trash without items still gives a
  // message, with the header and an empty list.
  if (message.empty()) {
    m_host->ShowMessage(Text(1051, u"휴지통 갱신중 오류가 발생했습니다.\r\n잠시 후 다시 시도해 주세요."), 1, 1);
    return;
  }
  for (int slot = 0; slot < kRecycleViewSlots; ++slot) SendToView(slot, message);
}

std::vector<BYTE> CRecycleAgent::MakeTrashListData(const CString& rootPath, UINT32 start) {
  CTrashInfo info;
  // The result is ignored: without trash info the list is still sent, with the info object as it
  // stands. Only a failed list read gives up.
  GetTrashInfo(rootPath, info);
  CObList list;
  INT32 total = 0;
  if (!GetTrashList(rootPath, list, start, total)) {
    FreeItems(list);
    return {};
  }
  std::vector<BYTE> message;
  try {
    // The view has to read the payload in this order: total, info, list.
    message = Envelope(rootPath, kRecycleViewRefresh, [&](CArchive& ar) {
      ar << total;
      info.Serialize(ar);
      list.Serialize(ar);
    });
  } catch (const CArchiveException& e) {
    // The assignment did not take place, so the message is still empty and callers see a failure.
    OrbLogger(u"Recycle").Error("The trash list could not be written: {}", e.what());
  }
  OrbCommon::WriteLog(u"Recycle", u"%s TrashList.GetCount()=%d", u"CRecycleAgent::MakeTrashListData",
                      static_cast<int>(list.GetCount()));
  FreeItems(list);
  return message;
}

// Returns the manager's own result for a mounted Quillet drive, 1 with zeroed values for Google
// Drive and 0 for anything else.
int CRecycleAgent::GetTrashInfo(const CString& rootPath, CTrashInfo& info) {
  CDriveHold drive = DriveOf(rootPath);
  if (CQuilletServerManager* manager = QuilletManagerOf(drive))
    return manager->GetTrashInfo(info.m_llTrashSize, info.m_nRetentionCycle);
  if (drive && drive->m_dwDriveKind == kDriveKindGoogleDrive) {
    info.m_llTrashSize = 0;
    info.m_nRetentionCycle = 0;
    return 1;
  }
  return 0;
}

int CRecycleAgent::GetTrashList(const CString& rootPath, CObList& list, UINT32 start, INT32& totalCount) {
  CDriveHold drive = DriveOf(rootPath);
  int result = 0;
  // start is this method's own copy, so whatever the manager writes through the pointer does not
  // reach the caller.
  if (CQuilletServerManager* manager = QuilletManagerOf(drive)) result = manager->GetTrashList(list, &start, totalCount);
  OrbCommon::WriteLog(u"Recycle", u"GetTrashList(%s) TrashList.GetCount()=%d, Ret:%d", rootPath.GetString(),
                      static_cast<int>(list.GetCount()), result);
  return result;
}

std::vector<BYTE> CRecycleAgent::MakeThumbnailData(const CString& rootPath, CObList& items) {
  CDriveHold drive = DriveOf(rootPath);
  CQuilletServerManager* manager = QuilletManagerOf(drive);
  if (!manager) return {};
  CTrashThumbnail thumbnail;
  const auto* item = items.IsEmpty() ? nullptr : dynamic_cast<const CQuilletTrash*>(items.GetHead());
  // A missing item, one of another class or a failed fetch still yields a message, so the view
  // gets an answer with an empty image.
  if (!item || !manager->GetTrashThumbnail(*item, thumbnail)) thumbnail.m_Image.clear();
  return Envelope(rootPath, kRecycleThumbnail, [&](CArchive& ar) { thumbnail.Serialize(ar); });
}

void InstallRecycleRefresh() {
  // Installing the hook does not create the agent; the first call through it does.
  g_quilletRecycleRefresh = [](const CString& driveLetter, DWORD minimumIntervalMs) {
    CString root = driveLetter;
    if (!root.IsEmpty() && root.Right(1) != u"\\") root += u"\\";
    CRecycleAgent::GetInstance().RefreshRecycle(root, static_cast<int>(minimumIntervalMs));
  };
}
