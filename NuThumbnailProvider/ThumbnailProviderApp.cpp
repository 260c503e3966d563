/*
 * Runs the provider's side of the pipe traffic within a process. InitInstance claims the first
 * slot whose pipe can be served and sets up a log named after it; from then on admitted messages
 * reach OnPipeMessage, which applies pushed drive lists. GetDrive_Paths asks for the same list
 * actively, and both ways end in ApplyDriveInfoPacket. A counter under m_seenLock lets
 * WaitForPipeMessages follow what has arrived.
 */
#include "NuThumbnailProvider/ThumbnailProviderApp.h"

#include <chrono>

#include "NuThumbnailProvider/ThumbnailDriveList.h"
#include "NuThumbnailProvider/ThumbnailLog.h"
#include "NuThumbnailProvider/ThumbnailPackets.h"
#include "OrbCommon/ModulePath.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/ShellUtil.h"
#include "OrbCommon/SystemFolders.h"
#include "OrbNetwork/NetworkManager.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Module.h"

namespace {

constexpr char16_t kServerPrefix[] = u"KelmoDriveThumbnailProvider_";

HMODULE ThisModule() {
  HMODULE module = nullptr;
  // Finds the module that contains this function, which in a DLL differs from the host program.
  // The reference count stays unchanged, so nothing has to be freed.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

CString ImageName() {
  char16_t path[4096] = {};
  GetModuleFileNameW(nullptr, path, 4096);
  return OrbCommon::GetPathPart(CString(path), 6);
}

}  // namespace

CThumbnailProviderApp::CThumbnailProviderApp(const CString& mainProgram)
    : m_mainProgram(mainProgram), m_serverName(kServerPrefix) {
  m_server.SetSessionCheck([this](const OrbPipe::PipeClientIdentity& client, std::u16string_view name) {
    const bool admitted = m_mainProgram.Admits(client, name);
    if (!admitted) {
      // A refused client never gets as far as OnPipeMessage, so it is counted here;
      // WaitForPipeMessages would otherwise miss it.
      std::lock_guard guard(m_seenLock);
      ++m_seen;
      m_seenChanged.notify_all();
    }
    return admitted;
  });
}

// Stops the server before the members go: m_seenLock and m_seenChanged, which its callbacks use,
// are declared after m_server and would be destroyed before it.
CThumbnailProviderApp::~CThumbnailProviderApp() { ExitInstance(); }

void CThumbnailProviderApp::InitInstance() {
  std::call_once(m_started, [this] {
    OrbNetwork::CHTTPNetworkManager::GetInstance();
    for (int slot = 1; slot <= kThumbnailSlots; ++slot) {
      const CString name = CString(kServerPrefix) + CString(Platform::Utf8ToUtf16(std::to_string(slot)).c_str());
      const UINT32 started = m_server.Start(
          std::u16string(name.View()),
          [this](UINT32 command, std::u16string_view session, OrbPipe::OverlappedSession*,
                 std::span<const BYTE> payload) { OnPipeMessage(command, session, payload); },
          nullptr, nullptr);
      // A failed start is taken as an occupied slot and the next is tried: with 1 and 2 taken, the
      // third becomes this process's. If all fail, m_slot stays 0, the name stays the bare prefix
      // and no log file is set up.
      if (started != 0) continue;
      m_slot = slot;
      m_serverName = name;
      // Needs m_slot and m_serverName, which form the logger's and the file's names, so both are
      // set first.
      SetUpLog();
      const std::optional<std::u16string> version = OrbCommon::GetProductVersion(ThisModule());
      ThumbnailLog().Info("Thumbnail Provider Version: {}", version ? Platform::Utf16ToUtf8(*version) : "?");
      ThumbnailLog().Info("{} OrbPipe Server Started.", m_serverName);
      break;
    }
  });
}

void CThumbnailProviderApp::SetUpLog() {
  const CString product = OrbCommon::GetLocalAppDataPath(u"Tavvo Kelmo Drive");
  m_logFile.Format(u"%s\\Logs\\%s_OrbLog.txt", product.GetString(), m_serverName.GetString());
  const std::string logger = "orblog" + std::to_string(m_slot);
  // A log that cannot be created is only reported; the pipe keeps running.
  try {
    OrbCommon::CreateDirectories(product + u"\\Logs");
    OrbLog::InitLoggers(logger, std::u16string(m_logFile.View()));
    ThumbnailLog().Info("The Process({}) created the log file({})", ImageName(), m_logFile);
  } catch (const std::exception& error) {
    ThumbnailLog().Warn("The Process({}) could not create log file('{}')", ImageName(), m_logFile);
    ThumbnailLog().Warn("Error message: {}", error.what());
  }
}

void CThumbnailProviderApp::ExitInstance() { m_server.Stop(); }

void CThumbnailProviderApp::OnPipeMessage(UINT32, std::u16string_view session, std::span<const BYTE> payload) {
  ThumbnailLog().Write(OrbLog::LogLevel::Trace, "Entered {} OrbPipe Callback.", m_serverName);
  // A push counts only under the main pipe's session name; other messages leave the drive list
  // alone.
  if (session == kThumbnailMainPipe && ApplyDriveInfoPacket(TheThumbnailDriveList(), payload))
    ThumbnailLog().Write(OrbLog::LogLevel::Trace, "{} drive information was updated", m_serverName);
  // Counted after the list was replaced, so whoever waits for this message finds the new drives in
  // place.
  std::lock_guard guard(m_seenLock);
  ++m_seen;
  m_seenChanged.notify_all();
}

bool CThumbnailProviderApp::GetDrive_Paths() {
  DWORD error = 0;
  // The request goes out under the own pipe's name as session name, or under the bare prefix when
  // no slot was free.
  const std::optional<std::vector<BYTE>> reply = TransactWithMain(
      ThumbnailRequest(PacketType::DriveInfoReq, nullptr), std::u16string(m_serverName.View()), &error);
  if (!reply) {
    ThumbnailLog().Write(OrbLog::LogLevel::Trace, "Could not connect '{}' pipe server (error code: {:X})",
                         Platform::Utf16ToUtf8(kThumbnailMainPipe), error);
    return false;
  }
  ThumbnailLog().Info("Received the message at {}", Platform::Utf16ToUtf8(kThumbnailMainPipe));
  if (!ApplyDriveInfoPacket(TheThumbnailDriveList(), *reply)) return false;
  ThumbnailLog().Write(OrbLog::LogLevel::Trace, "Drive Info Count: {}", TheThumbnailDriveList().Count());
  return true;
}

bool CThumbnailProviderApp::WaitForPipeMessages(size_t count, DWORD timeoutMs) {
  std::unique_lock guard(m_seenLock);
  // The count runs from construction and is never reset, so callers pass a total: to wait for one
  // more message after three, they ask for 4.
  return m_seenChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_seen >= count; });
}

CThumbnailProviderApp& TheThumbnailProviderApp() {
  static CThumbnailProviderApp app(OrbCommon::GetThisModuleDirPath(u"KelmoDriveExplorer"));
  return app;
}
