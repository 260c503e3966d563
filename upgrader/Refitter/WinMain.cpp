/*
 * Runs one upgrade from start to end: it takes the parameters, connects the log and progress
 * pipes, fills the configuration, decides whether the run is admitted, then starts the controller
 * and blocks until download and install have finished. The order matters, since Admit reads the
 * configuration that InitUpgradeConfig fills. A refusal is reported through the progress handler
 * and the log, not through the exit code, which is 0 except for unusable parameters, where it is
 * 2.
 */
#include "upgrader/Refitter/WinMain.h"

#include <cstdio>
#include <string>

#include "Platform/Shell/Com.h"
#include "Platform/Sync/Mutex.h"
#include "Platform/Win32/Handle.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/UpgradeConfig.h"
#include "upgrader/engine/Log.h"
#include "upgrader/engine/PipeLogger.h"
#include "upgrader/engine/ProgressHandler.h"
#include "upgrader/engine/UpdateManager.h"
#include "upgrader/engine/UpgradeController.h"
#include "upgrader/engine/UpgradeParams.h"

namespace {

constexpr std::int32_t kRefusedUpdaterUrls = -240001;
constexpr std::int32_t kRefusedInstallOnly = -240002;
constexpr std::int32_t kRefusedNoUpdate = -240003;

// Holds the upgraders' mutex for the run.
class InstantanceMutex {
 public:
  explicit InstantanceMutex(HANDLE handle) : m_handle(handle) {}
  virtual ~InstantanceMutex() {
    if (m_handle) CloseHandle(m_handle);
  }
  InstantanceMutex(const InstantanceMutex&) = delete;
  InstantanceMutex& operator=(const InstantanceMutex&) = delete;

 private:
  HANDLE m_handle;
};

// 0 when the run is admitted, else the refusal code with its log text.
std::int32_t Admit(UpgradeController& controller, const UpgradeParams& params, std::string& refusal) {
  const UpgradeConfig& config = UpgradeConfig::Instance();
  // An updater run is judged by its two URLs alone; neither HasUpdate nor the check for a running
  // upgrader is consulted.
  if (params.isUpdater) {
    if (params.downloadinfourl.empty() || params.downloadUrl.empty()) {
      refusal = "Updater url empty!";
      return kRefusedUpdaterUrls;
    }
    return 0;
  }
  // Operation 2 is install only, so there is no need to look for an update; only another running
  // upgrader refuses it.
  if (config.operation == 2) {
    if (controller.IsUpgraderRunning()) {
      refusal = "Upgrader is running when attempting install-only operation.";
      return kRefusedInstallOnly;
    }
    return 0;
  }
  const bool hasUpdate = controller.HasUpdate();
  // A given downloadinfourl stands in for a found update, but a running upgrader refuses the run
  // in either case. With no update and no URL the first half already decides, and
  // IsUpgraderRunning is not called.
  if ((!hasUpdate && params.downloadinfourl.empty()) || controller.IsUpgraderRunning()) {
    refusal = "Local AppVer : " + Utf16ToUtf8(config.version) + "\nDownloadInfoUrl : " +
              Utf16ToUtf8(params.downloadinfourl) + " .\nNo package to download or Upgrader is running?";
    return kRefusedNoUpdate;
  }
  return 0;
}

}  // namespace

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
  if (FAILED(CoInitialize(nullptr))) return 0;
  UpgradeParams params(commandLine ? commandLine : u"");
  if (!params.problem.empty()) {
    // Started by hand with something else: say so before any pipe wait.
    std::fprintf(stderr, "Refitter: no parameters taken: %s\nusage: Refitter PARAMETERS-FILE\n",
                 params.problem.c_str());
    CoUninitialize();
    return 2;
  }
  // The brand goes into pipe names, so it is set before the pipes are connected; the other
  // settings follow in InitUpgradeConfig.
  UpgradeConfig::Instance().brand = params.brand;

  HANDLE& logPipe = PipeLogger::Instance();
  {
    // Declared before the controller and therefore destroyed after it, because the controller is
    // given pointers to this object.
    ProgressHandler progress;
    PipeLogger::Connect(logPipe);
    progress.ConnectPipe();
    LogInfo("Upgrader: Pipes connected");
    params.InitUpgradeConfig();
    LogInfo("Upgrader: Config initialization completed");
    LogInfo("Upgrader start running.");

    UpgradeController controller;
    std::string refusal;
    const std::int32_t code = Admit(controller, params, refusal);
    if (code != 0) {
      // The refusal code travels as the result of the download phase, so the receiver learns of it
      // without a download having started.
      progress.OnDownloadFinished(code);
      LogError(refusal);
      CUpdateManager::Shutdown();
      return 0;
    }
    // The running test may already hold the upgraders' mutex; a run that
    // had no test takes it now.
    HANDLE held = CUpdateManager::Instance().TakeInstanceMutex();
    // The guard owns whichever handle it gets and closes it at the end of this block, before the
    // controller and the progress handler are destroyed.
    InstantanceMutex instance(held ? held : CreateMutexW(nullptr, TRUE, u"HeraldRefitter"));

    controller.SetProgressHandler(&progress);
    controller.SetDownloadNotifier(&progress);
    LogInfo("StartUpgrade");
    controller.StartUpgrade();
    // StartUpgrade is followed by two waits, download first and then install; leaving the block
    // earlier would destroy objects the run still uses.
    progress.WaitDownloadFinished();
    LogInfo("download finished .");
    progress.WaitInstallFinished();
    LogInfo("install finished .");

    CoUninitialize();
    // Nothing may report to the progress sink once it is gone.
    CUpdateManager::Shutdown();
    controller.SetProgressHandler(nullptr);
    controller.SetDownloadNotifier(nullptr);
  }
  return 0;
}
