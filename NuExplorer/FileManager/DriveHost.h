// What the drive asks of the program around it: the main window's notices
// and texts, and the accounts' drive letters, service information and drive
// names. The program installs its host once at start. Without one, the
// drive talks to this base class, which records every notice (for tests
// and the log) and answers the questions with the defaults noted.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/MFC/CString.h"

class CDriveHost {
 public:
  struct Notice {
    std::string kind;  // "dialog", "box", "toast", "extension toast", "balloon"
    CString text;
  };

  CDriveHost() = default;
  virtual ~CDriveHost() = default;
  CDriveHost(const CDriveHost&) = delete;
  CDriveHost& operator=(const CDriveHost&) = delete;

  // A message-dialog request with an empty title, the text key of the
  // user-interface program, type 2 and no callbacks.
  virtual void PostMessageDlgRequest(CString textKey);
  // A message box with an OK button.
  virtual void ShowMessageBox(CString text);
  // Whether desktop toasts can be shown; false.
  virtual bool CanShowToasts();
  virtual void ShowToast(int kind, CString text, bool once);
  virtual void ShowRestrictExtensionsToast(CString text, CString extension);
  virtual void ShowChangeBalloon(CString text);
  // The main window's generic message dialog of the kind.
  virtual void ShowCommonDlgEx(int kind, CString text);
  // The upload progress dialog: shown with the percentage of the running
  // uploads, refreshed, and closed when they are done.
  virtual void ShowUploadProgress(int percent);
  virtual void CloseUploadProgress();
  // Whether the program is quitting (the main window's exit flag); false.
  virtual bool IsProgramExiting();
  // The user-interface program's text of a key; the key itself.
  virtual CString GetLocalString(CString key);

  // The free drive letters in the accounts' order ("WXYZ..."); none.
  virtual CString ListFreeDriveLetters(CString keep);
  // Whether the signed-in user may not download files of the lower-case
  // extension; false.
  virtual bool IsRestrictedExtension(CString extension);
  // The signed-in user's private folder and message service; false.
  virtual bool UsePrivateFolder();
  virtual bool MessageService();
  // The user renamed the disk at the drive letter ("W:"); nothing.
  virtual void StoreDriveName(CString driveLetter, CString name);
  // Tells the shell extensions (target "_ALL_SHELL_EXTENSION_", or one of
  // them) to read the overlay icons again: recorded as an "overlay refresh"
  // notice and passed to the refresher installed, if any.
  virtual void SendOverlayIconRefresh(CString target);

  // The notices recorded so far, oldest first.
  std::vector<Notice> Notices();
  void ClearNotices();

 protected:
  void Record(std::string kind, CString text);

 private:
  std::mutex m_lock;
  std::vector<Notice> m_notices;
};

// The host installed, or the process's recording base host.
CDriveHost& GetDriveHost();
// Not owned; null restores the base host. Installed before any drive works.
void SetDriveHost(CDriveHost* host);
// The refresher behind CDriveHost::SendOverlayIconRefresh, installed by the
// shell extensions' manager; empty removes it.
void SetOverlayIconRefresher(std::function<void(const CString& target)> refresher);
// Installs the host unless one is installed already; true when it did.
bool InstallDriveHostIfNone(CDriveHost* host);
