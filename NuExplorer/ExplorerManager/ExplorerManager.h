// The main program's end of its named pipe "TavvoKelmoDriveMain": the
// pipe server and the routing of every frame by the name its client
// introduced itself with; the thumbnail, context-menu and overlay queries
// answered from the active account's drive; the drive-information push to
// the thumbnail providers; the files the drive has open for writing; and
// what a second start of the program hands over.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/ExplorerManager/MainPipePeers.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ContextMenuMessages.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ExplorerInformation.h"
#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"
#include "pipe/OrbPipeServer.h"

class CArchive;
class CDrive;

inline constexpr char16_t kMainPipeName[] = u"TavvoKelmoDriveMain";

// What the hub hands on to the parts that own it: the user-interface
// program's requests, the trash view's commands and the context-menu
// command just read. Each runs on the pipe worker that received the frame.
struct ExplorerManagerReceivers {
  std::function<void(UINT32 command, OrbPipe::OverlappedSession* session, std::span<const BYTE> payload)> uiRequest;
  std::function<void(UINT32 command, OrbPipe::OverlappedSession* session, std::span<const BYTE> payload)> trashView;
  std::function<void()> contextMenuCommand;
};

struct ExplorerManagerOptions {
  std::u16string pipeName = kMainPipeName;
  // Where the program's companions are installed (empty: the program's own folder).
  CString programFolder;
  // The active account's drive; GetCurrentAccountDrive when empty.
  std::function<CDriveHold()> activeDrive;
  // The thumbnail provider's around-item list of a drive item:
  // CDrive::GetAroundItemList when empty.
  std::function<std::vector<CString>(CDrive& drive, const CString& path, int count)> aroundItems;
};

class CExplorerManager {
 public:
  explicit CExplorerManager(ExplorerManagerOptions options = {});
  ~CExplorerManager();
  CExplorerManager(const CExplorerManager&) = delete;
  CExplorerManager& operator=(const CExplorerManager&) = delete;

  // The program's one manager, made on first use; its pipe is served once
  // SetPipe ran.
  static CExplorerManager& GetInstance();

  // Serves the pipe with five instances: clients are admitted by their
  // user, program and introduced name together (MainPipePeers), frames are
  // capped at [IPC] MaxFrameBytes (4 MiB). The server's start result is
  // kept, not acted on.
  void SetPipe();
  UINT32 PipeStartResult() const { return m_nStartResult; }
  OrbPipe::OrbPipeServer& PipeServer() { return m_PipeServer; }

  // Every data frame: routed by the client's introduced name.
  void OrbPipeCallBack(UINT32 command, std::u16string_view sessionName, OrbPipe::OverlappedSession* session,
                       std::span<const BYTE> payload);

  // Queues the push of the drive information to the thumbnail providers
  // on the main job queue; nothing when the queue does not run.
  void SendDriveInformationToThumbnailProviders();
  // The push itself: one frame to each of "KelmoDriveThumbnailProvider_1".."_8".
  int PushDriveInformation();  // the providers told

  // The files the drive has open for writing, by mount point and in-drive path.
  void AddOpenFile(CString mountPoint, CString path);
  void RemoveOpenFile(CString mountPoint, CString path);
  // Whether the open file is still being uploaded; the server is asked
  // after the list's lock is let go.
  bool IsProgressFile(CString mountPoint, CString path);
  // Open files inside the folder (at any depth); every one for an empty path.
  int CountOpenFiles(CString path);

  // A second start's command line: a login URI is handed to the main window.
  void _OnReceiveAppCommands(std::span<const BYTE> payload);
  bool _HandleLoginSDKURIScheme(const CString& commandLine);

  void SetReceivers(ExplorerManagerReceivers receivers);
  // The tray-home window, to which the user-interface program's tray
  // commands are posted; null until the main window sets it.
  void SetClientHomeWindow(HWND window) { m_hClientHomeDlg.store(window); }
  HWND ClientHomeWindow() const { return m_hClientHomeDlg.load(); }
  const MainPipePeers& Peers() const { return m_Peers; }

  CExplorerInformation m_ExplorerInformation;
  // The context-menu command last received.
  CContextMenuResult m_ContextMenuResult;
  OrbCommon::CLockObject m_ContextMenuLock{CString()};

 private:
  CDriveHold ActiveDrive();
  void HandleThumbnailPacket(UINT32 command, OrbPipe::OverlappedSession* session, CArchive& ar);
  void HandleContextMenuPacket(UINT32 command, OrbPipe::OverlappedSession* session, CArchive& ar);
  void HandleOverlayPacket(UINT32 command, std::u16string_view sessionName, OrbPipe::OverlappedSession* session,
                           CArchive& ar);
  // The drive-information packet (header and drive list); strict: a
  // mount point without drive or cookie makes the result -1.
  std::vector<BYTE> DriveInformationPacket(bool strict);

  ExplorerManagerOptions m_Options;
  MainPipePeers m_Peers;
  OrbPipe::OrbPipeServer m_PipeServer;
  UINT32 m_nStartResult = 0;
  std::mutex m_ReceiversLock;
  std::shared_ptr<const ExplorerManagerReceivers> m_pReceivers;
  std::atomic<HWND> m_hClientHomeDlg{nullptr};
};

// Packs "OVERLAYICON_SET" and sends it to the overlay extension serving
// the target pipe, or to "OverlayIcon_0".."_7" for "_ALL_SHELL_EXTENSION_".
void SendOverlayIconRefresh(const CString& target);
// The same with the snapshot of a given manager.
void SendOverlayIconRefresh(CExplorerManager& manager, const CString& target);
