#include "NuExplorer/Vesper/VesperUIProgram.h"

#include <memory>

#include "NuExplorer/Accounts/AccountDrives.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/ContextMenu/ContextMenuAgent.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/KelmoDriveNotice/KelmoDriveNoticeManager.h"
#include "NuExplorer/KelmoDriveToast/KelmoDriveToastNotifier.h"
#include "NuExplorer/Notify/MqttMessageHanlder.h"
#include "NuExplorer/ProxyWatch/ProxySettingChangeHandler.h"
#include "NuExplorer/Recycle/RecycleAgent.h"
#include "NuExplorer/Recycle/TrashViewCommands.h"
#include "NuExplorer/UIInterfaces/SyncSettingHandler.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "NuExplorer/UIRequests/UIRequestDispatcher.h"
#include "Platform/Toast/WinToast.h"

namespace Vesper {

namespace {

struct UIProgramParts {
  std::unique_ptr<CUIManager> manager;
  std::unique_ptr<UIRequestDispatcher> dispatcher;
  std::unique_ptr<ProxySettingChangeHandler> proxyWatch;
  std::unique_ptr<TrashViewCommands> trashView;
  std::unique_ptr<CContextMenuAgent> contextMenu;
};
// Made once and never freed: pool jobs (the log sending waits up to the
// reporter's limit) may still use the manager while the program exits.
UIProgramParts* g_parts = nullptr;
bool g_stopped = false;

}  // namespace

void StartUIProgram() {
  if (g_parts) return;
  auto* parts = new UIProgramParts;
  // The sync engine as the UI manager knows it; pairs are started by the
  // main window in place.
  SyncSettingServices sync;
  sync.engine = [] { return UIManager() ? UIManager()->SyncEngine() : nullptr; };
  sync.attachPair = &CDevAvizeMainDlg::AttachSyncSettingPair;
  CSyncSettingHandler::Register(std::move(sync));
  parts->manager = std::make_unique<CUIManager>();
  // The notice manager exists from here on: the program's notice requests,
  // the start-up version check and the sign-in's notice work use it.
  parts->manager->SetNoticeSource(&KelmoDriveNoticeManager::GetInstance());
  KelmoDriveNoticeManager::GetInstance().ServeInformationPage();
  // The push notices' toasts.
  NotifyToastHooks toasts;
  toasts.toastsSupported = [] { return WinToastLib::WinToast::isCompatible(); };
  toasts.showToast = [](const CString& text, int kind, const CString& item, const CString& folder, bool once) {
    KelmoDriveToastNotifier::GetInstance().ShowToast(std::u16string(text.View()), kind, item, folder, once);
  };
  SetNotifyToastHooks(std::move(toasts));
  // The drive's toasts: a path too long, a blocked extension.
  DriveToastHooks driveToasts;
  driveToasts.supported = [] { return WinToastLib::WinToast::isCompatible(); };
  driveToasts.show = [](int kind, const CString& text, bool once) {
    KelmoDriveToastNotifier::GetInstance().ShowToast(std::u16string(text.View()), kind, CString(), CString(), once);
  };
  driveToasts.showRestrictedExtension = [](const CString& text, const CString& extension) {
    KelmoDriveToastNotifier::GetInstance().ShowRestrictExtensionsToastMsg(text, extension);
  };
  SetDriveToastHooks(std::move(driveToasts));
  parts->dispatcher = std::make_unique<UIRequestDispatcher>(CExplorerManager::GetInstance(), *parts->manager);
  parts->manager->StartUIProcessWithRecovery(3);
  ExplorerManagerReceivers receivers;
  UIRequestDispatcher* dispatcher = parts->dispatcher.get();
  receivers.uiRequest = [dispatcher](UINT32 command, OrbPipe::OverlappedSession* session,
                                     std::span<const BYTE> payload) {
    dispatcher->HandleUIRequest(command, session, payload);
  };
  parts->trashView = std::make_unique<TrashViewCommands>(CRecycleAgent::GetInstance());
  TrashViewCommands* trashView = parts->trashView.get();
  receivers.trashView = [trashView](UINT32 command, OrbPipe::OverlappedSession* session,
                                    std::span<const BYTE> payload) {
    trashView->HandleRecycleRequest(command, session, payload);
  };
  parts->contextMenu = std::make_unique<CContextMenuAgent>(CExplorerManager::GetInstance());
  CContextMenuAgent* contextMenu = parts->contextMenu.get();
  receivers.contextMenuCommand = [contextMenu] { contextMenu->Dispatch(); };
  CExplorerManager::GetInstance().SetReceivers(std::move(receivers));
  InstallRecycleRefresh();
  UIProgram::SetBridge(parts->manager.get());
  // While the system proxy is chosen its changes reach the program.
  parts->proxyWatch = std::make_unique<ProxySettingChangeHandler>(*parts->manager);
  parts->proxyWatch->RegisterProxySettingChangedEvent();
  g_parts = parts;
}

void StopUIProgram() {
  if (!g_parts || g_stopped) return;
  g_stopped = true;
  g_parts->proxyWatch->Stop();
  UIProgram::SetBridge(nullptr);
  // A request being served keeps its own copy of the receivers.
  CExplorerManager::GetInstance().SetReceivers({});
  g_parts->manager->TerminateUIProcess();
  // No pipe worker serves a request any more.
  CExplorerManager::GetInstance().PipeServer().Stop();
}

CUIManager* UIManager() { return g_parts && !g_stopped ? g_parts->manager.get() : nullptr; }

}  // namespace Vesper
