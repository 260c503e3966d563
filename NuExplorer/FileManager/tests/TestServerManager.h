// A server manager for the drive's tests: PROPFIND answers the records set
// for a path, the to-memory GET answers the bytes set for a path (optionally
// held at a gate until the test opens it); every call is recorded.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NuExplorer/ServerManager/PartialUploadSession.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "Platform/Win32/File.h"

// What a partial upload session received.
struct SentUpload {
  CString path;
  INT64 total = 0;
  std::vector<std::size_t> blocks;  // sizes in order
  std::string data;
  bool finished = false;
  bool cancelled = false;
};

class TestUploadSession : public CPartialUploadSession {
 public:
  explicit TestUploadSession(std::shared_ptr<SentUpload> record) : m_record(std::move(record)) {}
  int SendData(const BYTE* data, DWORD length) override {
    m_record->blocks.push_back(length);
    m_record->data.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  int Cancel() override {
    m_record->cancelled = true;
    return 0;
  }
  int Finish() override {
    m_record->finished = true;
    return 0;
  }

 private:
  std::shared_ptr<SentUpload> m_record;
};

class TestServerManager : public CServerManager {
 public:
  // Partial upload sessions made, in order; none are made while refused.
  std::vector<std::shared_ptr<SentUpload>> uploads;
  bool refuseUploadSessions = false;

  struct Call {
    std::string name;
    CString path;
    INT64 start;
    INT64 end;
  };

  std::map<CString, std::vector<CResourceObject>> records;
  std::map<CString, std::string> contents;

  // While closed, to-memory GETs wait at the gate (and count as waiting).
  void CloseGate() {
    std::lock_guard lock(m_mutex);
    m_gateOpen = false;
  }
  // Told under the lock: a waiter let through may end the drive, and this
  // manager with it, at once.
  void OpenGate() {
    std::lock_guard lock(m_mutex);
    m_gateOpen = true;
    m_changed.notify_all();
  }
  void WaitForWaiting(int count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_waiting >= count; });
  }
  std::vector<Call> Calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  std::vector<Call> CallsOf(const std::string& name) {
    std::vector<Call> result;
    for (const Call& call : Calls())
      if (call.name == name) result.push_back(call);
    return result;
  }

  // A streaming GET the test feeds through its callback.
  struct Stream {
    CString path;
    ServerProgressCallback callback;
    void* userData;
    INT64 start;
  };
  bool refuseStreams = false;
  int GET(CString path, ServerProgressCallback callback, void* userData, INT64 start, INT64 end) override {
    {
      std::lock_guard lock(m_mutex);
      m_calls.push_back({"STREAM", path, start, end});
      if (refuseStreams) return 0;
      m_streams.push_back({path, callback, userData, start});
    }
    m_changed.notify_all();
    return 1;
  }
  // The streams started so far, once there are count of them.
  std::vector<Stream> WaitForStreams(std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_streams.size() >= count; });
    return m_streams;
  }
  // Writes bytes start to end (clamped) of the path's content at the same
  // offsets of the local file; 1 on success, 0 for a path without content.
  int GET(CString path, CString localFile, INT64 start, INT64 end) override {
    std::string part;
    {
      std::lock_guard lock(m_mutex);
      m_calls.push_back({"GETFILE", path, start, end});
      auto it = contents.find(path);
      if (it == contents.end()) return 0;
      const INT64 last = std::min<INT64>(end, static_cast<INT64>(it->second.size()) - 1);
      if (last >= start) part = it->second.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(last - start + 1));
    }
    HANDLE file = CreateFileW(localFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    LARGE_INTEGER at;
    at.QuadPart = start;
    DWORD put = 0;
    const bool ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
                    ::WriteFile(file, part.data(), static_cast<DWORD>(part.size()), &put, nullptr);
    CloseHandle(file);
    return ok ? 1 : 0;
  }
  char* GET(CString path, int* length, INT64 start, INT64 end) override {
    std::unique_lock lock(m_mutex);
    m_calls.push_back({"GET", path, start, end});
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_gateOpen; });
    --m_waiting;
    *length = 0;
    auto it = contents.find(path);
    if (it == contents.end()) return nullptr;
    std::string part = it->second.substr(static_cast<std::size_t>(start),
                                         static_cast<std::size_t>(end - start + 1));
    char* bytes = static_cast<char*>(std::malloc(part.size() + 1));
    std::memcpy(bytes, part.data(), part.size());
    *length = static_cast<int>(part.size());
    return bytes;
  }
  int PROPFIND(CString path, CResourceObjectList& list, int depth, CPROPFINDParamater*) override {
    std::vector<CResourceObject> found;
    {
      std::lock_guard lock(m_mutex);
      m_calls.push_back({"PROPFIND", path, depth, 0});
      auto it = records.find(path);
      if (it == records.end()) return 0;
      found = it->second;
    }
    if (found.empty()) return 1;
    CResourceObject* block = CResourceObjectList::AllocateBlock(static_cast<std::int64_t>(found.size()));
    for (std::size_t i = 0; i < found.size(); ++i) block[i] = found[i];
    list.Add(block, static_cast<std::int64_t>(found.size()));
    return 1;
  }
  int MKCOL(CString, CAPIParameter*) override { return 0; }
  int Delete(CString, CDeleteParameter*) override { return 0; }
  int MOVE(CString, CString, int*, CMOVEParameter*) override { return 0; }
  // Answers putResult; a failure leaves putError as the thread's last error.
  int putResult = 1;
  std::uint32_t putError = 0;
  std::thread::id putThread;
  int PUT(CString path, CString localFile, CPUTParameter*) override {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({"PUT", path, 0, 0});
    m_putLocalFile = localFile;
    putThread = std::this_thread::get_id();
    if (!putResult) SetServerLastError(putError);
    return putResult;
  }
  CString PutLocalFile() {
    std::lock_guard lock(m_mutex);
    return m_putLocalFile;
  }
  int PUT(CString, const char*, int, CPUTParameter*) override { return 0; }
  CPartialUploadSession* CreatePartialUploadSession(CString path, INT64 size, std::int32_t* error,
                                                    CPUTParameter*) override {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({"SESSION", path, size, 0});
    if (refuseUploadSessions) {
      if (error) *error = 5;
      return nullptr;
    }
    auto record = std::make_shared<SentUpload>();
    record->path = path;
    record->total = size;
    uploads.push_back(record);
    return new TestUploadSession(record);
  }
  int GetVolumeSize(INT64&, INT64&, CVolumeSizeParameter*) override { return 0; }
  int GetPathRestriction(CString) override { return 0; }
  SAsyncTransfer* AsyncGET(CString, CString, INT64, INT64) override { return nullptr; }
  SAsyncTransfer* AsyncPUT(CString, CString, CAsyncPUTParameter*) override { return nullptr; }
  int CheckUpload(CString, CString, INT64, CCheckUploadParameter*) override { return 0; }
  int SetModifyTime(CString, FILETIME, CAPIParameter*) override { return 0; }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_gateOpen = true;
  int m_waiting = 0;
  std::vector<Call> m_calls;
  std::vector<Stream> m_streams;
  CString m_putLocalFile;
};
