// The bridge between the update kit and the progress window in its update
// form: it starts one update, turns the kit's reports into log lines and
// window messages, checks the downloaded package's signer, and waits at
// most 300 seconds for a decision.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Herald/UpdateKit.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CInstallDlg;

enum class UpdateState : int { Running = 0, Downloaded = 1, Failed = 3 };

class UpdateSDKAdapter {
 public:
  static constexpr DWORD kWaitMs = 300000;

  // Registers the parameters and the handlers with the kit and, with a
  // window, the window's close handler. Construct it before the window
  // runs: the close handler is not to be written while it does.
  explicit UpdateSDKAdapter(CInstallDlg* installDlg);
  // Waits for the decision (WaitForUpdateEnd), then every handler does
  // nothing from then on, also one the kit or the window calls late.
  ~UpdateSDKAdapter();
  UpdateSDKAdapter(const UpdateSDKAdapter&) = delete;
  UpdateSDKAdapter& operator=(const UpdateSDKAdapter&) = delete;

  // Takes the window's handle for the messages; call it once the window
  // exists, before Start.
  void AttachWindow(HWND window);
  // StartUpdate with the record and the four handlers.
  void Start();
  void WaitForUpdateEnd();

  // 0 alpha, 1 stage, 2 real: [SERVER] MODE of the product's Application.ini.
  static int GetServerPhase();
  // The same from the given file (Windows form).
  static int GetServerPhase(const CString& iniFile);
  // The update kit's language code of the user's UI language.
  static int LanguageCode();
  // The installed version without its leading lowercase "v"s.
  static std::string InstalledVersion();
  // The accepted signers of an update package: the machine value
  // "UpdateSignerNames" (REG_MULTI_SZ) of
  //   HKEY_LOCAL_MACHINE\SOFTWARE\Policies\Tavvo Cloud\Launcher
  // or, while it is missing, the makers' signer names.
  static std::vector<std::u16string> AcceptedSignerNames();

  const NOTICE::NoticeInfo& Info() const { return m_noticeInfo; }

  struct State;

 private:
  std::shared_ptr<State> m_state;
  NOTICE::NoticeInfo m_noticeInfo;
  NOTICE::ProgressHandler m_onProgress;
  NOTICE::DownloadCompletedHandler m_onDownloadCompleted;
  NOTICE::DownloadFailedHandler m_onDownloadFailed;
  NOTICE::InstallFinishedHandler m_onInstallFinished;
};
