/*
 * Watches folders through one completion port and hands settled changes to the owner. The producer
 * thread reads and parses the records, Consumer jobs drop the paths that the self-change registry
 * claims and merge the rest into m_pending, and the runner thread delivers a batch once a quiet
 * period has passed without a packet. m_folderLock guards the watched and retired buffers, and
 * m_waitState carries the wait time between the two threads. A closed folder's buffer may still be
 * the target of a read, so it is retired first and freed later.
 */
#include "NuExplorer/Sync/DirectoryWatcher.h"

#include <cstring>
#include <source_location>
#include <system_error>

#include "NuExplorer/Sync/DirectoryWatcherOwner.h"
#include "NuExplorer/Sync/LocalFileStatus.h"
#include "NuExplorer/Sync/SelfChangeRegistry.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/Sync/SyncMessages.h"
#include "NuExplorer/Sync/SyncPathRules.h"
#include "OrbFileSystem/OrbFileSystem.h"
#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Shell/PathIsUNC.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/DirectoryChanges.h"
#include "Platform/Win32/DriveType.h"
#include "Platform/Win32/FormatMessage.h"
#include "Platform/Win32/LongPathName.h"
#include "Platform/Win32/NtStatus.h"
#include "Platform/Win32/SharingCheck.h"
#include "Platform/Window/MessageQueue.h"

using OrbFileSystem::WinPath;

namespace {

constexpr DWORD kBufferSize = 0x100000;
// ReadDirectoryChangesW refuses buffers above 64 KB for network folders; 65535 bytes stays just
// below that.
constexpr DWORD kRemoteBufferSize = 0xFFFF;
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE;

OrbLogger DebugLogger(const std::source_location& location = std::source_location::current()) {
  return OrbLogger(u"Debug", true, location);
}

// The system's text of an error code, without its line end.
std::u16string SystemMessage(DWORD code) {
  LPWSTR text = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to its own buffer through this argument,
  // hence the cast and the LocalFree below.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                     nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&text), 0,
                     nullptr);
  if (length == 0) return GetLastError() == ERROR_MR_MID_NOT_FOUND ? u"ERROR_MR_MID_NOT_FOUND" : u"Unknown";
  std::u16string message(text, length >= 2 ? length - 2 : length);
  LocalFree(text);
  return message;
}

std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

}  // namespace

// The queues, events and port must exist before the two threads start, as both use them at once.
// The low half of m_waitState starts as the quiet period, with generation 0 above it.
DirectoryWatcher::DirectoryWatcher(DirectoryWatcherOwner* owner, DWORD quietPeriodMs)
    : m_owner(owner), m_quietPeriodMs(quietPeriodMs), m_waitState(quietPeriodMs) {
  m_jobQueue = std::make_unique<OrbAsync::OrbAsyncJobQueue<>>(u"JobQueueForDirectoryWatcher");
  // Restarts have a queue of their own: a long one would otherwise keep m_jobQueue busy, and the
  // runner waits for that queue to be idle before each batch.
  m_restartQueue = std::make_unique<OrbAsync::OrbAsyncJobQueue<>>(u"JobQueueForDirectoryWatcherRestart");
  m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Manual reset: the event stays set until the runner has finished a batch and resets it.
  m_batchEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_completionPort = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  m_producers.emplace_back([this] { ProducerThread(); });
  m_eventRunner = std::thread([this] { EventRunnerThared(); });
}

DirectoryWatcher::~DirectoryWatcher() {
  // A restart still to come would watch folders again: it is dropped, and a
  // running one is waited for.
  m_restartQueue->SetEnabled(false);
  m_restartQueue->Clear();
  m_restartQueue->WaitIdle();
  RemoveAll();
  SetEvent(m_stopEvent);
  // A batch already begun is delivered to its end before the runner sees the stop event, so the
  // owner must still be usable here.
  if (m_eventRunner.joinable()) m_eventRunner.join();
  CloseHandle(m_stopEvent);
  CloseHandle(m_batchEvent);
  // Closing the port is what wakes a producer blocked on it, so this has to come before the join.
  CloseHandle(m_completionPort);
  for (std::thread& producer : m_producers)
    if (producer.joinable()) producer.join();
  // The job queue goes only after both threads have ended, since the producer adds to it and the
  // runner waits on it.
  m_jobQueue.reset();
  m_restartQueue.reset();
  std::lock_guard<std::recursive_mutex> guard(m_folderLock);
  // The producer looks buffers up by address, so they are freed last.
  m_retiredBuffers.clear();
  m_watchedBuffers.clear();
}

bool DirectoryWatcher::Add(const std::u16string& path) {
  std::lock_guard<std::recursive_mutex> guard(m_folderLock);
  // Backup semantics allow a folder to be opened, and the overlapped flag is needed for reads that
  // complete through the port.
  HANDLE handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  // Every folder is bound with key 0; a completion is matched to its folder by the OVERLAPPED
  // address alone.
  if (handle == INVALID_HANDLE_VALUE || !CreateIoCompletionPort(handle, m_completionPort, 0, 0)) {
    const DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    SyncLogger().Error("CreateFile failed: {}({})", SystemMessage(error), error);
    return false;
  }
  auto buffer = std::make_unique<DirectoryBuffer>();
  buffer->handle = handle;
  buffer->path = path;
  const WinPath root = WinPath(path).root_path();
  const bool remote = GetDriveTypeW(root.native().c_str()) == DRIVE_REMOTE || PathIsUNCW(path.c_str());
  buffer->buffer.resize(remote ? kRemoteBufferSize : kBufferSize);
  DirectoryBuffer* raw = buffer.get();

  auto existing = m_watchedBuffers.find(path);
  if (existing != m_watchedBuffers.end()) {
    // Its read may still complete: the buffer lives until then.
    std::unique_ptr<DirectoryBuffer> replaced = std::move(existing->second);
    CloseBufferHandle(*replaced);
    Retire(std::move(replaced));
    existing->second = std::move(buffer);
  } else {
    m_watchedBuffers.emplace(path, std::move(buffer));
  }

  // No read is issued here. An empty packet carrying this buffer's OVERLAPPED wakes the producer,
  // which finds no records in it and issues the first read.
  if (PostQueuedCompletionStatus(m_completionPort, 0, 0, &raw->overlapped)) {
    SyncLogger().Info("Start tracking folders {}", path);
  } else {
    const DWORD error = GetLastError();
    SyncLogger().Error("IOCP Error: {}({})", SystemMessage(error), error);
  }
  return true;
}

bool DirectoryWatcher::Remove(const std::u16string& path) {
  std::lock_guard<std::recursive_mutex> guard(m_folderLock);
  auto it = m_watchedBuffers.find(path);
  if (it == m_watchedBuffers.end()) return false;
  std::unique_ptr<DirectoryBuffer> buffer = std::move(it->second);
  m_watchedBuffers.erase(it);
  CloseBufferHandle(*buffer);
  Retire(std::move(buffer));
  return true;
}

void DirectoryWatcher::RemoveAll() {
  std::lock_guard<std::recursive_mutex> guard(m_folderLock);
  for (auto& [path, buffer] : m_watchedBuffers) {
    CloseBufferHandle(*buffer);
    Retire(std::move(buffer));
  }
  m_watchedBuffers.clear();
}

// A null handle marks a closed buffer, so a second call does nothing.
void DirectoryWatcher::CloseBufferHandle(DirectoryBuffer& buffer) {
  if (!buffer.handle) return;
  CloseHandle(buffer.handle);
  buffer.handle = nullptr;
}

// Keyed by address and not by path, because the same path may be watched again while the old read
// is still outstanding. The entry goes when a completion for it is handled, or at the latest in
// the destructor.
void DirectoryWatcher::Retire(std::unique_ptr<DirectoryBuffer> buffer) {
  DirectoryBuffer* key = buffer.get();
  m_retiredBuffers[key] = std::move(buffer);
}

// The caller holds m_folderLock. The retired lookup uses the OVERLAPPED address as the buffer's
// own address, so overlapped must stay the first member of DirectoryBuffer.
DirectoryWatcher::DirectoryBuffer* DirectoryWatcher::FindBuffer(const OVERLAPPED* overlapped) {
  auto retired = m_retiredBuffers.find(reinterpret_cast<DirectoryBuffer*>(const_cast<OVERLAPPED*>(overlapped)));
  if (retired != m_retiredBuffers.end()) return retired->second.get();
  for (auto& [path, buffer] : m_watchedBuffers)
    if (&buffer->overlapped == overlapped) return buffer.get();
  return nullptr;
}

std::u16string DirectoryWatcher::LongPath(const std::u16string& path) const {
  WCHAR longPath[MAX_PATH + 1];
  const DWORD length = GetLongPathNameW(path.c_str(), longPath, MAX_PATH + 1);
  // On success the length excludes the terminator, so it is at most MAX_PATH. A larger value is
  // the size that would have been needed, and the path is then returned unchanged.
  if (length >= 1 && length <= MAX_PATH) return std::u16string(longPath, length);
  if (length > MAX_PATH) {
    SyncLogger().Error("The buffer is too small to contain the path. The required size is {}(Path: {})", length,
                       path);
    return path;
  }
  const DWORD error = GetLastError();
  // The item may have vanished since its record was written, so a missing path is not logged.
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
    SyncLogger().Error("GetLongPathNameW failed with error {}(Path: {})", error, path);
  return path;
}

// Asks for the next changes in the folder and everything below it; the caller holds m_folderLock.
// On failure the handle is closed but the buffer stays in its map, unwatched until the path is
// added again.
bool DirectoryWatcher::IssueRead(DirectoryBuffer& buffer) {
  if (ReadDirectoryChangesW(buffer.handle, buffer.buffer.data(), static_cast<DWORD>(buffer.buffer.size()), TRUE,
                            kNotifyFilter, nullptr, &buffer.overlapped, nullptr))
    return true;
  const DWORD error = GetLastError();
  SyncLogger().Error("ReadDirectoryChangesW Error {}: {} ({}, {})", error, SystemMessage(error),
                     Address(&buffer), Address(buffer.handle));
  CloseBufferHandle(buffer);
  return false;
}

// Handles a read that ended without usable records, and no new read is issued for it. The caller
// must not touch the buffer afterwards, since a retired one is freed at the end.
void DirectoryWatcher::HandleStatus(DirectoryBuffer& buffer, DWORD status) {
  const DWORD code = LsaNtStatusToWinError(static_cast<NTSTATUS>(status));
  if (code == ERROR_NOTIFY_CLEANUP) {
    DebugLogger().Info("DirectoryWatcher closed by user({:X}).", Address(&buffer));
  } else if (code == ERROR_NOTIFY_ENUM_DIR) {
    DebugLogger().Warn("{}({}, {})", SystemMessage(code), code, Address(&buffer));
    // Restarting waits for the pair's work: not on this thread, which reads
    // every folder.
    if (!m_restartQueue->Add([owner = m_owner, path = buffer.path] { owner->Restart(path); }) &&
        m_restartQueue->IsEnabled())
      SyncLogger().Error("The job failed to add in AsyncJobQueue");
  } else {
    DebugLogger().Warn("Internal error: {}({}, 0x{:X}, 0x{:X})", SystemMessage(code), code, Address(&buffer),
                       status);
    if (code == ERROR_NO_SYSTEM_RESOURCES)
      SyncLogger().Error("Not every folder under {} can be watched: the limit fs.inotify.max_user_watches is reached",
                         buffer.path);
  }
  // Does nothing for a buffer that is still watched, as that one is not in this map.
  m_retiredBuffers.erase(&buffer);
}

// Works on copied records and needs no lock.
DirectoryWatcher::DataForConsumer DirectoryWatcher::Parse(const std::u16string& watchedPath,
                                                          const std::vector<BYTE>& records) {
  DataForConsumer data;
  data.path = watchedPath;
  std::u16string folder = watchedPath;
  while (folder.size() > 1 && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  const WinPath base(folder);
  // The fixed part of a record must fit into what is left before its fields are read.
  for (std::size_t at = 0; at + offsetof(FILE_NOTIFY_INFORMATION, FileName) <= records.size();) {
    const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(records.data() + at);
    // FileNameLength counts bytes and the name has no terminator: 10 bytes give the 5 characters
    // of a.txt.
    std::u16string name(info->FileNameLength / sizeof(WCHAR), u'\0');
    std::memcpy(name.data(), info->FileName, name.size() * sizeof(WCHAR));
    WinPath item = base / WinPath(name);
    // Short names hold a "~"; no other path needs the long form.
    if (info->Action != FILE_ACTION_REMOVED && info->Action != FILE_ACTION_RENAMED_OLD_NAME &&
        item.native().find(u'~') != std::u16string::npos)
      item = WinPath(LongPath(item.native()));
    data.items.emplace_back(info->Action, std::move(item));
    // Offset 0 marks the last record; without this check the loop would read it forever.
    if (info->NextEntryOffset == 0) break;
    at += info->NextEntryOffset;
  }
  return data;
}

void DirectoryWatcher::ProducerThread() {
  for (;;) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    // The cast keeps the low 32 bits of the state, which are the time to wait.
    if (!GetQueuedCompletionStatus(m_completionPort, &bytes, &key, &overlapped,
                                   static_cast<DWORD>(m_waitState.load()))) {
      const DWORD error = GetLastError();
      // Without an OVERLAPPED no packet was taken: either the quiet period ran out, which signals
      // the runner, or the port is gone and the thread ends.
      if (!overlapped) {
        if (error == WAIT_TIMEOUT) {
          SetEvent(m_batchEvent);
          continue;
        }
        if (error != ERROR_ABANDONED_WAIT_0 && error != ERROR_INVALID_HANDLE)
          SyncLogger().Error("IOCP Error: {}({})", SystemMessage(error), error);
        DebugLogger().Info("IOCP Thread End");
        return;
      }
      if (error == ERROR_OPERATION_ABORTED) {
        SyncLogger().Info("DirectoryWatcher canceled by user.");
      } else {
        SyncLogger().Error("IOCP Error: {}({})", SystemMessage(error), error);
        std::lock_guard<std::recursive_mutex> guard(m_folderLock);
        if (DirectoryBuffer* buffer = FindBuffer(overlapped)) CloseBufferHandle(*buffer);
      }
      continue;
    }
    RearmQuietPeriod();

    std::vector<BYTE> records;
    std::u16string watchedPath;
    {
      std::lock_guard<std::recursive_mutex> guard(m_folderLock);
      DirectoryBuffer* buffer = FindBuffer(overlapped);
      if (!buffer) {
        DebugLogger().Warn("directory_buffer({:X}) is already freed. Skipping.", Address(overlapped));
        continue;
      }
      // A closed watch or an overflow can also arrive as a successful dequeue; only the status
      // stored in the OVERLAPPED tells them apart from real records.
      const DWORD status = static_cast<DWORD>(overlapped->Internal);
      if (status != STATUS_SUCCESS) {
        HandleStatus(*buffer, status);
        continue;
      }
      // The records are copied out and the next read armed before they are
      // looked at.
      if (bytes > 0)
        records.assign(buffer->buffer.begin(),
                       buffer->buffer.begin() + std::min<std::size_t>(bytes, buffer->buffer.size()));
      watchedPath = buffer->path;
      if (m_retiredBuffers.count(buffer)) {
        // Closed after this read had completed: no completion is to come.
        m_retiredBuffers.erase(buffer);
      } else {
        IssueRead(*buffer);
      }
    }
    // The empty packet posted by Add ends here, its work done by the read issued above.
    if (records.empty()) continue;
    DataForConsumer data = Parse(watchedPath, records);
    if (!m_jobQueue->Add([this, data = std::move(data)] { Consumer(data); }))
      SyncLogger().Error("The job failed to add in AsyncJobQueue");
    // Once the records are queued: the batch runner waits for them, or sees
    // that changes came after it looked.
    RearmQuietPeriod();
  }
}

// The upper 32 bits count generations and the lower 32 hold the timeout: with a 500 ms period, (3
// << 32) | 500 becomes (4 << 32) | 500. The new generation makes a runner that saw the old one
// fail to put the producer to sleep. Load and store are separate steps, which suffices for the
// single producer thread.
void DirectoryWatcher::RearmQuietPeriod() {
  const std::uint64_t generation = (m_waitState.load() >> 32) + 1;
  m_waitState.store((generation << 32) | m_quietPeriodMs);
}

void DirectoryWatcher::Consumer(const DataForConsumer& data) {
  SelfChangeRegistry& registry = m_owner->GetSelfChangeRegistry();
  const WinPath base(data.path);
  for (std::size_t index = 0; index < data.items.size(); ++index) {
    const auto& [action, path] = data.items[index];
    SyncLogger().Write(OrbLog::LogLevel::Debug, "[{}] {}: {}(Absolute path: {})", index,
                       FileActionToString(static_cast<FileAction>(action)),
                       OrbFileSystem::RelativeUri(path, base).native(), path.native());
    // A claimed path is dropped before the merge, so it neither refreshes the tray nor reaches the
    // owner.
    if (registry.Consume(path)) {
      SyncLogger().Write(OrbLog::LogLevel::Debug, "'{}' is skip path!", path.native());
      continue;
    }
    // Only the first change since the last batch posts a refresh; the runner clears the flag and
    // posts another when it is done.
    if (!m_changesAnnounced.exchange(true)) PostTrayRefresh();
    m_pending.Merge(action, path);
  }
}

void DirectoryWatcher::PostTrayRefresh() {
  if (HWND window = m_owner->GetMainWindow()) PostMessageW(window, UM_SYNC_TRAY_REFRESH, 0, 0);
}

void DirectoryWatcher::EventRunnerThared() {
  // The stop event comes first because the lowest signalled index is reported when both are set.
  const HANDLE events[] = {m_stopEvent, m_batchEvent};
  for (;;) {
    const DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0 + 1) return;
    // Records read before the quiet period ended belong to this batch.
    std::uint64_t state = m_waitState.load();
    m_jobQueue->WaitIdle();
    if (m_pending.Empty()) {
      // The producer sleeps until the next change, unless one came meanwhile.
      const std::uint64_t idle = (state & ~std::uint64_t{0xFFFFFFFF}) | INFINITE;
      m_waitState.compare_exchange_strong(state, idle);
    } else {
      // The timeout is left as it is after a batch, so the producer signals again. That is how
      // deferred entries are retried, until an empty round puts it to sleep.
      std::vector<FileActionInformation> batch = m_pending.TakeBatch();
      for (std::size_t i = 0; i < batch.size(); ++i) {
        FileActionInformation& entry = batch[i];
        switch (entry.action) {
          case FileAction::Added:
            // An addition with no known earlier action is delivered as RecursiveAdded; one that
            // followed another action stays Added.
            if (entry.previousAction == FileAction::Unknown) entry.action = FileAction::RecursiveAdded;
            [[fallthrough]];
          case FileAction::Modified:
          case FileAction::RecursiveAdded: {
            // The item was removed under one path and then appeared under another, so the owner
            // has to hear of the removal first. For a lone addition of B that was A, Removed A is
            // sent before B. If an earlier entry of the batch already names A, nothing extra is
            // sent.
            if (entry.previousAction == FileAction::Removed && entry.previousPath != entry.path) {
              bool earlier = false;
              for (std::size_t j = 0; j < i && !earlier; ++j)
                earlier = EqualsNoCase(batch[j].path.native(), entry.previousPath.native());
              if (!earlier) {
                SyncLogger().Info("Prev. event: {}({})", FileActionToString(FileAction::Removed),
                                  entry.previousPath.native());
                m_owner->AddLocalAction({FileAction::Removed, {}, entry.previousPath});
              }
            }
            // False means not readable yet: the entry goes back to m_pending for a later batch,
            // except for names starting with a tilde, which are given up.
            if (!AddEventProcess(entry) && !IsNameStartingWithTilde(entry.path)) m_pending.Defer(entry);
            break;
          }
          case FileAction::Removed:
            RemoveEventProcess(entry);
            break;
          case FileAction::Renamed:
          case FileAction::Moved:
            MoveEventProcess(entry);
            break;
          default:
            SyncLogger().Warn("Unknown action: {} ({}, {})", FileActionToString(entry.action),
                              entry.oldPath.native(), entry.path.native());
            break;
        }
      }
    }
    if (m_changesAnnounced.exchange(false)) PostTrayRefresh();
    // A signal that came during the batch is cleared too. It is not lost, because the producer
    // keeps timing out until it is put to sleep.
    ResetEvent(m_batchEvent);
  }
}

// Returns true when the entry is finished, either delivered or vanished, and false when the caller
// should try it again later.
bool DirectoryWatcher::AddEventProcess(const FileActionInformation& entry) {
  SyncLogger().Info("Refined event: {}({})", FileActionToString(entry.action), entry.path.native());
  const std::u16string longPath = OrbFileSystem::ToLongPath(entry.path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  DWORD error = LocalFileStatus::Query(longPath, data);
  if (LocalFileStatus::IsMissing(error)) return true;  // vanished: nothing to deliver
  if (error != 0) {
    SyncLogger().Error("std::filesystem::exist({}) error: {}", longPath, LocalFileStatus::SystemMessage(error));
    return false;
  }
  // Folders skip the sharing test and are delivered at once.
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = LocalFileStatus::Query(longPath, data);
    if (error != 0 && !LocalFileStatus::IsMissing(error)) {
      SyncLogger().Error("std::filesystem::is_directory({}) error: {}", longPath,
                         LocalFileStatus::SystemMessage(error));
      return false;
    }
    HANDLE file = CreateFileW(longPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD openError = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (file != INVALID_HANDLE_VALUE) {
      // A successful open does not settle it; the check on the open file supplies the code that is
      // tested below.
      openError = Platform::SharingCheckForRead(file);
      CloseHandle(file);
    }
    // Only a sharing violation holds the file back. With other open errors, such as access denied,
    // the action is still delivered.
    if (openError == ERROR_SHARING_VIOLATION) {
      SyncLogger().Error("CreateFile({}) error: {}", longPath, LocalFileStatus::SystemMessage(openError));
      return false;  // still being written
    }
  }
  m_owner->AddLocalAction({entry.action, {}, entry.path});
  return true;
}

// Delivered without looking at the disk, so this entry is never deferred.
void DirectoryWatcher::RemoveEventProcess(const FileActionInformation& entry) {
  SyncLogger().Info("Refined event: {}({})", FileActionToString(entry.action), entry.path.native());
  m_owner->AddLocalAction({FileAction::Removed, {}, entry.path});
}

void DirectoryWatcher::MoveEventProcess(const FileActionInformation& entry) {
  SyncLogger().Info("Refined event: {}({} -> {})", FileActionToString(entry.action), entry.oldPath.native(),
                    entry.path.native());
  // Both paths go along, and neither is checked on disk first.
  m_owner->AddLocalAction({entry.action, entry.oldPath, entry.path});
}
