// The thumbnail provider's start in a process: the HTTP engine, its own
// pipe in the first free of eight slots (where the main program pushes
// fresh drive lists), the slot's log, and the fetch of the drive list over
// the main pipe.
#pragma once

#include <condition_variable>
#include <mutex>
#include <span>
#include <string_view>

#include "NuExplorer/ExplorerManager/ShellMessages/MainProgramPeer.h"
#include "Platform/MFC/CString.h"
#include "pipe/OrbPipeServer.h"

inline constexpr int kThumbnailSlots = 8;

class CThumbnailProviderApp {
 public:
  // Pushes are taken from this user's program at mainProgram.
  explicit CThumbnailProviderApp(const CString& mainProgram);
  ~CThumbnailProviderApp();
  CThumbnailProviderApp(const CThumbnailProviderApp&) = delete;
  CThumbnailProviderApp& operator=(const CThumbnailProviderApp&) = delete;

  // The start, once; later calls do nothing.
  void InitInstance();
  void ExitInstance();
  void OnPipeMessage(UINT32 command, std::u16string_view session, std::span<const BYTE> payload);
  // Fetches the drive list from the main program; true when one was read.
  bool GetDrive_Paths();

  // "KelmoDriveThumbnailProvider_" and the slot, or the bare prefix when
  // all eight were taken.
  const CString& ServerName() const { return m_serverName; }
  bool HasPipe() const { return m_slot != 0; }
  const CString& LogFile() const { return m_logFile; }
  // Waits until count messages reached the own pipe; false after timeoutMs.
  bool WaitForPipeMessages(size_t count, DWORD timeoutMs);

 private:
  void SetUpLog();

  std::once_flag m_started;
  MainProgramPeer m_mainProgram;
  OrbPipe::OrbPipeServer m_server;
  int m_slot = 0;
  CString m_serverName;
  CString m_logFile;
  std::mutex m_seenLock;
  std::condition_variable m_seenChanged;
  size_t m_seen = 0;
};

// The one application object of the process (pushes taken from the main
// program beside this module).
CThumbnailProviderApp& TheThumbnailProviderApp();
