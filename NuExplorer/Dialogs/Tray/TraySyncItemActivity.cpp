// The row's status text, and the double click that shows the file (or both
// files of a settled conflict) in the file manager.
#include <algorithm>

#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/Tray/TraySyncItemCtrl.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "OrbCommon/FileUtil.h"
#include "OrbCommon/ResourceString.h"
#include "OrbFileSystem/WinPath.h"
#include "OrbLog/OrbLog.h"
#include "NuExplorer/Sync/SyncStatusPublisher.h"
#include "Platform/Shell/Com.h"
#include "Platform/Shell/OpenFolderAndSelect.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/FormatMessage.h"

namespace {

// Times are counted in ticks of 100 nanoseconds, so 600,000,000 of them make one minute.
constexpr std::int64_t kMinuteTicks = 600000000LL;
constexpr std::int64_t kHourTicks = 60 * kMinuteTicks;
constexpr std::int64_t kDayTicks = 864000000000LL;

CString Resource(std::uint32_t id, const char16_t* fallback) { return OrbCommon::GetResourceStringOr(id, fallback); }

// The number is turned into digits first because the text takes it through %s; each resource text
// used here, translated or not, must keep exactly one %s.
CString NumberIn(std::uint32_t id, const char16_t* fallback, std::int64_t number) {
  CString digits;
  digits.Format(u"%lld", static_cast<long long>(number));
  CString text;
  text.Format(Resource(id, fallback).GetString(), digits.GetString());
  return text;
}

// The folder of the path: its last element and the separators before it
// removed, never past the root.
CString ParentFolder(const std::u16string& fullPath) {
  std::u16string path = fullPath;
  const std::u16string root = OrbFileSystem::WinPath(path).root_path().native();
  std::size_t end = path.find_last_of(u"\\/");
  // A path without a separator has no parent to name and gives an empty string.
  if (end == std::u16string::npos) return CString();
  while (end > 0 && (path[end - 1] == u'\\' || path[end - 1] == u'/')) --end;
  path.resize(end);
  // Cutting can go below the root: "C:\a.txt" is cut to "C:", which is shorter than its root
  // "C:\", so the root is put back. "C:\dir\a.txt" gives "C:\dir".
  if (path.size() < root.size()) path = root;
  return CString(path);
}

// These Windows error codes tell of a file, folder, network path or name that is absent or not
// valid. The double click shows the user a notice for them and only logs other errors.
bool IsMissing(DWORD error) {
  return error == 2 || error == 3 || error == 53 || error == 64 || error == 123 || error == 267;
}

CString SystemMessage(DWORD error) {
  // Zeroed, so that an error code without a system text gives an empty string.
  WCHAR buffer[512] = {};
  ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buffer, 512,
                   nullptr);
  return CString(buffer);
}

}  // namespace

// Both times are in ticks, and each unit is rounded down: 90 minutes gives 1 hour and 36 hours
// give 1 day. An unset occurrence (0), less than a minute, or an occurrence later than now gives
// the "just now" text.
CString CTraySyncItemCtrl::GetElapsedText(std::int64_t occurrence, std::int64_t now) {
  const std::int64_t elapsed = now - occurrence;
  if (occurrence == 0 || elapsed < kMinuteTicks) return Resource(2266, u"조금 전");
  if (elapsed < kHourTicks) return NumberIn(2263, u"%s분 전", elapsed / kMinuteTicks);
  if (elapsed >= kDayTicks) return NumberIn(2251, u"%s일 전", elapsed / kDayTicks);
  return NumberIn(2260, u"%s시간 전", elapsed / kHourTicks);
}

// Sorts the status into groups: 0 to 7 waiting, the table's 8 to 15 running, 42 retrying, and the
// rest an outcome followed by its age. Only the outcomes use the row's occurrence time.
void CTraySyncItemCtrl::UpdateStatusText(int status, bool wasInProgress) {
  struct Running {
    int status;
    std::uint32_t id;
    const char16_t* text;
  };
  // An id of 0 marks a text with no resource; the built-in wording is then used directly.
  static constexpr Running kRunning[] = {{8, 0, u"동기화 중"},     {9, 2257, u"내려받기 중"}, {10, 2268, u"올리기 중"},
                                         {11, 2247, u"이름 변경 중"}, {12, 2265, u"이동 중"},  {13, 0, u"복사 중"},
                                         {14, 2255, u"삭제 중"},     {15, 2250, u"충돌 처리 중"}};
  if (status >= 0 && status <= 7) {
    m_strStatus = Resource(2269, u"대기 중");
    return;
  }
  for (const Running& running : kRunning)
    if (running.status == status) {
      // With wasInProgress set the row keeps the text it has, yet the function still returns here,
      // so a running status never reaches the outcome wording below.
      if (!wasInProgress) m_strStatus = running.id ? Resource(running.id, running.text) : CString(running.text);
      return;
    }
  // Has to be tested before the chain below, whose last branch would word it as a failure.
  if (status == 42) {
    m_strStatus = u"동기화 재시도";
    return;
  }
  CString verb;
  // The last branch takes whatever is not named, so a newly added status reads as failed until it
  // gets a branch of its own. Status 20 from five minutes ago gives "이동 - 5분 전".
  if ((status >= 16 && status <= 19) || status == 21) verb = Resource(2248, u"동기화 완료");
  else if (status == 20) verb = Resource(2264, u"이동");
  else if (status == 22) verb = Resource(2252, u"삭제");
  else if (status == 23) verb = Resource(2253, u"삭제 (암호 설정 파일)");
  else if (status == 24) verb = Resource(2254, u"삭제 (공유 불가 파일)");
  else if (status == 25) verb = Resource(2249, u"충돌");
  else if (status >= 26 && status <= 33) verb = Resource(2246, u"취소");
  else verb = Resource(2258, u"동기화 실패");
  // The age is worked out at this moment and stored as text, so it stands still until this method
  // is called again.
  m_strStatus.Format(u"%s - %s", verb.GetString(), GetElapsedText(m_item.occurrenceTime, SyncStatusNow()).GetString());
}

void CTraySyncItemCtrl::OnLButtonDblClk(UINT flags, CPoint point) {
  if (m_item.fullPath.empty()) {
    CWnd::OnLButtonDblClk(flags, point);
    return;
  }
  const CString fullPath(m_item.fullPath);
  const CString folder = ParentFolder(m_item.fullPath);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // The folder is tested and not the file: a deleted or moved file may be gone while its folder
  // can still be shown.
  if (!::GetFileAttributesExW(folder.GetString(), GetFileExInfoStandard, &data)) {
    const DWORD error = ::GetLastError();
    if (IsMissing(error)) {
      OrbLogger(u"UI").Warn(u"경로가 존재하지 않습니다: {}", folder);
      if (g_pCDevAvizeMainDlg) {
        CString text = Resource(2603, u"");
        if (text.IsEmpty()) text = u"존재하지 않는 경로입니다.";
        g_pCDevAvizeMainDlg->ShowCommonDlg(text, 10);
      }
    } else {
      OrbLogger(u"UI").Warn(u"윈도우 탐색기 열기 실패: {} (Error code: {}, Error messasge: {})", fullPath, error,
                            SystemMessage(error));
    }
    return;
  }
  // For a conflict (25) both copies are selected when the engine still lists the pair under this
  // account and path. With no main window, engine or entry, the click falls through to selecting
  // the row's own file.
  if (m_item.syncStatus == 25) {
    FolderSyncManager* engine = g_pCDevAvizeMainDlg ? g_pCDevAvizeMainDlg->GetFolderSyncManager() : nullptr;
    const auto conflict = engine ? engine->Conflicts().Find(m_item.accountId, m_item.fullPath)
                                 : std::optional<ConflictList::Item>();
    if (conflict) {
      const CString second(conflict->secondCopy.native());
      if (!OpenFolderAndSelectItems(folder, CString(conflict->firstCopy.native()), &second))
        OrbLogger(u"UI").Warn(u"윈도우 탐색기 열기 실패: {}", fullPath);
      return;
    }
  }
  if (!OpenFolderAndSelectItems(folder, fullPath)) OrbLogger(u"UI").Warn(u"윈도우 탐색기 열기 실패: {}", fullPath);
  CWnd::OnLButtonDblClk(flags, point);
}

bool OpenFolderAndSelectItems(const CString& folder, const CString& first, const CString* second) {
  // A thread that already has COM in the same mode also succeeds here and needs the matching
  // CoUninitialize at the end. A thread set up in another mode fails, and returning at once keeps
  // the calls balanced.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return false;
  PIDLIST_ABSOLUTE folderList = ILCreateFromPathW(folder.GetString());
  std::vector<PIDLIST_ABSOLUTE> items;
  // As the shell does, only an item that is there gets an identifier list.
  for (const CString* path : {&first, second})
    if (path && ::GetFileAttributesW(path->GetString()) != INVALID_FILE_ATTRIBUTES)
      if (PIDLIST_ABSOLUTE item = ILCreateFromPathW(path->GetString())) items.push_back(item);
  bool result = true;
  // With neither item on disk there is nothing to select: CreateDirectories is called for the
  // folder, no window is opened and the result stays true.
  if (items.empty()) {
    ::CreateDirectories(folder);
  } else {
    std::vector<PCUITEMID_CHILD> children(items.begin(), items.end());
    result = SUCCEEDED(SHOpenFolderAndSelectItems(folderList, static_cast<UINT>(children.size()), children.data(), 0));
  }
  // Each identifier list made above is owned here and freed on both branches, before COM is
  // closed.
  for (PIDLIST_ABSOLUTE item : items) ILFree(item);
  if (folderList) ILFree(folderList);
  CoUninitialize();
  return result;
}
