// The overlay extension's one view of the drives: the drive information the
// main program pushes into this process's own pipe, and the attributes of
// drive items, asked over the main pipe and kept for under a second so that
// the six identifiers asking about one item share one request.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "NuExplorer/ExplorerManager/ShellMessages/ExplorerInformation.h"
#include "NuExplorer/ExplorerManager/ShellMessages/MainProgramPeer.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellItemAttribute.h"
#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"
#include "pipe/OrbPipeServer.h"

inline constexpr char16_t kMainPipeName[] = u"TavvoKelmoDriveMain";
inline constexpr char16_t kMainProgram[] = u"KelmoDriveExplorer";

class COverlayIconData {
 public:
  // Pushes are taken from this user's main program beside this module.
  COverlayIconData();
  // Pushes are taken from this user's program at mainProgram (full path).
  explicit COverlayIconData(const CString& mainProgram);
  ~COverlayIconData();
  COverlayIconData(const COverlayIconData&) = delete;
  COverlayIconData& operator=(const COverlayIconData&) = delete;

  // Tells the main program this process shows overlays (it pushes back).
  void Start();
  // {answered, the item's attributes}; the default record when unknown.
  std::pair<bool, ShellItemAttribute> QueryAttribute(const CString& path);
  void OnPipeMessage(UINT32 command, std::u16string_view sessionName, OrbPipe::OverlappedSession* session,
                     std::span<const BYTE> payload);
  void StoreAttribute(const CString& path, const ShellItemAttribute& record);

  // "OverlayIcon_" and the slot served, or empty when all eight were taken.
  const CString& SessionName() const { return m_sessionName; }
  // Waits until count messages reached the own pipe (handled, ignored or
  // refused at the introduction); false after timeoutMs.
  bool WaitForPipeMessages(std::size_t count, DWORD timeoutMs);

 private:
  struct Entry {
    ShellItemAttribute record;
    ULONGLONG stamp = 0;
  };

  void PurgeThread();
  bool AdmitPeer(const OrbPipe::PipeClientIdentity& client, std::u16string_view name) const;
  void CountPipeMessage();

  OrbPipe::OrbPipeServer m_server;
  CString m_sessionName;
  OrbCommon::CLockObject m_pipeLock{CString()};
  CExplorerInformation m_information;
  std::mutex m_cacheLock;
  std::unordered_map<std::u16string, Entry> m_cache;
  HANDLE m_stopEvent = nullptr;
  std::thread m_purge;
  MainProgramPeer m_mainProgram;  // who may push

  std::mutex m_seenLock;
  std::condition_variable m_seenChanged;
  std::size_t m_seen = 0;
};
