// The plug-in's exports as the setup script calls them: each stores the
// call's state, pops its arguments, does its work and pushes its result.
#include <algorithm>

#include "Platform/Text/CodePage.h"
#include "nsisplugin/Guards.h"
#include "nsisplugin/InstallDlgMessages.h"
#include "nsisplugin/InstallLog.h"
#include "nsisplugin/PluginStack.h"
#include "nsisplugin/SystemSteps.h"
#include "nsisplugin/VersionInfo.h"

namespace {

using namespace nsisplugin;

// The requested size is capped at the local buffer, so asking for kTextBufferUnits cannot make
// PopString write past it. The returned length decides how much is copied.
std::u16string Pop(std::size_t units) {
  WCHAR buffer[kPathBufferUnits];
  const std::size_t length = PopString(buffer, std::min(units, kPathBufferUnits));
  return std::u16string(buffer, length);
}

void PushBool(bool value) { PushInt(value ? 1 : 0); }

}  // namespace

// Opens the function body and leaves it open for KD_NSIS_LEAVE to close. EnterCall has to come
// first, because the pops and pushes take no stack argument and rely on what it stores. An export
// may share its name with the function it calls, as the parameters tell them apart.
#define KD_NSIS_ENTER(name)                                                                                    \
  KD_NSIS_EXPORT void name(HWND, int stringSize, WCHAR* variables, NsisStackEntry** stackTop, extra_parameters*) { \
    EnterCall(stringSize, variables, stackTop);
#define KD_NSIS_LEAVE }

KD_NSIS_ENTER(ParseFileInfo)
LoadVersionInfo(Pop(kPathBufferUnits));
KD_NSIS_LEAVE

KD_NSIS_ENTER(IsNeedRestart)
const auto found = VersionInfoTable().find(Platform::Utf16ToUtf8(Pop(kPathBufferUnits)));
// A name that is not in the table pushes 0, and the end check must come before the entry is read.
PushBool(found != VersionInfoTable().end() && found->second.restart);
KD_NSIS_LEAVE

KD_NSIS_ENTER(CheckFileInfo)
PushBool(CheckFileAgainstVersionInfo(Pop(kTextBufferUnits)));
KD_NSIS_LEAVE

KD_NSIS_ENTER(CheckCBFS)
PushBool(NeedsCbfsInstall(Pop(kTextBufferUnits)));
KD_NSIS_LEAVE

KD_NSIS_ENTER(StopProgress)
PostWithRetries(kCompleteProgress, "WM_COMPLETE_PROGRESS", 0);
KD_NSIS_LEAVE

KD_NSIS_ENTER(SetProgress)
PostWithRetries(kSetProgress, "WM_SET_PROGRESS", PopInt());
// The value posted comes from the script here, while the other message exports send a fixed
// number.
KD_NSIS_LEAVE

KD_NSIS_ENTER(ShowError)
PostWithRetries(kShowError, "WM_SHOW_ERROR", 4);
KD_NSIS_LEAVE

KD_NSIS_ENTER(CloseProgressDlg)
PostWithRetries(kCloseInstallDlg, "WM_CLOSE_INSTALL_DLG", 0);
KD_NSIS_LEAVE

KD_NSIS_ENTER(InstallCBFS)
PostWithRetries(kInstallCbfs, "WM_INSTALL_CBFS", 0);
KD_NSIS_LEAVE

KD_NSIS_ENTER(UnInstallCBFS)
PostWithRetries(kUninstallCbfs, "WM_UNINSTALL_CBFS", 0);
KD_NSIS_LEAVE

KD_NSIS_ENTER(CheckAvailableCapacity)
PushString(CheckAvailableCapacity(Pop(kPathBufferUnits)));
// The script gets its own path back when the folder is accepted and an empty string when space is
// short.
KD_NSIS_LEAVE

KD_NSIS_ENTER(ForceKillProcess)
ForceKillProcess(Pop(kTextBufferUnits));
KD_NSIS_LEAVE

KD_NSIS_ENTER(IsKelmoDriveRunning)
PushBool(IsKelmoDriveRunning());
KD_NSIS_LEAVE

KD_NSIS_ENTER(RegisterInstallerEvent)
PushBool(RegisterInstallerEvent());
// 0 stands both for a failed creation and for another setup already running.
KD_NSIS_LEAVE

KD_NSIS_ENTER(ReleaseInstallerEvent)
ReleaseInstallerEvent();
KD_NSIS_LEAVE

KD_NSIS_ENTER(Log)
InstallLog(Pop(kTextBufferUnits));
KD_NSIS_LEAVE

KD_NSIS_ENTER(GetTimeString)
PushString(FormatNow(0));
KD_NSIS_LEAVE

KD_NSIS_ENTER(RegisterFonts)
RegisterFonts(Pop(kTextBufferUnits));
KD_NSIS_LEAVE

KD_NSIS_ENTER(InstallWebViewRuntime)
PushBool(InstallWebViewRuntime(Pop(kTextBufferUnits)));
KD_NSIS_LEAVE

KD_NSIS_ENTER(UnInstallCBFS_Plugin)
UninstallCbfsPlugin(Pop(kTextBufferUnits));
KD_NSIS_LEAVE

KD_NSIS_ENTER(InstallDotNETRuntime)
PushBool(InstallDotNetRuntime(Pop(kTextBufferUnits)));
KD_NSIS_LEAVE

KD_NSIS_ENTER(RegisterCOM)
RegisterShellExtension(Pop(kTextBufferUnits));
KD_NSIS_LEAVE

KD_NSIS_ENTER(UnRegisterCOM)
UnregisterShellExtension(Pop(kTextBufferUnits));
// No result is pushed, so a script that pops one would take an older entry.
KD_NSIS_LEAVE
