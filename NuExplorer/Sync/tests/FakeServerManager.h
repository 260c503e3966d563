// An in-process server manager for the sync tests: a tree of items by
// client path, failures set per operation, and a record of every call. It
// shows what a real server would hide (which deletes and moves were asked)
// and sets the per-thread last server error as the real managers do.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "NuExplorer/ServerManager/AsyncTransfer.h"
#include "NuExplorer/ServerManager/KelmoDriveServerOperations.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "controls/NoCase.h"
#include "security/Digest.h"

// Most operations first call Begin, which clears the last error, records the call and looks for a
// failure set under the operation's name; after that they read or change items under m_mutex. An
// int result is 1 for success and 0 for failure, with the reason in the last server error. The
// public fields are read without a common lock, so a test sets them before it starts threads that
// use the manager.
class FakeServerManager : public CServerManager, public KelmoDriveServerOperations {
 public:
  struct Item {
    bool folder = false;
    std::string content;
    std::int64_t modified = 1700000000;  // Unix seconds
    bool uploaded = true;
    bool passwordLocked = false;
    bool blocked = false;  // malware
  };

  // Client paths, compared without ASCII case.
  std::map<std::u16string, Item, NoCaseLess> items;
  // Records a depth-1 listing returns besides the items below the folder.
  std::map<std::u16string, std::vector<std::u16string>, NoCaseLess> extraChildren;
  // Paths whose PROPFIND fails (with 1000).
  std::set<std::u16string, NoCaseLess> unreadable;
  // Operation name -> the server error it fails with.
  std::map<std::string, std::uint32_t> failures;
  // An entry is the operation name, a space and the arguments, such as "PROPFIND 1 \My
  // Drive\docs". The text before the first space is the key looked up in failures, so a new entry
  // must start with the bare name.
  std::vector<std::string> calls;
  UpdatedFolderSet updatedFolders;
  // The times GetUpdateList was asked for, in order.
  std::vector<OrbCommon::FileTime> askedSince;
  // Called by AsyncGET after it wrote the body, before it completes.
  std::function<void(const std::u16string& localFile)> onDownloadBody;
  // Called by AsyncPUT after it read the body, before it completes.
  std::function<void(const std::u16string& localFile)> onUploadBody;

  // No parent is added or checked here, so a test adds the folders above a path itself. Adding a
  // path again in another case replaces the item but keeps the first spelling of the key.
  void AddFolder(const std::u16string& path) { items[path] = Item{true}; }
  void AddFile(const std::u16string& path, std::string content, std::int64_t modified = 1700000000) {
    Item item;
    item.content = std::move(content);
    item.modified = modified;
    items[path] = item;
  }
  // Counts entries that start with prefix, failed calls included. A bare path prefix also matches
  // longer paths: "GetUpdateList \My Drive" counts a call for "\My Drive\docs" too.
  int Count(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }

  // The blocking transfers are recorded and then refused with 100007, unless failures names
  // another code for them.
  int GET(CString, ServerProgressCallback, void*, INT64, INT64) override { return Fail("GET", 100007); }
  int GET(CString, CString, INT64, INT64) override { return Fail("GET", 100007); }
  char* GET(CString, int* length, INT64, INT64) override {
    *length = 0;
    Fail("GET", 100007);
    return nullptr;
  }
  // Depth 0 asks for one item, and a missing item is a success with an empty list, which is how a
  // caller tells "not there" from "not answered". Any other depth lists the direct children.
  int PROPFIND(CString path, CResourceObjectList& list, int depth, CPROPFINDParamater*) override {
    std::u16string p = path.GetString();
    // Begin has to run before the lock is taken: it locks m_mutex itself, and a std::mutex cannot
    // be locked twice by one thread.
    if (Begin("PROPFIND " + std::to_string(depth) + " " + U8(p))) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (unreadable.count(p)) return Fail(1000);
    auto it = items.find(p);
    if (depth == 0) {
      if (it == items.end()) return 1;
      Append(list, it->first, it->second);
      return 1;
    }
    // A listing starts with a record for the folder itself, which has an empty path. It is there
    // even when the folder is not in items, so such a listing succeeds without children.
    Append(list, u"", Item{true});
    // The root already ends in a backslash; a second one would match no child.
    const std::u16string prefix = p.ends_with(u"\\") ? p : p + u"\\";
    // A direct child starts with the prefix and has no further backslash. With "\My Drive\docs\"
    // (15 characters), "\My Drive\docs\a.txt" is listed and "\My Drive\docs\in\b" is not.
    for (const auto& [childPath, item] : items)
      if (childPath.size() > prefix.size() && EqualsNoCase(childPath.substr(0, prefix.size()), prefix) &&
          childPath.find(u'\\', prefix.size()) == std::u16string::npos)
        Append(list, childPath, item);
    // Extra paths go out as they are, as finished empty files. That lets a test send names the
    // tree would file elsewhere, such as one with a backslash in it.
    if (auto extra = extraChildren.find(p); extra != extraChildren.end())
      for (const std::u16string& raw : extra->second) Append(list, raw, Item{});
    return 1;
  }
  int MKCOL(CString path, CAPIParameter*) override {
    std::u16string p = path.GetString();
    if (Begin("MKCOL " + U8(p))) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The existing item is tested first, so a path that is taken gives 4046 whatever its parent
    // is.
    if (items.count(p)) return Fail(4046);
    if (!HasParent(p)) return Fail(100006);
    items[p] = Item{true};
    return 1;
  }
  int Delete(CString path, CDeleteParameter* parameter) override {
    std::u16string p = path.GetString();
    // The purge flag is recorded for the test to check; it does not change what is erased. No
    // parameter counts as 0.
    if (Begin("Delete " + U8(p) + " purge=" + std::to_string(parameter ? parameter->purge : 0))) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!items.count(p)) return Fail(100006);
    EraseTree(p);
    return 1;
  }
  int MOVE(CString source, CString destination, int* copied, CMOVEParameter* parameter) override {
    if (copied) *copied = 0;
    std::u16string from = source.GetString(), to = destination.GetString();
    if (Begin("MOVE " + U8(from) + " -> " + U8(to) + " replace=" + std::to_string(parameter ? parameter->replace : 0)))
      return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!items.count(from) || !HasParent(to)) return Fail(100006);
    // For a rename that changes only case, the lookup of the target finds the source itself.
    // Without the second test it would be refused as a duplicate, or erased by EraseTree before it
    // was moved.
    if (items.count(to) && !EqualsNoCase(from, to)) {
      if (!parameter || !parameter->replace) return Fail(4046);
      EraseTree(to);
    }
    // The old key is erased before the new one is written. In a case-only rename, assigning first
    // would find the old key and keep its spelling.
    Item item = items[from];
    items.erase(from);
    items[to] = item;
    return 1;
  }
  int PUT(CString, CString, CPUTParameter*) override { return Fail("PUT", 100007); }
  int PUT(CString, const char*, int, CPUTParameter*) override { return Fail("PUT", 100007); }
  CPartialUploadSession* CreatePartialUploadSession(CString, INT64, std::int32_t*, CPUTParameter*) override {
    return nullptr;
  }
  int GetVolumeSize(INT64&, INT64&, CVolumeSizeParameter*) override { return 0; }
  int GetPathRestriction(CString) override { return 0; }
  // Writes the item into the local file and hands back a completed holder.
  SAsyncTransfer* AsyncGET(CString path, CString localFile, INT64, INT64) override {
    std::u16string p = path.GetString();
    // A null return means that no transfer was started, and the reason is in the last server
    // error. Failures after this point are reported through the returned holder.
    if (Begin("AsyncGET " + U8(p))) return nullptr;
    // The content is copied so that the lock is gone before the file is written and onDownloadBody
    // runs; the callback may then call the manager again without a deadlock.
    std::string content;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = items.find(p);
      if (it == items.end()) {
        Fail(100007);
        return nullptr;
      }
      content = it->second.content;
    }
    auto* transfer = new SAsyncTransfer;
    std::string native;
    Platform::ToNativePath(localFile.GetString(), native);
    bool written;
    {
      std::ofstream out(native, std::ios::binary);
      out << content;
      // Closing flushes the buffered bytes, so a full disk may show only here. Testing the stream
      // before the close could miss it.
      out.close();
      written = !out.fail();
    }
    if (!written) {  // as the HTTP engine reports a failed write: a system error
      transfer->result.m_dwFlags = 0x200;
      transfer->result.m_dwLastError = ERROR_DISK_FULL;
      transfer->result.SetCompletionEvent();
      return transfer;
    }
    // The callback sees the whole file on disk while the transfer has not yet completed, so a test
    // can change the file or the state at that moment.
    if (onDownloadBody) onDownloadBody(localFile.GetString());
    // The completion event is not set, so a waiter stays blocked until the test sets it.
    if (leaveDownloadOpen) return transfer;  // the test ends it
    transfer->result.m_bCompleted = TRUE;
    // A status other than 200 still completes the transfer, with the body already in the local
    // file.
    transfer->result.m_dwStatus = downloadStatus;
    transfer->result.SetCompletionEvent();
    return transfer;
  }
  // Takes the file when the parent folder exists (else fails with 100006)
  // and answers uploadReply with uploadStatus.
  SAsyncTransfer* AsyncPUT(CString path, CString localFile, CAsyncPUTParameter* parameter) override {
    std::u16string p = path.GetString();
    if (Begin("AsyncPUT " + U8(p))) return nullptr;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!HasParent(p)) {
        Fail(kServerNotAllowed);
        return nullptr;
      }
      std::string native;
      Platform::ToNativePath(localFile.GetString(), native);
      std::ifstream in(native, std::ios::binary);
      Item item;
      item.content.assign(std::istreambuf_iterator<char>(in), {});
      // The tree changes only when the answer is a success: status 200, no "code" member in the
      // reply and no cancel. A refused upload leaves an earlier item at the path as it was.
      if (uploadStatus == 200 && uploadReply.find("\"code\"") == std::string::npos && !cancelUpload) items[p] = item;
    }
    if (onUploadBody) onUploadBody(localFile.GetString());
    // The cast gives null for a null parameter or one of another type, and the id is then not
    // handed back. Where it is, this happens whatever the upload's outcome.
    if (auto* kelmo = dynamic_cast<CKelmoDriveAsyncPUTParameter*>(parameter); kelmo && kelmo->fileId)
      *kelmo->fileId = u"new-id";
    auto* transfer = new SAsyncTransfer;
    // The extra byte holds the terminating zero, which the length leaves out: the default reply
    // takes 20 bytes and reports 19.
    transfer->result.m_pBody = static_cast<char*>(std::malloc(uploadReply.size() + 1));
    std::memcpy(transfer->result.m_pBody, uploadReply.c_str(), uploadReply.size() + 1);
    transfer->result.m_llBodyLength = static_cast<INT64>(uploadReply.size());
    // A cancelled upload is not completed and has status 0, yet its event is set below so that the
    // waiter wakes and can look at state.
    transfer->result.m_bCompleted = cancelUpload ? FALSE : TRUE;
    transfer->result.m_dwStatus = cancelUpload ? 0 : uploadStatus;
    if (cancelUpload) transfer->state = 1;  // as the user's stop leaves it
    transfer->result.SetCompletionEvent();
    return transfer;
  }
  int CheckUpload(CString parentPath, CString fileName, INT64, CCheckUploadParameter*) override {
    return Begin("CheckUpload " + U8(parentPath.GetString()) + " " + U8(fileName.GetString())) ? 0 : 1;
  }
  int SetModifyTime(CString path, FILETIME modified, CAPIParameter*) override {
    std::u16string p = path.GetString();
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // The time is recorded in the call text; the item keeps its own.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(modified.dwHighDateTime) << 32) | modified.dwLowDateTime;
    if (Begin("SetModifyTime " + U8(p) + " " + std::to_string(ticks))) return 0;
    return 1;
  }

  bool CheckNewApiResult(OrbNetwork::CHTTPSessionResult& result, const char*, const char*, int) override {
    // The HTTP status alone decides, and outside 200 to 299 it becomes the last server error. The
    // reply body is not read.
    if (result.m_dwStatus >= 200 && result.m_dwStatus < 300) return true;
    SetServerLastError(result.m_dwStatus);
    return false;
  }
  // The SHA-1 of the item's content, as the drive reports it.
  bool GetFileHash(CString path, CString& hash) override {
    if (Begin("GetFileHash " + U8(path.GetString()))) return false;
    std::string content;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = items.find(path.GetString());
      // Fail returns 0, so the comparison turns it into false after the error is set.
      if (it == items.end()) return Fail(100007) != 0;
      content = it->second.content;
    }
    DigestInput input;
    input.algorithm = 2;
    input.data = content.data();
    input.length = static_cast<int>(content.size());
    const CStringA hex = input.Sha1Hex();
    hash = CString(Platform::AnsiToUtf16(std::string(hex.GetString())).c_str());
    return true;
  }
  int PathToID(CString& id, CString path) override {
    if (Begin("PathToID " + U8(path.GetString()))) return 0;
    // The id is made from the path, "\a" giving "id-\a", so a test can foretell it. Whether the
    // item exists is not checked.
    id = CString(u"id-") + path;
    return 1;
  }
  int SetIDToPath(CString path, int kind, CString id) override {
    Begin("SetIDToPath " + U8(path.GetString()) + " " + std::to_string(kind) + " " + U8(id.GetString()));
    return 1;
  }
  bool GetUpdateList(UpdatedFolderSet& folders, CString folder, OrbCommon::FileTime since) override {
    if (Begin("GetUpdateList " + U8(folder.GetString()))) return false;
    // Only an answered question is noted here; a failed one shows in calls. The answer is the
    // whole updatedFolders set, whatever folder was asked for.
    askedSince.push_back(since);
    folders = updatedFolders;
    return true;
  }

  DWORD downloadStatus = 200;
  bool leaveDownloadOpen = false;
  DWORD uploadStatus = 200;
  bool cancelUpload = false;
  std::string uploadReply = "{\"fileId\":\"new-id\"}";

 private:
  static std::string U8(const std::u16string& s) { return Platform::Utf16ToUtf8(s); }
  // Records the call; true (with the last error set) when it is to fail.
  bool Begin(const std::string& call) {
    // Clearing first keeps an error from an earlier call on this thread from being read as this
    // call's.
    SetServerLastError(0);
    std::lock_guard<std::mutex> lock(m_mutex);
    calls.push_back(call);
    // Without a space, find gives npos and the whole text is the key, as for "GET".
    auto it = failures.find(call.substr(0, call.find(' ')));
    if (it == failures.end()) return false;
    SetServerLastError(it->second);
    SetServerLastErrorMessage(CString(u"refused"));
    return true;
  }
  int Fail(std::uint32_t code) {
    SetServerLastError(code);
    return 0;
  }
  // A failure the test has set wins over the code passed here, because Begin sets its own error
  // and the second Fail is not reached.
  int Fail(const std::string& call, std::uint32_t code) {
    if (Begin(call)) return 0;
    return Fail(code);
  }
  // An item right under the root needs no parent entry: the last backslash of "\My Drive" is at 0.
  // "\My Drive\docs" needs "\My Drive" to be there as a folder, and a path without a backslash has
  // no parent. The caller holds m_mutex.
  bool HasParent(const std::u16string& p) const {
    const std::size_t slash = p.rfind(u'\\');
    return slash == 0 || (slash != std::u16string::npos && items.count(p.substr(0, slash)) &&
                          items.at(p.substr(0, slash)).folder);
  }
  // The prefix ends in a backslash so that erasing "\a" takes "\a\b" but leaves "\ab". The caller
  // holds m_mutex.
  void EraseTree(const std::u16string& p) {
    const std::u16string prefix = p + u"\\";
    for (auto it = items.begin(); it != items.end();)
      it = (EqualsNoCase(it->first, p) || (it->first.size() > prefix.size() &&
                                            EqualsNoCase(it->first.substr(0, prefix.size()), prefix)))
               ? items.erase(it)
               : std::next(it);
  }
  static void Append(CResourceObjectList& list, const std::u16string& path, const Item& item) {
    CResourceObject* record = CResourceObjectList::AllocateBlock(1);
    record->path = CString(path);
    record->isFolder = item.folder;
    record->size = static_cast<std::int64_t>(item.content.size());
    record->createdTime = item.modified;
    record->modifiedTime = item.modified;
    record->isUploaded = item.uploaded;
    record->isPasswordLocked = item.passwordLocked;
    record->isBlocked = item.blocked;
    list.Add(record, 1);
  }

  // Mutable so that the const Count can lock it.
  mutable std::mutex m_mutex;
};
