// Watches the local folders of the sync pairs and hands their changes,
// merged per path and paired into renames and moves, to the owner once
// changes have been quiet for a while.
//
// Threads: the producer waits on the completion port of all watched folders,
// copies each completed read and arms the next; the consumer, a job of
// "JobQueueForDirectoryWatcher", drops the engine's own changes and merges
// the rest into the pending actions; the event runner delivers the pending
// actions when the quiet period after the last change has passed. A pair
// whose folder lost change records is restarted through the owner on
// "JobQueueForDirectoryWatcherRestart", so that no read waits meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "NuExplorer/Sync/PendingFileActions.h"
#include "OrbAsync/OrbAsyncJobQueue.h"
#include "OrbFileSystem/WinPath.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/Types.h"

class DirectoryWatcherOwner;

class DirectoryWatcher {
 public:
  static constexpr DWORD kDefaultQuietPeriodMs = 5000;

  // Starts the job queues, the completion port and both threads (a thread
  // that cannot be started throws std::system_error).
  explicit DirectoryWatcher(DirectoryWatcherOwner* owner, DWORD quietPeriodMs = kDefaultQuietPeriodMs);
  // Stops watching every folder, ends the threads and frees every buffer.
  ~DirectoryWatcher();
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  // Starts watching a folder and its whole subtree; false when the folder
  // cannot be opened for watching.
  bool Add(const std::u16string& path);
  // Stops watching a folder; false when it was not watched under exactly
  // this spelling.
  bool Remove(const std::u16string& path);
  void RemoveAll();

  // The long form of a path that may hold short names.
  std::u16string LongPath(const std::u16string& path) const;

 private:
  struct DirectoryBuffer {
    OVERLAPPED overlapped{};  // first: the buffer is found by its address
    HANDLE handle = nullptr;  // null once closed
    std::u16string path;
    std::vector<BYTE> buffer;
  };
  struct DataForConsumer {
    std::u16string path;
    std::vector<std::pair<DWORD, OrbFileSystem::WinPath>> items;
  };

  void ProducerThread();
  void Consumer(const DataForConsumer& data);
  void EventRunnerThared();
  bool AddEventProcess(const FileActionInformation& entry);
  void RemoveEventProcess(const FileActionInformation& entry);
  void MoveEventProcess(const FileActionInformation& entry);

  DirectoryBuffer* FindBuffer(const OVERLAPPED* overlapped);
  void CloseBufferHandle(DirectoryBuffer& buffer);
  void Retire(std::unique_ptr<DirectoryBuffer> buffer);
  bool IssueRead(DirectoryBuffer& buffer);
  DataForConsumer Parse(const std::u16string& watchedPath, const std::vector<BYTE>& records);
  // A change came: the quiet period starts again.
  void RearmQuietPeriod();
  void HandleStatus(DirectoryBuffer& buffer, DWORD status);
  void PostTrayRefresh();

  std::recursive_mutex m_folderLock;
  std::atomic<bool> m_changesAnnounced{false};
  DirectoryWatcherOwner* m_owner;
  const DWORD m_quietPeriodMs;
  std::unordered_map<DirectoryBuffer*, std::unique_ptr<DirectoryBuffer>> m_retiredBuffers;
  std::unordered_map<std::u16string, std::unique_ptr<DirectoryBuffer>> m_watchedBuffers;
  std::unique_ptr<OrbAsync::OrbAsyncJobQueue<>> m_jobQueue;
  std::unique_ptr<OrbAsync::OrbAsyncJobQueue<>> m_restartQueue;
  // The producer's wait in ms (low half) and a count of the changes that
  // re-armed it (high half), so that the runner never makes a wait infinite
  // over a change it has not seen.
  std::atomic<std::uint64_t> m_waitState;
  PendingFileActions m_pending;
  HANDLE m_stopEvent = nullptr;
  HANDLE m_batchEvent = nullptr;
  HANDLE m_completionPort = nullptr;
  std::thread m_eventRunner;
  std::vector<std::thread> m_producers;
};
