/*
 * Serves the main pipe and gives each frame to a handler chosen by the prefix of its client's
 * introduced name. SetPipe ties the server to the peer check and to OrbPipeCallBack, which wraps
 * most shell packets in an archive for the Handle methods and passes other payloads on raw.
 * Receivers are held as one shared, unchanging set, so they can be replaced while frames are being
 * handled.
 */
#include "NuExplorer/ExplorerManager/ExplorerManager.h"

#include <cstdlib>

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/AccountDrives.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "OrbLog/OrbLog.h"
#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"

namespace {

constexpr UINT kTrayClickMessage = 3141;
constexpr UINT16 kPipeInstances = 5;
constexpr UINT32 kDefaultMaxFrameBytes = 4u << 20;

// substr cuts the count to what is there, so a name shorter than the prefix compares unequal
// instead of throwing.
bool StartsWith(std::u16string_view name, std::u16string_view prefix) { return name.substr(0, prefix.size()) == prefix; }

UINT32 MaxFrameBytes() {
  const CString text = NuUtility::ReadApplicationIni(u"IPC", u"MaxFrameBytes", CString());
  // Text without a leading number parses as 0 and so ends in the default; "65536 bytes" parses as
  // 65536.
  const long long value = text.IsEmpty() ? 0 : std::strtoll(Platform::Utf16ToUtf8(text.View()).c_str(), nullptr, 10);
  // 2147483647 is still accepted; 2147483648, zero and negative values give the default of 4194304
  // bytes.
  return value > 0 && value <= 0x7FFFFFFF ? static_cast<UINT32>(value) : kDefaultMaxFrameBytes;
}

}  // namespace

// The receivers start as an empty set, not as null, so OrbPipeCallBack can dereference the pointer
// before SetReceivers has run.
CExplorerManager::CExplorerManager(ExplorerManagerOptions options)
    : m_Options(std::move(options)),
      m_Peers(m_Options.programFolder),
      m_pReceivers(std::make_shared<ExplorerManagerReceivers>()) {}

// Members are destroyed in reverse order of declaration, so the receivers and their lock would go
// before the server whose callback uses them; hence the stop while they still exist.
CExplorerManager::~CExplorerManager() { m_PipeServer.Stop(); }

void CExplorerManager::SetPipe() {
  // The frame limit and the session check are set before Start so that they already hold for the
  // first client.
  m_PipeServer.SetMaxFrameLength(MaxFrameBytes());
  m_PipeServer.SetSessionCheck([this](const OrbPipe::PipeClientIdentity& client, std::u16string_view name) {
    return m_Peers.Admit(client, name);
  });
  m_nStartResult = m_PipeServer.Start(
      m_Options.pipeName,
      [this](UINT32 command, std::u16string_view name, OrbPipe::OverlappedSession* session,
             std::span<const BYTE> payload) { OrbPipeCallBack(command, name, session, payload); },
      nullptr, nullptr);
}

void CExplorerManager::SetReceivers(ExplorerManagerReceivers receivers) {
  // The new set is built outside the lock; a frame already holding the old set keeps it alive
  // until it is done.
  auto shared = std::make_shared<const ExplorerManagerReceivers>(std::move(receivers));
  std::lock_guard<std::mutex> guard(m_ReceiversLock);
  m_pReceivers = std::move(shared);
}

CDriveHold CExplorerManager::ActiveDrive() {
  return m_Options.activeDrive ? m_Options.activeDrive() : GetCurrentAccountDrive();
}

void CExplorerManager::OrbPipeCallBack(UINT32 command, std::u16string_view sessionName,
                                       OrbPipe::OverlappedSession* session, std::span<const BYTE> payload) {
  std::shared_ptr<const ExplorerManagerReceivers> receivers;
  {
    // Only the pointer is copied under the lock. The receivers run without it, so one of them may
    // call SetReceivers without a deadlock.
    std::lock_guard<std::mutex> guard(m_ReceiversLock);
    receivers = m_pReceivers;
  }
  const std::size_t length = sessionName.size();
  // The shell extensions' packets are archives over the received bytes.
  auto withArchive = [&](auto handle) {
    CMemFile file(const_cast<BYTE*>(payload.data()), static_cast<UINT>(payload.size()));
    CArchive ar(&file, CArchive::load, 4096);
    try {
      handle(ar);
    } catch (const CArchiveException& e) {
      // A message that is no well-formed archive is dropped whole.
      OrbLogger(u"OrbPipe").Warn("Dropped a malformed message of {}: {}", sessionName, e.what());
    }
  };
  // Each length tested in this chain is that of the prefix itself, here 28, so a name that is just
  // the prefix still matches.
  if (length >= 28 && StartsWith(sessionName, u"KelmoDriveThumbnailProvider_")) {
    withArchive([&](CArchive& ar) { HandleThumbnailPacket(command, session, ar); });
    return;
  }
  if (length < 8) return;
  if (StartsWith(sessionName, u"Recycle_")) {
    if (receivers->trashView) receivers->trashView(command, session, payload);
    return;
  }
  if (length < 12) return;
  if (StartsWith(sessionName, u"ContextMenu_")) {
    withArchive([&](CArchive& ar) { HandleContextMenuPacket(command, session, ar); });
    return;
  }
  if (StartsWith(sessionName, u"OverlayIcon_")) {
    withArchive([&](CArchive& ar) { HandleOverlayPacket(command, sessionName, session, ar); });
    return;
  }
  if (length >= 14 && StartsWith(sessionName, u"AntiDuplicate_")) {
    // The payload is not looked at: the name alone asks for the main window. The message is
    // posted, not sent, so the pipe worker does not wait for the window's thread.
    HWND main = NuUtility::GetMainWindow();
    if (main && IsWindow(main))
      PostMessageW(main, kTrayClickMessage, 0, 0);
    else
      OrbLogger(u"AntiDuplicate").Error("Crash factor warning : g_pCDevAvizeMainDlg is not valid");
    return;
  }
  if (length >= 20 && StartsWith(sessionName, u"TAVVO_KELMO_DRIVE_UI")) {
    if (MainWindow::IsExiting()) {
      const std::string text(payload.begin(), payload.end());
      OrbLogger(u"UI").Warn("KelmoDriveExplorer refuse response to pipe msg: {} because it is exiting.",
                            Platform::Utf8ToUtf16(text));
      return;
    }
    if (receivers->uiRequest) receivers->uiRequest(command, session, payload);
    return;
  }
  // A name that matches no prefix ends here and its frame is dropped without an answer.
  if (StartsWith(sessionName, u"CommandLine_")) _OnReceiveAppCommands(payload);
}
