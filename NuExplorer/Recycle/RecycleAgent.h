// The main program's side of the trash views of consumer-storage drives:
// they serve the pipes "Recycle_0".."Recycle_7", into which it pushes the
// trash list and thumbnails. Refreshes are throttled; the confirmation and
// folder prompts of the trash commands are here too.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "NuExplorer/Accounts/Account.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CExplorerManager;
class CObList;
class CQuilletServerManager;
class CTrashInfo;
class MainPipePeers;
class RecycleHost;

inline constexpr char16_t kRecycleViewCount[] = u"GET_VIEWCOUNT";
inline constexpr char16_t kRecycleViewRefresh[] = u"VIEW_REFRESH";
inline constexpr char16_t kRecycleThumbnail[] = u"THUMBNAIL";
// The pipes of the trash views: the prefix followed by 0 to 7.
inline constexpr char16_t kRecyclePipePrefix[] = u"Recycle_";
inline constexpr int kRecycleViewSlots = 8;

struct RecycleAgentOptions {
  // The drive that owns a drive root path; by default the current
  // account's drive when its letter is the path's.
  std::function<CDriveHold(const CString& rootPath)> driveOf;
  // Who may serve the trash views' pipes; the program's hub's by default.
  const MainPipePeers* peers = nullptr;
  // The dialogs; the main window's by default.
  RecycleHost* host = nullptr;
};

class CRecycleAgent {
 public:
  explicit CRecycleAgent(RecycleAgentOptions options = {});
  // Stops a pending delayed refresh and waits for the agent's threads.
  ~CRecycleAgent();
  CRecycleAgent(const CRecycleAgent&) = delete;
  CRecycleAgent& operator=(const CRecycleAgent&) = delete;

  // The program's one agent.
  static CRecycleAgent& GetInstance();

  // Asks the views whether they show anything and sends them the list,
  // at most once per interval: a refresh within it schedules one delayed
  // refresh (a further one meanwhile is dropped).
  void RefreshRecycle(CString rootPath, int intervalMs);
  // "VIEW_REFRESH" for one page from the start position; empty when the
  // list could not be read.
  std::vector<BYTE> MakeTrashListData(const CString& rootPath, UINT32 start);
  // "THUMBNAIL" of the list's first item (an empty image when it cannot be
  // fetched); empty when the path is on no consumer-storage drive.
  std::vector<BYTE> MakeThumbnailData(const CString& rootPath, CObList& items);
  int GetTrashInfo(const CString& rootPath, CTrashInfo& info);
  int GetTrashList(const CString& rootPath, CObList& list, UINT32 start, INT32& totalCount);
  INT32 GetCloudType(const CString& rootPath);

  // The permanent-deletion questions: true when the user chose the first
  // button; without items the no-items notice and false.
  bool ConfirmDeleteItems(const CString& rootPath, CObList& items);
  bool ConfirmDeleteAll(const CString& rootPath, int count);
  // The restore into a chosen folder of the drive, on a thread of its
  // own; the agent takes the items (CQuilletTrash) and frees them.
  void StartRestoreTo(const CString& rootPath, CObList& items,
                      std::function<void(const CString& root, CObList& items, const CString& target)> restore);

  // The drive of the path, held; empty when none owns it.
  CDriveHold DriveOf(const CString& rootPath);
  // Its consumer-storage manager when the drive is a mounted one.
  CQuilletServerManager* QuilletManagerOf(const CDriveHold& drive);
  RecycleHost& Host() { return *m_host; }

  // The throttle's state, for tests.
  INT32 LastRefreshTick() const { return m_lastRefreshTick.load(); }
  bool DelayedRefreshPending() const { return m_DelayedShotTriggered.load() != 0; }
  // Waits (at most timeoutMs) until none of the agent's threads runs.
  bool WaitIdle(DWORD timeoutMs);

 private:
  void RefreshRecycleCongestionControlProc(CString rootPath, int intervalMs, DWORD delayMs);
  void SendTrashListProc(CString rootPath);
  // The item count the view of the slot shows: 0 when it is not there, not
  // ours, silent or answers nothing usable.
  int AskViewCount(int slot, const CString& rootPath);
  void SendToView(int slot, const std::vector<BYTE>& message);
  std::vector<BYTE> Envelope(const CString& rootPath, const char16_t* command,
                             const std::function<void(class CArchive&)>& payload);
  // Starts a thread of the agent's own; false once it is stopping.
  bool Run(std::function<void()> work);
  const MainPipePeers& Peers();

  RecycleAgentOptions m_options;
  RecycleHost* m_host;
  std::atomic<INT32> m_lastRefreshTick{0};
  std::atomic<INT32> m_DelayedShotTriggered{0};
  HANDLE m_hStop;
  std::mutex m_threadsLock;
  std::condition_variable m_threadsIdle;
  int m_nThreads = 0;
  bool m_bStopping = false;
};

// The drive's deletions refresh the trash views through the program's
// agent ("W:" is the root "W:\\").
void InstallRecycleRefresh();
