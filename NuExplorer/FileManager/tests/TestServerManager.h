// A server manager for the drive's tests: PROPFIND answers the records set
// for a path, the to-memory GET answers the bytes set for a path (optionally
// held at a gate until the test opens it); every call is recorded.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "NuExplorer/ServerManager.h"

class TestServerManager : public CServerManager {
 public:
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
  void OpenGate() {
    {
      std::lock_guard lock(m_mutex);
      m_gateOpen = true;
    }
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

  int GET(CString, ServerProgressCallback, void*, INT64, INT64) override { return 0; }
  int GET(CString, CString, INT64, INT64) override { return 0; }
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
  int PUT(CString, CString, CPUTParameter*) override { return 0; }
  int PUT(CString, const char*, int, CPUTParameter*) override { return 0; }
  CPartialUploadSession* CreatePartialUploadSession(CString, INT64, std::int32_t*, CPUTParameter*) override {
    return nullptr;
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
};
