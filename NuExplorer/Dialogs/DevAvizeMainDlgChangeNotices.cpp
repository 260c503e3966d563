// The change notices of added items: collected by key from the push
// threads, and, 5 s after the last one (60 s after the first at the
// latest), told as one text per key by a thread of the main window.
#include <algorithm>
#include <vector>

#include "controls/OrbTheme.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "OrbCommon/Grapheme.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Tick.h"

namespace {

// Collects change notices from other threads and turns them into texts on one worker thread.
// AddChangeNotice stores an item under its key and signals the worker, which sleeps until the
// notices are due, takes the whole map and passes each text to ShowChangeBalloon. The map and its
// two ticks share one lock. StartChangeNoticeThread creates the events before the thread that
// waits on them, and StopChangeNoticeThread joins the thread before closing them.
constexpr ULONGLONG kQuietMs = 5000;
constexpr ULONGLONG kLatestMs = 60000;

}  // namespace

void CDevAvizeMainDlg::StartChangeNoticeThread() {
  m_hChangeNoticeAdded = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_hChangeNoticeStop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_hChangeNoticeAdded || !m_hChangeNoticeStop) return;
  m_changeNoticeThread = std::thread([this] { ChangeNoticeThreadProc(); });
}

void CDevAvizeMainDlg::StopChangeNoticeThread() {
  if (m_changeNoticeThread.joinable()) {
    SetEvent(m_hChangeNoticeStop);
    m_changeNoticeThread.join();
  }
  for (HANDLE* event : {&m_hChangeNoticeAdded, &m_hChangeNoticeStop}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
}

bool CDevAvizeMainDlg::AddChangeNotice(CString third, CString second, CString first, CString item) {
  {
    std::lock_guard lock(m_changeNoticeLock);
    const ULONGLONG now = GetTickCount64();
    // The first tick is set only when the map is empty, so each take starts a new 60 s limit with
    // the next notice.
    if (m_changeNotices.empty()) m_firstChangeNoticeTick = now;
    m_lastChangeNoticeTick = now;
    // The set drops repeated items, so the count told later is of distinct ones.
    m_changeNotices[{first, second, third}].insert(item);
  }
  if (m_hChangeNoticeAdded) SetEvent(m_hChangeNoticeAdded);
  return true;
}

bool CDevAvizeMainDlg::ShowChangeBalloon(CString) { return true; }

std::vector<CString> CDevAvizeMainDlg::TakeChangeNoticeTexts() {
  std::map<ChangeNoticeKey, std::set<CString>> taken;
  {
    std::lock_guard lock(m_changeNoticeLock);
    // The swap empties the shared map in one step; formatting then runs without blocking
    // AddChangeNotice.
    taken.swap(m_changeNotices);
  }
  const bool itemFirst = GetThemeInfo().GetLanguage() == 1;
  std::vector<CString> texts;
  for (const auto& [key, items] : taken) {
    const CString first = OrbCommon::TruncateByGraphemes(std::get<0>(key));
    const CString& second = std::get<1>(key);
    CString what;
    CString format;
    if (items.size() == 1) {
      format = OrbCommon::GetResourceString(1826);
      what = OrbCommon::TruncateByGraphemes(*items.begin());
    } else {
      format = OrbCommon::GetResourceString(1828);
      // The count becomes text so that both formats receive three strings.
      what.Format(u"%d", static_cast<int>(items.size()));
    }
    CString text;
    if (itemFirst)
      text.Format(format.GetString(), second.GetString(), what.GetString(), first.GetString());
    else
      text.Format(format.GetString(), second.GetString(), first.GetString(), what.GetString());
    texts.push_back(text);
  }
  return texts;
}

void CDevAvizeMainDlg::ChangeNoticeThreadProc() {
  const HANDLE events[2] = {m_hChangeNoticeStop, m_hChangeNoticeAdded};
  DWORD timeout = INFINITE;
  for (;;) {
    // The stop event comes first because the lowest signaled index wins; notices still pending at
    // a stop are dropped.
    const DWORD result = WaitForMultipleObjectsEx(2, events, FALSE, timeout, FALSE);
    if (result == WAIT_OBJECT_0) return;
    if (result != WAIT_OBJECT_0 + 1 && result != WAIT_TIMEOUT) continue;
    ULONGLONG due = 0;
    bool pending = false;
    {
      std::lock_guard lock(m_changeNoticeLock);
      pending = !m_changeNotices.empty();
      // With the first notice at 0 and the last at 58000, this gives min(63000, 60000) = 60000.
      due = std::min(m_lastChangeNoticeTick + kQuietMs, m_firstChangeNoticeTick + kLatestMs);
    }
    const ULONGLONG now = GetTickCount64();
    if (!pending) {
      timeout = INFINITE;
    } else if (now < due) {
      timeout = static_cast<DWORD>(due - now);
    } else {
      // Told without the lock: the texts are taken first.
      for (const CString& text : TakeChangeNoticeTexts()) ShowChangeBalloon(text);
      timeout = INFINITE;
    }
  }
}
