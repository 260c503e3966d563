// The main program's commands of the file manager's context menu on items
// of the company drive: web pages for sharing, links, requests, viewing,
// permissions and lock information; mail; locking and unlocking; and the
// unmount. Each command runs on a thread of its own, on a copy of the
// invocation taken when it arrived.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "NuExplorer/Accounts/Account.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CExplorerManager;
class KelmoDriveServerManager;

// What the commands use of the program around them.
class ContextMenuHost {
 public:
  virtual ~ContextMenuHost() = default;
  // The conditional-access check (both flags set).
  virtual bool CanAccessService() = 0;
  virtual void SubmitEvent(const CStringA& screen, const CStringA& category, const CStringA& action) = 0;
  // The current account's drive for the drive letter.
  virtual CDriveHold CurrentDrive(const CString& letter) = 0;
  virtual bool IsProgressFile(const CString& letter, const CString& path) = 0;
  // The user-interface program's text of the key, or the key itself.
  virtual CString LocalString(const CStringA& key) = 0;
  // The message dialog of the user-interface program (3153), not modal.
  virtual void PostMessageDialog(const CString& title, const CString& content, int style,
                                 std::function<void()> onOk) = 0;
  // The error message: the full dialog of type 1, width 420, the error icon.
  virtual void ShowError(const CString& text) = 0;
  virtual void ShowCommonDlg(const CString& text, int type) = 0;
  virtual void CloseAllDialogs() = 0;
  // The active account's logout (login id kept, not a disconnection).
  virtual void LogoutActiveAccount() = 0;
  // One work item on the shared thread pool.
  virtual void QueueWork(std::function<void()> work) = 0;
  // The company drive's web pages ("permission", "memberShare",
  // "linkShare", "fileRequest", "linkHistory", "viewer") and its calls.
  virtual bool OpenPage(KelmoDriveServerManager& server, const char* page, const CString& path) = 0;
  virtual bool OpenMailPage(KelmoDriveServerManager& server, const std::vector<CString>& paths) = 0;
  virtual bool OpenFileLockInformation(KelmoDriveServerManager& server, const std::vector<CString>& paths) = 0;
  virtual bool ChangeLockFile(KelmoDriveServerManager& server, const CString& path, bool lock) = 0;
};

// The program's services and the company drive's own calls.
ContextMenuHost& ProgramContextMenuHost();

class CContextMenuAgent {
 public:
  // The invocation is read from the hub's context-menu result.
  explicit CContextMenuAgent(CExplorerManager& hub, ContextMenuHost* host = nullptr);
  // Waits for the commands still running.
  ~CContextMenuAgent();
  CContextMenuAgent(const CContextMenuAgent&) = delete;
  CContextMenuAgent& operator=(const CContextMenuAgent&) = delete;

  // Takes a copy of the invocation just received and runs its command on a
  // new thread.
  void Dispatch();
  // Waits (at most timeoutMs) until no command runs.
  bool WaitIdle(DWORD timeoutMs);

  // One item of a selection and its derived paths.
  struct Item {
    CString fullPath;  // "W:\a\b.txt"
    CString inDrive;   // "\a\b.txt"
    CString parent;    // "\a"
  };
  struct Invocation {
    INT32 command = 0;
    CString folder;
    std::vector<Item> items;
  };

 private:
  void RunCommand(const Invocation& invocation);
  // The active company drive with its server manager; empty otherwise.
  CDriveHold CompanyDrive(const Invocation& invocation, KelmoDriveServerManager** server);
  void OpenItemPage(const Invocation& invocation, const char16_t* method, const char* page, bool itemCheck,
                    bool stripTrailing);
  void DoOpenWithDocumentViewer(const Invocation& invocation);
  void DoSendTo(const Invocation& invocation, const CString& type);
  void DoUnmount();
  void DoChangeFilesLock(const Invocation& invocation, bool lock);
  void LockFilesAndReport(const Invocation& invocation);
  void LockFiles(const Invocation& invocation, INT64& locked);
  void UnLockFiles(const Invocation& invocation);
  // Locks or unlocks each selected item not yet in that state; counts the changes.
  void ChangeLocks(const Invocation& invocation, bool lock, INT64& changed);
  int DoChangeFileLock(const Invocation& invocation, const Item* item, bool lock);
  void DoOpenFileLockInformation(const Invocation& invocation);
  void NotFoundMessage(std::uint32_t id, const char16_t* fallback);

  CExplorerManager& m_hub;
  ContextMenuHost& m_host;
  std::mutex m_threadsLock;
  std::condition_variable m_threadsIdle;
  int m_nThreads = 0;
};
