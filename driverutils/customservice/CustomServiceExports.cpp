// KelmoDriveCustomServiceDll: the application object, set up once, and the
// three entry points by name.
#include "Platform/MFC/WinApp.h"
#include "driverutils/customservice/CustomServiceLog.h"
#include "driverutils/customservice/CustomServiceRequests.h"

#define KD_CUSTOM_SERVICE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class CNuCustomServiceDllApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    CWinApp::InitInstance();
    InitCustomServiceLog();
    return TRUE;
  }
};

// Set up before the first entry point runs: a function run at load would
// come before the library's own static objects are made.
void EnsureSetUp() {
  static CNuCustomServiceDllApp app;
  static const BOOL ready = app.InitInstance();
  (void)ready;
}

}  // namespace

KD_CUSTOM_SERVICE_EXPORT int CBFS_INSTALL(CStringA request, CStringA& reply) {
  EnsureSetUp();
  return CbfsInstallRequest(std::move(request), reply);
}
KD_CUSTOM_SERVICE_EXPORT int CBFS_UNINSTALL(CStringA request, CStringA& reply) {
  EnsureSetUp();
  return CbfsUninstallRequest(std::move(request), reply);
}
KD_CUSTOM_SERVICE_EXPORT int SHELL_EXECUTE(CStringA request, CStringA& reply) {
  EnsureSetUp();
  return ShellExecuteRequest(std::move(request), reply);
}
