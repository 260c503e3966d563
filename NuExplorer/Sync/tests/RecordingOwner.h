// The owner of a pair as the processor and the transactions see it, for
// tests: a real self-change registry and download journal, and a record of
// the transfers and row updates asked for.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "NuExplorer/ServerManager/AsyncTransfer.h"
#include "NuExplorer/Sync/DownloadJournal.h"
#include "NuExplorer/Sync/SelfChangeRegistry.h"
#include "NuExplorer/Sync/SyncFolderOwner.h"
#include "Platform/Text/CodePage.h"

class RecordingOwner : public SyncFolderOwner {
 public:
  SelfChangeRegistry& GetSelfChangeRegistry() override { return registry; }
  std::shared_ptr<DownloadJournal> GetDownloadJournal(const std::string&) override { return journal; }
  bool AddRunningTransfer(const std::string&, const OrbFileSystem::WinPath& local, const OrbFileSystem::WinPath& server,
                          SAsyncTransfer* transfer) override {
    Note("AddRunningTransfer " + U8(local) + " " + U8(server));
    if (onAddRunningTransfer) onAddRunningTransfer(transfer);
    return true;
  }
  bool RemoveRunningTransfer(const OrbFileSystem::WinPath& local, const OrbFileSystem::WinPath& server) override {
    Note("RemoveRunningTransfer " + U8(local) + " " + U8(server));
    return false;
  }
  bool UpdateDatabasePath(const OrbFileSystem::WinPath& local, FileAttributesInterface&, FileAttributesInterface&,
                          SyncFolderInterface&) override {
    Note("UpdateDatabasePath " + U8(local));
    return updateSucceeds;
  }
  bool DeleteTuples(const std::string&, FileAttributesInterface&, const OrbFileSystem::WinPath& local) override {
    Note("DeleteTuples " + U8(local));
    return true;
  }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

  SelfChangeRegistry registry;
  std::shared_ptr<DownloadJournal> journal;
  bool updateSucceeds = true;
  // Runs on the transfer's thread once it is registered (a test ends it).
  std::function<void(SAsyncTransfer*)> onAddRunningTransfer;

 private:
  static std::string U8(const OrbFileSystem::WinPath& p) { return Platform::Utf16ToUtf8(p.native()); }
  void Note(std::string call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
  }
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
};
