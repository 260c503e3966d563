// The active account's lists of failed and conflicting sync items as the
// user-interface program shows them, their removal, the retry of the failed
// items and showing a local file in its folder; and the help-link table of
// the same pages.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "NuExplorer/Sync/ConflictList.h"
#include "NuExplorer/Sync/SyncFailHandler.h"
#include "NuExplorer/UIInterfaces/UIHandler.h"
#include "Platform/MFC/CString.h"

class FolderSyncManager;

class IErrorAndConflictHandler : public UIHandler {
 public:
  virtual CString GetSyncFailList() = 0;
  virtual CString GetSyncConflictList() = 0;
  virtual void RetrySyncFailItems() = 0;
  virtual void RemoveSyncFailItems(const std::string& keys) = 0;
  virtual void RemoveAllSyncFailList() = 0;
  virtual void RemoveSyncConflictItem(const CString& key) = 0;
  virtual void RemoveAllSyncConflictList() = 0;
  virtual void LocateLocalFile(const CString& path) = 0;
};

class ErrorAndConflictHandler : public IErrorAndConflictHandler {
 public:
  // The sync engine the lists come from; null (the start) answers empty
  // lists and removes nothing. Not owned.
  void SetSyncEngine(FolderSyncManager* engine) { m_engine.store(engine); }

  // A JSON array, one object per shown failed item, and a LF; the records
  // are kept for the removals.
  CString GetSyncFailList() override;
  // A JSON array, one object per conflict, times in local time, and a LF.
  CString GetSyncConflictList() override;
  // Requeues the failed items; "refreshSyncFail" tells the program when done.
  void RetrySyncFailItems() override;
  // keys: a JSON array (or object) of the "key" texts of the fail list.
  void RemoveSyncFailItems(const std::string& keys) override;
  void RemoveAllSyncFailList() override;
  void RemoveSyncConflictItem(const CString& key) override;
  void RemoveAllSyncConflictList() override;
  // Shows the file selected in its folder; a missing file is only logged.
  void LocateLocalFile(const CString& path) override;

 private:
  std::atomic<FolderSyncManager*> m_engine{nullptr};
  // Each list under its own lock, never held while the engine is called or
  // a message posted: pipe workers serve requests at once.
  std::mutex m_failLock;
  std::vector<SyncFailRecord> m_failList;
  std::mutex m_conflictLock;
  std::vector<ConflictList::Item> m_conflictList;
};

// Tells the user-interface program that the fail list changed; best effort.
void SendRefreshSyncFail();

class FaqLinksHandler : public UIHandler {
 public:
  // Nine objects {"id", "question_key", "url"} as a JSON array, and a LF.
  CString GetFaqLinks();
};
