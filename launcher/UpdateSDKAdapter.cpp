/*
 * Runs one kit update and turns its callbacks into a shared state that WaitForUpdateEnd watches.
 * The constructor registers the parameters and builds the handlers, AttachWindow supplies the
 * message target, Start hands the handlers to the kit, and the destructor waits for the outcome
 * before closing the state. Handlers change the state under its mutex and then set the wake event;
 * the waiting thread rereads the state after each wake. The handlers capture the shared state
 * rather than the adapter, so they may be called after it has gone.
 */
#include "launcher/UpdateSDKAdapter.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/Profile.h"
#include "OrbCommon/Registry.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window/Window.h"
#include "codesign/SignerNames.h"
#include "codesign/VerifyCodeSign.h"
#include "launcher/InstallDlg.h"
#include "launcher/InstallerMessages.h"
#include "launcher/LaunchSettings.h"
#include "launcher/LauncherEnvironment.h"
#include "launcher/LauncherLog.h"

// What the adapter, its handlers and the window's close handler share: it
// lives as long as the last of them, so that a late call finds it closed.
struct UpdateSDKAdapter::State {
  State() : wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~State() {
    if (wake) CloseHandle(wake);
  }

  std::mutex mutex;
  UpdateState state = UpdateState::Running;  // guarded by mutex
  bool exitRequested = false;                // guarded by mutex
  std::atomic<bool> closed{false};
  std::atomic<bool> exitTold{false};  // the window's close was reported
  std::atomic<HWND> window{nullptr};
  // Auto-reset, so several changes may merge into one wake; that loses nothing, because the waiter
  // reads the current state and does not count events.
  HANDLE wake;  // auto-reset: set after each change the wait looks at
  std::string version;
  std::vector<std::u16string> signers;

  void Notify() { SetEvent(wake); }
  // Takes the mutex itself, which is not recursive: calling this with the mutex held would
  // deadlock.
  bool ExitRequested() {
    std::lock_guard<std::mutex> guard(mutex);
    return exitRequested;
  }
  // Messages are dropped while no window is attached. Posting does not wait for the window's
  // thread, so a handler cannot be held up by the user interface.
  void Post(UINT message, WPARAM wParam) {
    if (HWND hwnd = window.load()) PostMessageW(hwnd, message, wParam, 0);
  }
};

namespace {

void Log(LauncherLevel level, const std::string& text) { LauncherLog(level, CStringA(text.c_str())); }

constexpr char16_t kLauncherKey[] = u"SOFTWARE\\Policies\\Tavvo Cloud\\Launcher";

}  // namespace

UpdateSDKAdapter::UpdateSDKAdapter(CInstallDlg* installDlg) : m_state(std::make_shared<State>()) {
  Log(LauncherLevel::Debug, "[update]Update process thread start");
  const LaunchSettings& settings = GetLaunchSettings();
  m_noticeInfo.appMetaUrl = OrbCommon::WideToAnsi(settings.appMetaUrl).GetString();
  m_noticeInfo.appUrl = OrbCommon::WideToAnsi(settings.appUrl).GetString();
  m_noticeInfo.backupUrl = OrbCommon::WideToAnsi(settings.backupUrl).GetString();
  m_noticeInfo.version = InstalledVersion();
  m_state->version = m_noticeInfo.version;
  // Read once here, so a change of the machine value during the update has no effect on it.
  m_state->signers = AcceptedSignerNames();

  NOTICE::NoticeUpdateParams params;
  params.serviceId = "zephane_kelmo";
  params.environment = GetServerPhase();
  params.version = m_noticeInfo.version;
  params.language = LanguageCode();
  NOTICE::SetNoticeUpdateParams(params);

  const std::shared_ptr<State> state = m_state;
  m_onProgress = [state](double percent) {
    if (state->closed) return;
    // After an exit request the handler only wakes the waiter; the state is left alone and nothing
    // is posted to the window that is closing.
    if (state->ExitRequested()) {
      Log(LauncherLevel::Info, "[update] checked exit,callback termination\n");
      state->Notify();
      return;
    }
    Log(LauncherLevel::Info, fmt::format("[update]Downloading {} :{}% package\n", state->version, percent));
    // The fraction is cut off, so 42.9 is posted as 42, while the log line keeps it. Going through
    // a signed integer first keeps a negative percentage from being converted straight to an
    // unsigned type, which is undefined.
    state->Post(WM_SET_PROGRESS, static_cast<WPARAM>(static_cast<long long>(percent)));
    {
      std::lock_guard<std::mutex> guard(state->mutex);
      state->state = UpdateState::Running;
    }
    state->Notify();
  };
  m_onDownloadCompleted = [state](std::string path) {
    if (state->closed) return;
    Log(LauncherLevel::Info, "[update] Download package finish,path:" + path + "\n");
    if (state->ExitRequested()) {
      Log(LauncherLevel::Info, "[update] checked exit,callback termination\n");
      state->Notify();
      return;
    }
    const CString widePath = OrbCommon::Utf8ToWide(CStringA(path.c_str()));
    // Checked before the state changes, because Downloaded ends the wait and closes the window.
    // Only result 0 gets there. The mutex is not held during the check, so an exit request can
    // still be recorded meanwhile.
    const DWORD result = VerifyCodeSign(std::u16string(widePath.GetString()), state->signers);
    if (result == 0) {
      Log(LauncherLevel::Info, "[update] check sign successfully\n");
      std::lock_guard<std::mutex> guard(state->mutex);
      state->state = UpdateState::Downloaded;
    } else {
      Log(LauncherLevel::Error, fmt::format("[update] check sign error,code:{},path:{}\n", result, path));
      state->Post(WM_SHOW_ERROR, 7);
      {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->state = UpdateState::Failed;
      }
      // The kit would go on to install the rejected package.
      NOTICE::StopUpdate();
    }
    state->Notify();
  };
  m_onDownloadFailed = [state] {
    if (state->closed) return;
    if (state->ExitRequested()) {
      Log(LauncherLevel::Debug, "[update] checked exit,callback termination\n");
    } else {
      state->Post(WM_SHOW_ERROR, 6);
      Log(LauncherLevel::Error, "[update] Download Failed [SDK]\n");
      // Failed does not end the wait: the window keeps showing the error until the user closes it
      // or the time runs out.
      std::lock_guard<std::mutex> guard(state->mutex);
      state->state = UpdateState::Failed;
    }
    state->Notify();
  };
  // Only logs the result; the state stays as it is, since the wait was already decided by the
  // download.
  m_onInstallFinished = [state](int result) {
    if (state->closed) return;
    if (state->ExitRequested())
      Log(LauncherLevel::Debug, "[update] checked exit,callback termination\n");
    else if (result != 0)
      Log(LauncherLevel::Error, fmt::format("[update] Install pacakge[SDK] finish error :{} , \n", result));
    else
      Log(LauncherLevel::Info, "[update] Install pacakge finished,\n");
    state->Notify();
  };
  NOTICE::SetNoticeLogHandler([state](NOTICE::NOTICE_LOG_LEVEL level, const std::string& text) {
    if (state->closed) return;
    switch (level) {
      case NOTICE::NOTICE_LOG_FATAL: Log(LauncherLevel::Fatal, text); break;
      case NOTICE::NOTICE_LOG_ERROR: Log(LauncherLevel::Error, text); break;
      case NOTICE::NOTICE_LOG_WARNING: Log(LauncherLevel::Warning, text); break;
      case NOTICE::NOTICE_LOG_INFO: Log(LauncherLevel::Info, text); break;
      case NOTICE::NOTICE_LOG_DEBUG: Log(LauncherLevel::Debug, text); break;
      default: break;
    }
  });
  if (installDlg) {
    // Once, and also after the adapter has ended: a successful update closes
    // the window then, and its close still reports the exit.
    installDlg->m_closeHandler = [state] {
      // The exchange lets just the first of several close calls through. `closed` is deliberately
      // not tested here, unlike in the kit's handlers.
      if (state->exitTold.exchange(true)) return;
      Log(LauncherLevel::Warning, "[update] user exit\n");
      {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->exitRequested = true;
      }
      state->Notify();
    };
  }
}

// The order matters: closing the state first would make the handlers return early, and the wait
// could then no longer see a finished download.
UpdateSDKAdapter::~UpdateSDKAdapter() {
  WaitForUpdateEnd();
  Log(LauncherLevel::Debug, "~UpdateSDKAdapter()\n");
  m_state->closed = true;
}

void UpdateSDKAdapter::AttachWindow(HWND window) { m_state->window = window; }

void UpdateSDKAdapter::Start() {
  NOTICE::StartUpdate(m_noticeInfo, m_onProgress,
                      [completed = m_onDownloadCompleted](const std::string& path) { completed(path); },
                      m_onDownloadFailed, m_onInstallFinished);
}

// Blocks until an exit request, an accepted package or the deadline. If exit and download are both
// set at the same look, both of their branches run: the kit is stopped and the window is asked to
// close.
void UpdateSDKAdapter::WaitForUpdateEnd() {
  State& state = *m_state;
  const ULONGLONG deadline = GetTickCount64() + kWaitMs;
  bool exit = false;
  bool downloaded = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(state.mutex);
      exit = state.exitRequested;
      downloaded = state.state == UpdateState::Downloaded;
    }
    if (exit || downloaded) break;
    const ULONGLONG now = GetTickCount64();
    // Tested before the subtraction, which would wrap around to a huge unsigned wait. With 1000 ms
    // left, the wait lasts at most 1000 ms, so repeated wakes do not extend the total.
    if (now >= deadline) break;
    WaitForSingleObjectEx(state.wake, static_cast<DWORD>(deadline - now), FALSE);
  }
  if (exit) {
    Log(LauncherLevel::Debug, "[update] SDKAdapter termination,exit update\n");
    NOTICE::StopUpdate();
  }
  if (downloaded) {
    Log(LauncherLevel::Debug, "[update] SDKAdapter exit\n");
    state.Post(WM_CLOSE_INSTALL_DLG, 0);
  }
  if (!exit && !downloaded) {
    Log(LauncherLevel::Error, "[update]download time out?exit update\n");
    state.Post(WM_SHOW_ERROR, 5);
    NOTICE::StopUpdate();
  }
}

int UpdateSDKAdapter::GetServerPhase() { return GetServerPhase(GetProductDataFolder() + u"\\Application.ini"); }

// The comparison ignores case, so "Stage" gives 1. A missing value reads as "real", and that or
// any unknown word gives 2.
int UpdateSDKAdapter::GetServerPhase(const CString& iniFile) {
  const CString mode = OrbCommon::ReadIniString(iniFile, u"SERVER", u"MODE", u"real");
  if (mode.CompareNoCase(u"alpha") == 0) return 0;
  if (mode.CompareNoCase(u"stage") == 0) return 1;
  return 2;
}

// English (1033) has no case of its own and takes the default, 5.
int UpdateSDKAdapter::LanguageCode() {
  switch (GetUserUILanguageId()) {
    case 1042: return 1;
    case 1041: return 2;
    case 2052: return 3;
    case 1028: return 4;
    default: return 5;
  }
}

std::string UpdateSDKAdapter::InstalledVersion() {
  CString version =
      OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, u"Software\\Tavvo Cloud\\Tavvo Kelmo Drive", u"version", u"");
  // Removes every leading "v" but not a capital one: "v1.2.3" becomes "1.2.3", "V1.2.3" stays.
  version.TrimLeft(u'v');
  return OrbCommon::WideToAnsi(version).GetString();
}

std::vector<std::u16string> UpdateSDKAdapter::AcceptedSignerNames() {
  std::vector<std::u16string> names;
  // The machine's list replaces the built-in names rather than adding to them, so a list that is
  // read must name every signer that is to be accepted.
  if (!codesign::ReadMachineNameList(kLauncherKey, u"UpdateSignerNames", names)) names = codesign::MakersSignerNames();
  return names;
}
