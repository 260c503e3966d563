// The results of the older sign-in dialogs, and their sign-in step (2226)
// on a worker thread, which the closing main window waits for.
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Thread/Thread.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window.h"
#include "Platform/Window/MessageQueue.h"

namespace {

constexpr int kLoginErrorWidth = 380;
// How long the closing window waits for the sign-in step before it closes
// the step's popups, and then for the step to end.
constexpr DWORD kLoginThreadWaitMs = 1000;
constexpr DWORD kLoginThreadJoinMs = 5000;

CString Text(std::uint32_t id, LPCWSTR fallback) { return OrbCommon::GetResourceStringOr(id, CString(fallback)); }

// Waits for the thread to end, at most `milliseconds`; what other threads
// send to this one meanwhile is handled, so the step's popup never waits
// for the closing window. True once it ended.
bool WaitForThreadEnd(HANDLE thread, DWORD milliseconds) {
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    const DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, left, QS_SENDMESSAGE);
    if (r == WAIT_OBJECT_0) return true;
    if (r != WAIT_OBJECT_0 + 1) return false;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  }
}

CString TemporaryLoginErrorText() {
  return Text(1082, u"일시적인 오류로 로그인하지 못했습니다.\r\n다시 아이디와 비밀번호를 입력해 주세요.");
}

}  // namespace

bool CDevAvizeMainDlg::ShowLoginErrorMessage(int result) {
  switch (result) {
    case 2:
      ShowCommonErrorMsg(Text(1075, u"로그인 아이디가 일치하지 않습니다. 입력하신 아이디를 확인해 주세요."),
                         kLoginErrorWidth);
      break;
    case 4:
    case 9:
      ShowCommonErrorMsg(Text(1002, u"이미 로그인된 계정입니다."), kLoginErrorWidth);
      break;
    case 5:
      ShowCommonErrorMsg(
          Text(1079, u"네트워크 문제로 로그인하지 못했습니다.\r\n연결 상태를 확인하시고 다시 로그인해 주세요."),
          kLoginErrorWidth);
      break;
    case 6:
    case 12: {
      if (result == 6)
        ShowCommonDlgFull(OrbCommon::GetResourceString(1061), 1, 400, CString(), CString(), CString(), CString(),
                          CString());
      // The quit belongs on the UI thread; the older dialogs may run elsewhere.
      const bool restart = result == 6;
      if (::GetWindowThreadProcessId(m_hWnd, nullptr) == ::GetCurrentThreadId()) {
        OnExit(restart);
      } else {
        RunOnUiThread(
            [this, restart] {
              OnExit(restart);
              return 0;
            },
            true);
      }
      break;
    }
    case 7:
    case 8:
    case 10:
    case 11:
    case 16:
    case 17:
      ShowCommonErrorMsg(TemporaryLoginErrorText(), kLoginErrorWidth);
      break;
    default:
      // Every value above 19 is a temporary error; 0, 1, 3, 13-15, 18 and 19
      // (and values below 0) show nothing.
      if (result > 19) ShowCommonErrorMsg(TemporaryLoginErrorText(), kLoginErrorWidth);
      break;
  }
  return true;
}

LRESULT CDevAvizeMainDlg::DoLogIn(WPARAM wParam, LPARAM lParam) {
  constexpr LPCWSTR kName = u"CDevAvizeMainDlg::DoLogIn";
  OrbCommon::WriteLog(u"Global", u"%s: ENTER! wParam=%d lParam=%d", kName, static_cast<int>(wParam),
                      static_cast<int>(lParam));
  if (CAccountManager::GetInstance()->GetActiveAccount()) return 1;
  if (m_hLoginThread) {
    // One step at a time: a handle kept is one the closing window can join.
    if (m_bLoginThreadRunning.load()) {
      OrbCommon::WriteLog(u"Global", u"%s: the sign-in step still runs", kName);
      return 1;
    }
    CloseHandle(m_hLoginThread);
    m_hLoginThread = nullptr;
  }
  m_bLoginThreadRunning.store(1);
  m_hLoginThread = CreateThread(nullptr, 0, &CDevAvizeMainDlg::StartLogInCaller, this, 0, nullptr);
  if (!m_hLoginThread) m_bLoginThreadRunning.store(0);
  return 1;
}

DWORD CDevAvizeMainDlg::StartLogInCaller(LPVOID window) {
  constexpr LPCWSTR kName = u"CDevAvizeMainDlg::StartLogInCaller";
  auto* self = static_cast<CDevAvizeMainDlg*>(window);
  OrbCommon::WriteLog(u"Global", u"%s: ENTER ", kName);
  self->StartLogIn();
  OrbCommon::WriteLog(u"Global", u"%s: LEAVE ", kName);
  self->m_bLoginThreadRunning.store(0);
  return 1;
}

void CDevAvizeMainDlg::StartLogIn() {
  OrbCommon::WriteLog(u"Global", u"%s: ENTER!", u"CDevAvizeMainDlg::StartLogIn");
  if (m_bNetworkAvailable) ShowCommonErrorMsg(CString(), kLoginErrorWidth);
}

void CDevAvizeMainDlg::WaitLogInProcessFinish() {
  constexpr LPCWSTR kName = u"CDevAvizeMainDlg::WaitLogInProcessFinish";
  OrbCommon::WriteLog(u"Global", u"%s: ENTER!", kName);
  const ULONGLONG start = GetTickCount64();
  if (m_hLoginThread) {
    OrbCommon::WriteLog(u"Global", u"%s: WAIT LOGIN THREAD...!", kName);
    if (!WaitForThreadEnd(m_hLoginThread, kLoginThreadWaitMs)) {
      // The step waits in its popup: closed, the step ends, and the window
      // outlives the thread that uses it.
      CloseAllModalDlg();
      CloseAllModelessDlg();
      if (!WaitForThreadEnd(m_hLoginThread, kLoginThreadJoinMs))
        OrbCommon::WriteLog(u"Global", u"%s: LOGIN THREAD DID NOT END!", kName);
    }
    OrbCommon::WriteLog(u"Global", u"%s: LOGIN THREAD FINISHED!", kName);
    CloseHandle(m_hLoginThread);
    m_hLoginThread = nullptr;
  }
  OrbCommon::WriteLog(u"Global", u"%s: WAIT LOGIN PROGRESS DONE...!", kName);
  int done = 1;
  if (GetTickCount64() - start >= kLoginThreadWaitMs) {
    OrbCommon::WriteLog(u"Global", u"%s: LOGIN PROGRESS TIME OUT!", kName);
    done = 0;
  }
  OrbCommon::WriteLog(u"Global", u"%s: LOGIN PROGRESS DONE...!(Ret=%d)", kName, done);
  OrbCommon::WriteLog(u"Global", u"%s: LEAVE!", kName);
}
