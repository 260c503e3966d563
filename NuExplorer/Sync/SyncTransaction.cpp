/*
 * Carries out sync changes as small steps that can be taken back. MacroCommand runs its commands
 * in order and counts those that succeed, and that count tells Undo where to start on the way
 * back. The commands mostly pass their work to the SyncFolderInterface, while the download, backup
 * and folder steps also look at the local disk first. Steps that change something conditionally
 * remember whether they did, so Undo leaves alone what was there before. Failures are logged, and
 * many also set the last sync error for the caller to read.
 */
#include "NuExplorer/Sync/SyncTransaction.h"


#include <algorithm>
#include <filesystem>

#include "NuExplorer/ServerManager/AsyncTransfer.h"
#include "NuExplorer/Sync/SyncStepObserver.h"
#include "NuExplorer/ServerManager/KelmoDriveServerOperations.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/LocalChangeBracket.h"
#include "NuExplorer/Sync/LocalFileStatus.h"
#include "NuExplorer/Sync/RunningTransfer.h"
#include "NuExplorer/Sync/ServerFileAttribute.h"
#include "NuExplorer/Sync/SyncFolderInterface.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "OrbFileSystem/OrbFileSystem.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/FileSystem.h"

namespace SyncTransaction {

namespace {

// Keeps the raw Win32 code in the exception, under the Win32 category, so a catcher can still tell
// the cause.
[[noreturn]] void ThrowStatusError(DWORD error, const WinPath& path) {
  throw std::filesystem::filesystem_error("status", Platform::Utf16ToUtf8(path.native()),
                                          std::error_code(static_cast<int>(error), OrbFileSystem::Win32Category()));
}

}  // namespace

// The count restarts with each run and leaves out the command that failed, so Undo never reaches
// that one; its own cleanup belongs in OnExcuteFailed. With three commands and a failure in the
// second, m_count is 1 and Undo touches only the first.
bool MacroCommand::Excute() {
  m_count = 0;
  for (Command* command : m_commands) {
    if (!command->Excute()) {
      command->OnExcuteFailed();
      return false;
    }
    ++m_count;
    if (!m_steps.empty()) ObserveSyncStep((m_steps + "." + std::to_string(m_count)).c_str());
  }
  return true;
}

bool MacroCommand::Undo() {
  // Counts down safely with an unsigned index: m_count 2 visits 1 and then 0, and m_count 0 visits
  // nothing.
  for (std::size_t i = m_count; i-- > 0;)
    if (!m_commands[i]->Undo()) return false;
  return true;
}

// Drops the pointer wherever it occurs in the list and does not delete the command. m_count is
// used as an index into this list, so the list must stay unchanged between Excute and Undo.
void MacroCommand::Remove(Command* command) { std::erase(m_commands, command); }

bool DownloadCommand::Excute() {
  // A conflict copy lands only where nothing stands.
  return m_processor->Download(m_serverPath, m_localPath, m_size, std::nullopt, ExpectedLocalItem{});
}
bool DownloadCommand::Undo() { return m_processor->DeleteForFolder1(m_localPath, false); }

bool UploadCommand::Excute() { return m_processor->Upload(m_localPath, m_serverPath); }
bool UploadCommand::Undo() { return m_processor->DeleteForFolder2(m_serverPath, false, true); }

bool RenameCommandForFolder1::Excute() { return m_processor->RenameForFolder1(m_from, m_to); }
// The same rename with the two paths swapped.
bool RenameCommandForFolder1::Undo() { return m_processor->RenameForFolder1(m_to, m_from); }

bool RenameCommandForFolder2::Excute() { return m_processor->RenameForFolder2(m_from, m_to); }
bool RenameCommandForFolder2::Undo() { return m_processor->RenameForFolder2(m_to, m_from); }

// Reads the time when the step runs, from whatever the holder points to by then. Only an empty
// holder is caught here; whether the attribute is valid and exists is tested by
// FileAttributeCommand::Excute.
bool LastWriteTimeCommandForFolder1::Excute() {
  const auto& holder = m_attribute->Holder();
  if (!holder) return false;
  return m_processor->LastWriteTimeForFolder1(m_localPath, holder->GetLastWriteTime());
}

bool UpdateCommandForSyncFolderDatabase::Excute() {
  return m_owner->UpdateDatabasePath(m_path, m_folder1, m_folder2, m_processor);
}
// Makes the same call that DeleteCommandForSyncFolderDatabase uses as its forward step.
bool UpdateCommandForSyncFolderDatabase::Undo() { return m_owner->DeleteTuples(m_accountId, m_folder1, m_path); }

bool DeleteCommandForSyncFolderDatabase::Excute() { return m_owner->DeleteTuples(m_accountId, m_folder1, m_path); }

bool CreateDirectoriesForFolder1Command::Excute() {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (LocalFileStatus::Query(OrbFileSystem::ToLongPath(m_folder), data) == 0) return true;
  // Set only when the query did not find the folder, so Undo never removes one that was already
  // standing.
  m_created = true;
  if (!m_processor->CreateDirectoriesForFolder1(m_folder)) {
    SyncLogger().Error("Could not create path '{}'.", m_folder.native());
    SetLastSyncError(SyncFailType::Logic, 0);
    return false;
  }
  return true;
}

// Removes m_folder itself and no folder above it.
bool CreateDirectoriesForFolder1Command::Undo() {
  if (!m_created) return true;
  // Only an empty folder goes: whatever landed in it meanwhile stays.
  const std::u16string longPath = OrbFileSystem::ToLongPath(m_folder);
  if (RemoveDirectoryW(longPath.c_str())) return true;
  const DWORD error = GetLastError();
  // A folder that is gone or in use by other items counts as undone; returning false would stop
  // MacroCommand::Undo before the earlier commands.
  if (LocalFileStatus::IsMissing(error) || error == ERROR_DIR_NOT_EMPTY) return true;
  SyncLogger().Error("Undo failed: Could not delete the parent folder ({}) that was created.", m_folder.native());
  return false;
}

bool AsyncGetCommand::Excute() {
  SelfChangeRegistry* registry = SelfChange::RegistryOf(m_owner);
  // Entered before the transfer can write to the file. Each Add needs its Finish, which is why
  // both the failed start and the end of the wait call it.
  if (registry) registry->Add(m_localFile, 0);
  SAsyncTransfer* transfer =
      m_server ? m_server->AsyncGET(CString(m_serverPath.native()), CString(OrbFileSystem::ToLongPath(m_localFile)), 0,
                                    INT64_MAX)
               : nullptr;
  if (!transfer) {
    if (registry) registry->Finish(m_localFile, SelfChange::kDownloadFileMs);
    // Without a server there is no server error to ask for, so 0 is reported.
    const std::uint32_t e = m_server ? GetServerLastError() : 0;
    SyncLogger().Error("Download failed. ({})", m_serverPath.native());
    SyncLogger().Error("Last Server Error Code: {}", e);
    SetLastSyncError(SyncFailType::Network, e);
    return false;
  }
  RunningTransfer running(m_owner, m_processor->GetAccountId(), m_localFile, m_serverPath, transfer);
  OrbNetwork::CHTTPSessionResult& result = running.Wait();
  if (auto* drive = dynamic_cast<KelmoDriveServerOperations*>(m_server.get()))
    drive->CheckNewApiResult(result, "SyncTransaction::AsyncGetCommand::Excute", __FILE__, __LINE__);
  if (registry) registry->Finish(m_localFile, SelfChange::kDownloadFileMs);

  const DWORD status = result.m_dwStatus;
  // Success needs a completed transfer and a 2xx status; a completed 404 goes on to the branches
  // below.
  if (result.m_bCompleted && status >= 200 && status < 300) return true;
  const std::uint32_t e = GetServerLastError();
  // Sorts the failure by how far the transfer got. A completed one with status 404 is reported as
  // Unknown with the server's message. One that did not complete is Cancel if the user stopped it,
  // which is asked before the network case so that a stop is not reported as an error.
  if (result.m_bCompleted && status != 0) {
    SyncLogger().Error("Failed to download '{}'", m_serverPath.native());
    SyncLogger().Error("HTTP Response Code: {}, Last Server Error Code: {}", status, e);
    SetLastSyncError(SyncFailType::Unknown, e);
    GetLastSyncError().message = GetServerLastErrorMessage().GetString();
  } else if (!result.m_bCompleted && running.StoppedByUser()) {
    SyncLogger().Info("User stopped (Error code: 0x{:X}, Status code: {})", result.m_dwFlags, status);
    SetLastSyncError(SyncFailType::Cancel, 0);
  } else if (!result.m_bCompleted) {
    // This bit decides which code is kept: m_dwLastError as a System error, or the flags
    // themselves as a Network error.
    if (result.m_dwFlags & 0x200) {
      SetLastSyncError(SyncFailType::System, result.m_dwLastError);
    } else {
      SetLastSyncError(SyncFailType::Network, result.m_dwFlags);
    }
    SyncLogger().Error("Network error (Error code: 0x{:X}, Status code: {})", result.m_dwFlags, status);
  } else {
    SyncLogger().Error("Failed to download '{}'", m_serverPath.native());
  }
  return false;
}

// Also runs through OnExcuteFailed after a failed download, when there may be a partial file or
// none, so a missing file is a success.
bool AsyncGetCommand::Undo() {
  const std::u16string longPath = OrbFileSystem::ToLongPath(m_localFile);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const DWORD status = LocalFileStatus::Query(longPath, data);
  if (LocalFileStatus::IsMissing(status)) return true;
  // With any other error it is unknown whether the file is there, so this throws instead of
  // returning a result.
  if (status) ThrowStatusError(status, m_localFile);
  const DWORD error = SelfChange::Bracket(m_owner, m_localFile, SelfChange::kOwnChangeMs, [&]() -> DWORD {
    return DeleteFileW(longPath.c_str()) ? 0 : GetLastError();
  });
  // The file may vanish between the query and the delete; that too leaves nothing to undo.
  if (error && !LocalFileStatus::IsMissing(error)) {
    SyncLogger().Error(
        "Undo failed: Failed to delete downloaded temporary download file ({}). (Error code: {}, Error message: {})",
        m_localFile.native(), error, LocalFileStatus::SystemMessage(error));
    SetLastSyncError(SyncFailType::System, error);
    return false;
  }
  return true;
}

// Brings the two modification times into step. A time given by the caller saves the server
// request; otherwise the server file must be found and its time is used.
bool LastWriteTimeForFolder1Command::Excute() {
  OrbCommon::FileTime time{};
  if (m_time) {
    time = *m_time;
  } else {
    ServerFileAttribute attribute(m_serverPath, m_server);
    if (!attribute.IsValid()) {
      SyncLogger().Error("Failed to get last modified time of server file: {}", m_serverPath.native());
      return false;
    }
    if (!attribute.Exists()) {
      SyncLogger().Error("The file({}) was deleted from the server during download.", m_serverPath.native());
      return false;
    }
    time = attribute.GetLastWriteTime();
  }
  bool ok = true;
  // A tick count of zero or less is no usable time. The direction then turns round: the local
  // file's time is written to the server file.
  if (OrbCommon::TicksOf(time) > 0) {
    if (!m_processor->LastWriteTimeForFolder1(m_localPath, time)) {
      SyncLogger().Error("Failed to update last modified time: {}", m_localPath.native());
      ok = false;
    }
  } else {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (LocalFileStatus::Query(OrbFileSystem::ToLongPath(m_localPath), data) != 0) {
      SyncLogger().Error("Failed to get local file last modified time: {}", m_localPath.native());
      ok = false;
    } else {
      const auto local = OrbCommon::FileTimeFromTicks(
          static_cast<std::int64_t>(Platform::FileTimeToUInt64(data.ftLastWriteTime)));
      if (!m_processor->LastWriteTimeForFolder2(m_serverPath, local)) {
        SyncLogger().Error("Failed to update server file last modified time: {}", m_serverPath.native());
        ok = false;
      }
    }
  }
  if (!ok) SetLastSyncError(SyncFailType::Logic, 0);
  return ok;
}

// Clears the file's name for a download by renaming what stands there to the backup path, after
// comparing it with the expected item if one was given.
bool BackupForFolder1Command::Excute() {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const DWORD status = LocalFileStatus::Query(OrbFileSystem::ToLongPath(m_localPath), data);
  if (m_expected) {
    // A save made after the download was decided is the user's: it stays.
    const bool exists = status == 0;
    // Both must be absent, or both present with equal size and write time; a folder never matches.
    // The size is joined from two 32-bit halves: high 1 and low 5 give 4294967301.
    const bool same =
        exists == m_expected->exists &&
        (!exists || (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                     ((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) ==
                         m_expected->size &&
                     OrbCommon::TicksOf(OrbCommon::FileTimeFromTicks(static_cast<std::int64_t>(
                         Platform::FileTimeToUInt64(data.ftLastWriteTime)))) ==
                         OrbCommon::TicksOf(m_expected->lastWriteTime)));
    // A file that appeared, changed or disappeared stops the step. A query that failed for another
    // reason does not count as a change.
    if (!same && (exists || LocalFileStatus::IsMissing(status))) {
      SyncLogger().Warn("The local file ({}) changed after the download was decided; it stays.", m_localPath.native());
      SetLastSyncError(SyncFailType::Logic, 0);
      return false;
    }
  }
  // Nothing was found to move aside, so the step succeeds with m_moved still false.
  if (status != 0) return true;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    // A folder of the file's name is the user's: it is not moved aside.
    SyncLogger().Error("A folder stands where the file ({}) is to be downloaded.", m_localPath.native());
    SetLastSyncError(SyncFailType::System, ERROR_ALREADY_EXISTS);
    return false;
  }
  if (!m_processor->RenameForFolder1(m_localPath, m_backupPath)) {
    SyncLogger().Error("Failed to back up existing file ({}).", m_localPath.native());
    return false;
  }
  // Set only after the rename succeeded, so Undo does not move a file at the backup path that this
  // step did not put there.
  m_moved = true;
  return true;
}

bool BackupForFolder1Command::Undo() {
  if (!m_moved) return true;
  if (!m_processor->RenameForFolder1(m_backupPath, m_localPath)) {
    SyncLogger().Error("Failed to restore existing backup file ({}).", m_localPath.native());
    return false;
  }
  return true;
}

// Returns true on every path: a backup that cannot be deleted is only logged, since a false here
// would make MacroCommand fail the whole run over a leftover file.
bool ForceDeleteForFolder1Command::Excute() {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const DWORD status = LocalFileStatus::Query(m_localPath.native(), data);
  if (LocalFileStatus::IsMissing(status)) return true;
  if (status) {
    SyncLogger().Error("ForceDelete('{}') Error: {}", m_localPath.native(), LocalFileStatus::SystemMessage(status));
    return true;
  }
  // The delete runs inside the bracket for the owner's own changes, as in AsyncGetCommand::Undo.
  const DWORD error = SelfChange::Bracket(m_owner, m_localPath, SelfChange::kOwnChangeMs, [&]() -> DWORD {
    return DeleteFileW(m_localPath.native().c_str()) ? 0 : GetLastError();
  });
  if (error) SyncLogger().Error("ForceDelete('{}') Error: {}", m_localPath.native(), LocalFileStatus::SystemMessage(error));
  return true;
}

// The call fills m_hash, so Hash() is meaningful only after this step has succeeded.
bool GetHashCommand::Excute() {
  if (m_processor->GetFileHashForFolder2(m_serverPath.native(), m_hash)) return true;
  SyncLogger().Error("Failed to get file hash. Path: {}", m_serverPath.native());
  return false;
}

}  // namespace SyncTransaction
