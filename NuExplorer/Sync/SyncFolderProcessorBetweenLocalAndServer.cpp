/*
 * Carries out single sync operations: Folder1 methods work on the local disk through Win32 and the
 * shell, Folder2 methods call the server object. Local changes are announced to the owner's
 * self-change registry, so that sync can tell its own changes from the user's. A download runs as
 * a chain of undoable steps backed by a journal; an upload sends one file and creates a missing
 * parent folder when the server's error calls for it. Failures leave their cause in the thread's
 * LastSyncError, which callers should read before starting another operation.
 */
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"

#include <json/json.h>

#include <atomic>

#include "NuExplorer/ServerManager/AsyncTransfer.h"
#include "NuExplorer/ServerManager/KelmoDriveServerOperations.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "NuExplorer/Sync/SyncStepObserver.h"
#include "NuExplorer/Sync/DownloadJournal.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/LocalChangeBracket.h"
#include "NuExplorer/Sync/LocalFileStatus.h"
#include "NuExplorer/Sync/RunningTransfer.h"
#include "NuExplorer/Sync/ServerFileAttribute.h"
#include "NuExplorer/Sync/SyncErrorCode.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/Sync/SyncTransaction.h"
#include "OrbCommon/JsonUtil.h"
#include "OrbFileSystem/OrbFileSystem.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "Platform/Shell/Com.h"
#include "Platform/Shell/FileOperation.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FileSystem.h"
#include "controls/NoCase.h"

using OrbFileSystem::WinPath;

namespace {

// One observer for the whole process, shared by all processors; atomic because downloads may run
// while it is being set.
std::atomic<void (*)(int)> g_downloadStepObserver{nullptr};

// Used only to decide whether a failure is logged. Results and recorded errors are the same
// without a network.
bool NetworkUp() { return NetworkLibrary::IsNetworkAvailableCached() != 0; }

// The message is filled in after SetLastSyncError, so that it belongs to the error just recorded.
void RecordWithDescription(SyncFailType type, std::int64_t code) {
  SetLastSyncError(type, code);
  GetLastSyncError().message = GetServerLastErrorMessage().GetString();
}

// Gives null for a missing server as well as for one of another type, so callers need a single
// test before using drive-only calls.
KelmoDriveServerOperations* DriveOf(const std::shared_ptr<CServerManager>& server) {
  return dynamic_cast<KelmoDriveServerOperations*>(server.get());
}

// Root name and separators only ("\", "C:\", "\\server\share\").
bool IsOnlyRoot(const WinPath& path) { return !path.empty() && !path.has_relative_path(); }

}  // namespace

// The owner is a plain pointer that is not owned here and must outlive the processor. The server
// is shared and may be null; the Folder2 methods then fail instead of calling it.
SyncFolderProcessorBetweenLocalAndServer::SyncFolderProcessorBetweenLocalAndServer(
    std::string accountId, SyncType syncType, std::shared_ptr<CServerManager> server, SyncFolderOwner* owner)
    : m_accountId(std::move(accountId)), m_syncType(syncType), m_server(std::move(server)), m_owner(owner) {}

void SyncFolderProcessorBetweenLocalAndServer::SetDownloadStepObserver(void (*observer)(int step)) {
  // Null switches the observer off; downloads test for it before each call.
  g_downloadStepObserver = observer;
}

bool SyncFolderProcessorBetweenLocalAndServer::CheckUpload(const WinPath& serverPath, std::uint64_t size) {
  const WinPath parent = serverPath.parent_path();
  const WinPath name = serverPath.filename();
  if (m_server && m_server->CheckUpload(CString(parent.native()), CString(name.native()),
                                        static_cast<INT64>(size), nullptr)) {
    ObserveSyncStep("upload.checked");
    return true;
  }
  // Without a server the code is 0, because the thread's last server error would then belong to
  // some other call.
  const std::uint32_t e = m_server ? GetServerLastError() : 0;
  // This code is taken to mean that the parent folder is missing. Once the folder has been made,
  // the upload may go ahead without asking the server a second time.
  if (e == kServerNotAllowed) {
    if (CreateDirectoriesForFolder2(parent)) return true;
    if (NetworkUp()) SyncLogger().Error("{} Unable to create path '{}' in cloud.", "CheckUpload", parent.native());
    return false;
  }
  if (NetworkUp())
    SyncLogger().Error("CheckUpload API met an error. (Parent Path: {}, Filename: {}, Error code: {})",
                       parent.native(), name.native(), e);
  // A locked server file is someone's work in progress: it stays, and the
  // upload fails (the engine records it as a locked file).
  RecordWithDescription(SyncFailType::Server, e);
  return false;
}

// Fetches into a temporary file and swaps it in at the end, so the old local file stays in place
// until the new content is complete. The size argument is not used.
bool SyncFolderProcessorBetweenLocalAndServer::Download(const WinPath& serverPath, const WinPath& localPath,
                                                        std::uint64_t, std::optional<OrbCommon::FileTime> time,
                                                        std::optional<ExpectedLocalItem> expected) {
  using namespace SyncTransaction;
  const WinPath temporary = OrbFileSystem::MakeUniqueSuffixedPath(localPath, u"downloading");
  const WinPath backup = OrbFileSystem::MakeUniqueSuffixedPath(localPath, u"tmp");

  // The order matters: the time is set on the temporary file before it becomes visible under its
  // real name, the old file is moved aside before the rename needs its place, and the backup is
  // dropped last so that an earlier failure can still restore it.
  CreateDirectoriesForFolder1Command makeParent(this, localPath.parent_path());
  AsyncGetCommand get(this, serverPath, temporary, m_server, m_owner);
  LastWriteTimeForFolder1Command setTime(this, temporary, serverPath, m_server, time);
  BackupForFolder1Command moveAside(this, localPath, backup, expected);
  RenameCommandForFolder1 rename(this, temporary, localPath);
  ForceDeleteForFolder1Command dropBackup(this, backup, m_owner);
  Command* steps[] = {&makeParent, &get, &setTime, &moveAside, &rename, &dropBackup};

  std::shared_ptr<DownloadJournal> journal = m_owner ? m_owner->GetDownloadJournal(m_accountId) : nullptr;
  std::optional<std::int64_t> entry;
  auto observe = [](int step) {
    // Loaded once into a local, so that an observer removed by another thread cannot become null
    // between test and call.
    if (auto* observer = g_downloadStepObserver.load()) observer(step);
  };

  int done = 0;
  bool ok = true;
  LastSyncError failure;
  for (Command* step : steps) {
    // Step 1 only makes the parent folder. The journal entry is written after it and before the
    // first file appears, so an interrupted download can be traced by its three paths. If the
    // entry cannot be written, nothing is fetched.
    if (done == 1 && journal) {
      entry = journal->Begin(localPath, temporary, backup);
      if (!entry) {
        SetLastSyncError(SyncFailType::Logic, 0);
        failure = GetLastSyncError();
        ok = false;
        break;
      }
    }
    if (!step->Excute()) {
      // Saved at once, because cleaning up and undoing may overwrite the thread's last error.
      failure = GetLastSyncError();
      step->OnExcuteFailed();
      ok = false;
      break;
    }
    // done counts completed steps, so the observer sees 1 to 6 and the undo loop below knows where
    // to start.
    observe(++done);
  }
  if (ok) {
    if (entry) journal->Clear(*entry);
    SyncLogger().Info("Download Complete('{}')", localPath.native());
    return true;
  }
  bool undone = true;
  // Undoes completed steps in reverse order. If the rename, step 5, fails, done is 4 and the undo
  // runs from moving aside back to making the parent. The failed step itself got OnExcuteFailed
  // instead. The loop stops at the first failed undo, since earlier steps rely on later ones being
  // reversed.
  for (int i = done - 1; i >= 0; --i) {
    if (!steps[i]->Undo()) {
      SyncLogger().Error("Undo failed(Download: '{}' → '{}')", serverPath.native(), localPath.native());
      undone = false;
      break;
    }
  }
  // A half-undone download stays journaled: the next start repairs it.
  if (entry && undone) journal->Clear(*entry);
  // The caller should see why the download failed, not what the undo left behind.
  if (undone) GetLastSyncError() = failure;
  return false;
}

bool SyncFolderProcessorBetweenLocalAndServer::Upload(const WinPath& localPath, const WinPath& serverPath) {
  const std::u16string longPath = OrbFileSystem::ToLongPath(localPath);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // Queried first because a folder has no content to send and is only created on the server.
  if (DWORD c = LocalFileStatus::Query(longPath, data)) {
    SyncLogger().Error("Error {}: {}(Path: {})", c, LocalFileStatus::SystemMessage(c), longPath);
    SetLastSyncError(SyncFailType::System, c);
    return false;
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return CreateDirectoriesForFolder2(serverPath);
  if (UploadUsingAsyncSession(localPath, serverPath)) return true;
  // Only this code, taken as a missing parent, leads to a retry, and only one. Other failures
  // return with the error already recorded by the session.
  if (GetServerLastError() != kServerNotAllowed) return false;
  const WinPath parent = serverPath.parent_path();
  SyncLogger().Info("The parent path({}) does not exist. Retrying.", parent.native());
  if (CreateDirectoriesForFolder2(parent)) return UploadUsingAsyncSession(localPath, serverPath);
  SyncLogger().Error("{} Unable to create path '{}' in cloud.", "Upload", parent.native());
  return false;
}

bool SyncFolderProcessorBetweenLocalAndServer::UploadUsingAsyncSession(const WinPath& localPath,
                                                                        const WinPath& serverPath) {
  // Declared before the running transfer, so it is destroyed after it; the parameter holds a
  // pointer to it.
  std::u16string fileId;
  CKelmoDriveAsyncPUTParameter parameter;
  parameter.fileId = &fileId;
  SAsyncTransfer* transfer = m_server ? m_server->AsyncPUT(CString(serverPath.native()),
                                                           CString(OrbFileSystem::ToLongPath(localPath)), &parameter)
                                      : nullptr;
  if (!transfer) {
    // The system error is read first, because the calls that follow could change it.
    const DWORD w = GetLastError();
    const std::uint32_t e = GetServerLastError();
    SyncLogger().Error("The upload('{}' → '{}') failed. (Error code: {}, System error code: {})", localPath.native(),
                       serverPath.native(), e, w);
    // This system error is kept as such; other failures to start are recorded as server errors
    // with their description.
    if (w == 362) {
      SetLastSyncError(SyncFailType::System, 362);
    } else {
      RecordWithDescription(SyncFailType::Server, e);
    }
    return false;
  }
  ObserveSyncStep("upload.sent");
  // Registers the transfer with the owner, so that it can be stopped while Wait blocks.
  RunningTransfer running(m_owner, m_accountId, localPath, serverPath, transfer);
  OrbNetwork::CHTTPSessionResult& result = running.Wait();
  const DWORD status = result.m_dwStatus;
  // A 2xx status alone is not success: the body must also parse, be an object and carry no error
  // code.
  if (result.m_bCompleted && status >= 200 && status < 300) {
    ObserveSyncStep("upload.replied");
    Json::Value reply;
    CStringA errors;
    if (!OrbCommon::ParseJson(result.m_pBody, static_cast<int>(result.m_llBodyLength), &reply, &errors)) {
      SyncLogger().Error("Json Parsing failed!, response: {}, error: {}",
                         std::string(result.m_pBody ? result.m_pBody : "", static_cast<std::size_t>(result.m_llBodyLength)),
                         std::string(errors.GetString()));
      SetLastSyncError(SyncFailType::Logic, 0);
      return false;
    }
    const std::string code = reply.isObject() ? GetJsonStringMember(reply, "code", "") : "";
    // An error can arrive with a success status: a body with code "LOCKED_FILE" is recorded as
    // ServerResponse 4049, and an unknown name as 3999.
    if (!code.empty()) {
      SetLastSyncError(SyncFailType::ServerResponse, GetSyncErrorCode(code));
      return false;
    }
    if (!reply.isObject()) {
      SyncLogger().Error("Upload response is not a JSON object");
      SetLastSyncError(SyncFailType::Server, 0);
      return false;
    }
    // Tells the drive which id now belongs to this path.
    if (auto* drive = DriveOf(m_server)) drive->SetIDToPath(CString(serverPath.native()), 0, CString(fileId));
    return true;
  }
  // The server answered with a status outside 2xx. This is tested before the stop flag, so an
  // answer that did arrive is recorded as the server's error even if the user stopped the transfer
  // meanwhile.
  if (result.m_bCompleted && status != 0) {
    SyncLogger().Error("Upload failed('{}' → '{}')", localPath.native(), serverPath.native());
    SyncLogger().Error("HTTP Response Code: {}, Last Server Error Code: {}", status, GetServerLastError());
    if (auto* drive = DriveOf(m_server))
      drive->CheckNewApiResult(result, "SyncFolderProcessorBetweenLocalAndServer::UploadUsingAsyncSession",
                                     __FILE__, __LINE__);
    RecordWithDescription(SyncFailType::Server, GetServerLastError());
    return false;
  }
  // Tested before the error flag, so a stop by the user is recorded as Cancel even when the flag
  // is set too.
  if (running.StoppedByUser()) {
    SyncLogger().Info("User stopped('{}' → '{}')", localPath.native(), serverPath.native());
    SetLastSyncError(SyncFailType::Cancel, 0);
  } else if (result.m_dwFlags & 0x200) {
    SyncLogger().Error("System error during upload(Error code: {})", result.m_dwLastError);
    SetLastSyncError(SyncFailType::System, result.m_dwLastError);
  } else {
    SyncLogger().Error("Unknown error(Error code : {})", result.m_dwFlags);
    SetLastSyncError(SyncFailType::Logic, 0);
  }
  return false;
}

bool SyncFolderProcessorBetweenLocalAndServer::RenameForFolder1(const WinPath& from, const WinPath& to) {
  SyncLogger().Info("Rename {} to {} ", from.native(), to.native());
  std::vector<WinPath> paths{from, to};
  // Moving to another folder also announces the target's parent. A rename that changes only case,
  // such as "a.txt" to "A.txt", lists the source a second time.
  if (!(from.parent_path() == to.parent_path())) {
    paths.push_back(to.parent_path());
  } else if (EqualsNoCase(from.native(), to.native())) {
    paths.push_back(from);
  }
  // MOVEFILE_COPY_ALLOWED lets a file move to another volume, which Windows does by copying and
  // deleting. GetLastError is read inside the callback, before the bracket's own work can change
  // it.
  const DWORD error = SelfChange::RenameBracket(m_owner, paths, [&]() -> DWORD {
    // Never over an existing target: that would destroy it.
    return MoveFileExW(OrbFileSystem::ToLongPath(from).c_str(), OrbFileSystem::ToLongPath(to).c_str(),
                       MOVEFILE_COPY_ALLOWED)
               ? 0
               : GetLastError();
  });
  if (error) {
    SyncLogger().Error("RenameForFolder1({} → {}) Error: {}", from.native(), to.native(), error);
    SetLastSyncError(SyncFailType::System, error);
    return false;
  }
  ObserveSyncStep("local.rename");
  return true;
}

bool SyncFolderProcessorBetweenLocalAndServer::RenameForFolder2(const WinPath& from, const WinPath& to) {
  // Whatever stands at the destination stays: the move is refused then.
  CMOVEParameter parameter;
  parameter.replace = 0;
  SyncLogger().Info("Change path name: '{}' → '{}'", from.native(), to.native());
  int copied = 0;
  if (m_server && m_server->MOVE(CString(from.native()), CString(to.native()), &copied, &parameter)) {
    ObserveSyncStep("server.rename");
    return true;
  }
  std::int64_t e = m_server ? GetServerLastError() : 0;
  // The server reports a target path that is too long with the same code as a missing one. From
  // 401 characters on it is recorded as 4012, OVER_TOTAL_PATH_LENGTH, which has its own message;
  // at 400 the server's code stays.
  if (e == kServerNotAllowed && to.native().size() >= 401) e = 4012;
  SyncLogger().Error("Failed to move ('{}' → '{}') (Error code: {})", from.native(), to.native(), e);
  SetLastSyncError(SyncFailType::Server, e);
  return false;
}

bool SyncFolderProcessorBetweenLocalAndServer::DeleteForFolder1(const WinPath& path, bool allowUndo) {
  // The shell's file operation needs COM on this thread. A thread already initialized as
  // multithreaded makes this call fail, and nothing is deleted.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(init)) {
    SyncLogger().Error("CoInitializeEx Error: 0x{:0X}", static_cast<std::uint32_t>(init));
    SetLastSyncError(SyncFailType::System, static_cast<std::uint32_t>(init));
    return false;
  }
  // Declared before the guard of the operation, so it runs after it: the interface must be
  // released before COM is shut down. Both run on every return below.
  struct Uninit {
    ~Uninit() { CoUninitialize(); }
  } uninit;
  auto fail = [](const char* text, HRESULT hr) {
    SyncLogger().Error(std::string(text) + " Error: 0x{:0X}", static_cast<std::uint32_t>(hr));
    SetLastSyncError(SyncFailType::System, static_cast<std::uint32_t>(hr));
    return false;
  };
  IFileOperation* operation = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_IFileOperation,
                                reinterpret_cast<void**>(&operation));
  if (FAILED(hr)) return fail("CoCreateInstance", hr);
  struct ReleaseOperation {
    IFileOperation* op;
    ~ReleaseOperation() { op->Release(); }
  } releaseOperation{operation};
  // Suppresses shell dialogs, since no user is expected to answer them. FOF_ALLOWUNDO sends the
  // item to the recycle bin where possible; without it the deletion is final.
  hr = operation->SetOperationFlags(FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | (allowUndo ? FOF_ALLOWUNDO : 0));
  if (FAILED(hr)) return fail("IFileOperation::SetOperationFlags", hr);
  IShellItem* item = nullptr;
  hr = SHCreateItemFromParsingName(path.native().c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&item));
  // Already gone is what the caller wanted, so it counts as success.
  if (hr == static_cast<HRESULT>(0x80070002L)) {
    SyncLogger().Info("ERROR_FILE_NOT_FOUND: '{}'.SHCreateItemFromParsingName Error: 0x{:0X}", path.native(),
                      static_cast<std::uint32_t>(hr));
    return true;
  }
  if (FAILED(hr)) {
    SyncLogger().Error("'FileSystemError: '{}'. SHCreateItemFromParsingName Error: 0x{:0X}", path.native(),
                       static_cast<std::uint32_t>(hr));
    SetLastSyncError(SyncFailType::System, static_cast<std::uint32_t>(hr));
    return false;
  }
  hr = operation->DeleteItem(item, nullptr);
  item->Release();
  if (FAILED(hr)) return fail("IFileOperation::DeleteItem", hr);
  // DeleteItem only queued the deletion; this call performs it, so only this call is announced as
  // an own change.
  hr = SelfChange::Bracket(m_owner, path, SelfChange::kOwnChangeMs, [&] { return operation->PerformOperations(); });
  if (FAILED(hr)) return fail("IFileOperation::PerformOperations", hr);
  // PerformOperations can succeed although an item was skipped or cancelled, so the aborted flag
  // has to be checked separately.
  BOOL aborted = FALSE;
  hr = operation->GetAnyOperationsAborted(&aborted);
  if (FAILED(hr)) return fail("IFileOperation::GetAnyOperationsAborted", hr);
  if (aborted) {
    SyncLogger().Error("The file operations were aborted before they were complete");
    SetLastSyncError(SyncFailType::System, 0x80270000);
    return false;
  }
  SyncLogger().Info("The path ({}) has been deleted from the local(allow_undo: {}).", path.native(), allowUndo);
  ObserveSyncStep("local.trash");
  return true;
}

bool SyncFolderProcessorBetweenLocalAndServer::DeleteForFolder2(const WinPath& path, bool allowUndo, bool) {
  CDeleteParameter parameter;
  // With undo allowed the server is asked not to purge the item. The force argument is not used.
  parameter.purge = allowUndo ? 0 : 1;
  if (m_server && m_server->Delete(CString(path.native()), &parameter)) {
    SyncLogger().Info("The path ({}) has been deleted from the cloud.", path.native());
    ObserveSyncStep("server.delete");
    return true;
  }
  const std::uint32_t e = m_server ? GetServerLastError() : 0;
  // Both codes are taken to mean that the path no longer exists, so repeating a delete succeeds.
  if (e == kServerNotAllowed || e == 1011) {
    SyncLogger().Info("Tried to delete the path ({}) in the cloud, but it already didn't exist. (Error code: {})",
                      path.native(), e);
    return true;
  }
  SyncLogger().Error("Failed to delete file ({}) from cloud. (Error code: {})", path.native(), e);
  SetLastSyncError(SyncFailType::Server, e);
  return false;
}

bool SyncFolderProcessorBetweenLocalAndServer::LastWriteTimeForFolder1(const WinPath& path, OrbCommon::FileTime time) {
  const DWORD error = SelfChange::Bracket(m_owner, path, SelfChange::kOwnChangeMs, [&]() -> DWORD {
    // Asks only for the right to write attributes and shares everything, so a file open in another
    // program can usually still be stamped. FILE_FLAG_BACKUP_SEMANTICS is required to open a
    // folder.
    HANDLE file = CreateFileW(OrbFileSystem::ToLongPath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    const FILETIME written = Platform::FileTimeFromUInt64(static_cast<ULONGLONG>(OrbCommon::TicksOf(time)));
    // Null leaves the creation and access times unchanged. The error is read before CloseHandle,
    // which could replace it.
    const DWORD result = SetFileTime(file, nullptr, nullptr, &written) ? 0 : GetLastError();
    CloseHandle(file);
    return result;
  });
  if (error) {
    SyncLogger().Error("Failed to update last modified time of local file ({}). (Error code: {}, Error message: {})",
                       path.native(), error, LocalFileStatus::SystemMessage(error));
    SetLastSyncError(SyncFailType::System, error);
    return false;
  }
  return true;
}

bool SyncFolderProcessorBetweenLocalAndServer::LastWriteTimeForFolder2(const WinPath& path, OrbCommon::FileTime time) {
  // A server path means nothing on the local disk: only the server is asked.
  const FILETIME modified = Platform::FileTimeFromUInt64(static_cast<ULONGLONG>(OrbCommon::TicksOf(time)));
  if (m_server && m_server->SetModifyTime(CString(path.native()), modified, nullptr)) return true;
  const std::uint32_t e = m_server ? GetServerLastError() : 0;
  SyncLogger().Error("SetModifyTime({}, {}) Error: {}", path.native(), OrbCommon::TicksOf(time), e);
  SetLastSyncError(SyncFailType::Server, e);
  return false;
}

bool SyncFolderProcessorBetweenLocalAndServer::CreateDirectoryForFolder1(const WinPath& path) {
  const DWORD error = SelfChange::Bracket(m_owner, path, SelfChange::kOwnChangeMs, [&]() -> DWORD {
    const std::u16string longPath = OrbFileSystem::ToLongPath(path);
    if (CreateDirectoryW(longPath.c_str(), nullptr)) return 0;
    // Saved before the query below, which could change the thread's last error.
    DWORD e = GetLastError();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (e == ERROR_ALREADY_EXISTS && LocalFileStatus::Query(longPath, data) == 0 &&
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return ~0u;  // an existing folder: nothing was created
    return e;
  });
  if (error) {
    // An existing folder gives false with system error 0, so a caller can tell "nothing was
    // created" from a real failure. A file of that name gives ERROR_ALREADY_EXISTS.
    SetLastSyncError(SyncFailType::System, error == ~0u ? 0 : error);
    return false;
  }
  return true;
}

bool SyncFolderProcessorBetweenLocalAndServer::CreateDirectoryForFolder2(const WinPath& path) {
  if (m_server && m_server->MKCOL(CString(path.native()), nullptr)) return true;
  const std::uint32_t e = m_server ? GetServerLastError() : 0;
  // 4046 is RESOURCE_ALREADY_EXIST. Unlike the local version, this one counts a folder that
  // already exists as success.
  if (e == 4046) return true;
  if (NetworkUp()) SyncLogger().Error("MKCOL('{}') Error: {}", path.native(), e);
  SetLastSyncError(SyncFailType::Server, e);
  return false;
}

bool SyncFolderProcessorBetweenLocalAndServer::CreateDirectoriesForFolder1(const WinPath& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const DWORD status = LocalFileStatus::Query(path.native(), data);
  if (status == 0) return true;
  // Only a missing path may be created. Other errors, such as denied access, say nothing about
  // whether it exists.
  if (!LocalFileStatus::IsMissing(status)) {
    SyncLogger().Error(
        "SyncFolderProcessorBetweenLocalAndServer::CreateDirectoriesForFolder1('{}') (Error code: {}, Error message: {})",
        path.native(), status, LocalFileStatus::SystemMessage(status));
    SetLastSyncError(SyncFailType::System, status);
    return false;
  }
  std::vector<WinPath> chain;
  // Collects the path and its ancestors, deepest first, and stops at the root: "C:\a\b" gives
  // "C:\a\b" and "C:\a".
  for (WinPath p = path; p.has_relative_path(); p = p.parent_path()) chain.push_back(p);
  // The whole chain is announced before the first folder is made, so that change notices cannot
  // arrive ahead of their entries.
  if (SelfChangeRegistry* registry = SelfChange::RegistryOf(m_owner))
    for (const WinPath& p : chain) registry->Add(p, SelfChange::kOwnChangeMs);
  DWORD error = 0;
  // Walks the chain backwards, so a parent is made before its children.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::u16string longPath = OrbFileSystem::ToLongPath(*it);
    if (CreateDirectoryW(longPath.c_str(), nullptr)) continue;
    error = GetLastError();
    // Ancestors that already exist, or that another program makes meanwhile, are passed over. A
    // file in that place ends the loop with an error.
    if (error == ERROR_ALREADY_EXISTS && LocalFileStatus::Query(longPath, data) == 0 &&
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      error = 0;
      continue;
    }
    break;
  }
  if (error) {
    SyncLogger().Error(
        "SyncFolderProcessorBetweenLocalAndServer::CreateDirectoriesForFolder1('{}') (Error code: {}, Error message: {})",
        path.native(), error, LocalFileStatus::SystemMessage(error));
    SetLastSyncError(SyncFailType::System, error);
    return false;
  }
  return true;
}

bool SyncFolderProcessorBetweenLocalAndServer::CreateDirectoriesForFolder2(const WinPath& path) {
  ServerFileAttribute attribute(path, m_server);
  // If the server could not be asked, the method goes on and lets the creation itself decide.
  if (attribute.IsValid() && attribute.Exists()) {
    if (attribute.IsDirectory()) return true;
    // A server file of that name is someone's data: it stays and the
    // folder is not made.
    SyncLogger().Error("A file stands where the folder ('{}') is to be made on the server.", path.native());
    SetLastSyncError(SyncFailType::Server, kServerSameNameFileExists);
    return false;
  }
  // A root cannot be created, and this test also ends the recursion below.
  if (IsOnlyRoot(path)) {
    if (NetworkUp()) SyncLogger().Error("Unable to create folder ('{}') on server.", path.native());
    SetLastSyncError(SyncFailType::Logic, 0);
    return false;
  }
  // Tries the folder itself first, so the usual case of an existing parent needs one call. For
  // "\a\b\c" with only "\a" present, this fails, the call for "\a\b" succeeds, and "\a\b\c" is
  // then tried again.
  if (CreateDirectoryForFolder2(path)) return true;
  // A missing parent is made first, top down.
  if (m_server && GetServerLastError() == kServerNotAllowed && !IsOnlyRoot(path.parent_path()) &&
      CreateDirectoriesForFolder2(path.parent_path()) && CreateDirectoryForFolder2(path))
    return true;
  SetLastSyncError(SyncFailType::Server, m_server ? GetServerLastError() : 0);
  return false;
}

std::string SyncFolderProcessorBetweenLocalAndServer::PathToIDForFolder2(const WinPath& path) {
  // The root gets this fixed text instead of a lookup on the server.
  if (IsOnlyRoot(path)) return "<Virtual Root>";
  CString id;
  // Without a drive server the id stays empty, and so does the result.
  if (auto* drive = DriveOf(m_server)) drive->PathToID(id, CString(path.native()));
  return Platform::Utf16ToUtf8(std::u16string_view(id.GetString(), static_cast<std::size_t>(id.GetLength())));
}

bool SyncFolderProcessorBetweenLocalAndServer::GetFileHashForFolder2(const std::u16string& path, std::u16string& hash) {
  auto* drive = DriveOf(m_server);
  if (!drive) return false;
  CString text;
  const bool ok = drive->GetFileHash(CString(path), text);
  // Set even when the call fails, so the caller must go by the return value. Without a drive
  // server, hash is left as it was.
  hash = text.GetString();
  return ok;
}
