// The sync-pair database operations of the manager and the sync_table
// utilities its jobs share.
#include "NuExplorer/Sync/FolderSyncManager.h"

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/PlainName.h"
#include "NuExplorer/Sync/FailTable.h"
#include "NuExplorer/Sync/LocalFileAttribute.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/Sync/SyncTablePaths.h"
#include "NuExplorer/Sync/SyncTableRows.h"
#include "controls/OrbTheme.h"

namespace {

// SQLite's result code for a statement that has run to its end (SQLITE_DONE). The row functions
// return raw codes, and any other value is treated as an error.
constexpr int kDone = 101;

// Built from the path's own root and the current theme language, so the split works for any server
// base path passed in.
PathDecompositor ServerDecompositor(const WinPath& serverBase) {
  return PathDecompositor(serverBase.root_path(), GetThemeInfo().GetLanguage());
}

// (prefix, virtual folder, postfix) of a full server base path.
std::tuple<WinPath, VirtualFolder, WinPath> SplitServerBase(const WinPath& serverBase) {
  return ServerDecompositor(serverBase).DecomposeInto3Parts(serverBase);
}

// Returns a bool so that DeleteSyncFolder can add up several results while each failing code still
// gets its own log line.
bool LogIfFailed(int code) {
  if (code == kDone) return true;
  SyncLogger().Warn("SQLITE ERROR {}: {}", code, std::string(OrbDatabase::ErrorText(code)));
  return false;
}

}  // namespace

void FolderSyncManager::CreateSyncTables(const std::string& accountId) {
  // The id names the account's folder: it must be one plain name.
  if (!NuUtility::IsPlainName(accountId)) {
    SyncLogger().Warn("The account id cannot name a sync database folder.");
    return;
  }
  // The id becomes part of the database path, which is why it is checked first. A refused id
  // leaves a log line and no tables, and the caller is not told.
  const CString path = NuUtility::KelmoDriveServerMode::GetInstance().GetSyncInfoDatabasePath(accountId);
  m_mediator.CreateSyncTables(accountId, WinPath(std::u16string(path.GetString())));
}

// Removes a pair from the fail list, from the account's two tables and from the main table. Every
// step is attempted even after a failure, and the result is true only if all of them succeeded.
// The sync type passed in is ignored: the key is built with SyncType::Beta.
bool FolderSyncManager::DeleteSyncFolder(const std::string& accountId, SyncType, const WinPath& localBase,
                                         const WinPath& serverBase) {
  const auto [prefix, vf, postfix] = SplitServerBase(serverBase);
  m_failList.RemovePair(SyncFailPairKey{accountId, SyncType::Beta, localBase, prefix, vf, postfix});
  bool done = true;
  if (m_mediator.IsRegistered(accountId)) {
    const auto connections = m_mediator.GetAccountConnections(accountId);
    // The &= operator does not short-circuit, so the later deletions still run after an earlier
    // one fails. The first connection holds the sync rows, the second the fail rows.
    done &= LogIfFailed(DeleteSyncTableRows(connections->first, localBase));
    done &= LogIfFailed(DeleteFailTableRows(connections->second, localBase));
  } else {
    // Without registered connections the account's rows cannot be reached, so the result is false,
    // yet the pair's main row is still deleted below.
    done = false;
  }
  done &= LogIfFailed(SyncInfoTable::Delete(m_mediator.MainConnection(), accountId, localBase));
  return done;
}

// A pair that is not stored counts as already deleted. Otherwise its main row goes first, then the
// account's rows if the account is registered.
bool FolderSyncManager::DeleteSyncInformation(const std::string& accountId, SyncType, const WinPath& localBase) {
  if (!m_mediator.GetSyncInfoByPath(accountId, localBase)) return true;
  SyncInfoTable::Delete(m_mediator.MainConnection(), accountId, localBase);
  if (m_mediator.IsRegistered(accountId)) {
    const auto connections = m_mediator.GetAccountConnections(accountId);
    DeleteFailTableRows(connections->second, localBase);
    DeleteSyncTableRows(connections->first, localBase);
  }
  return true;
}

bool FolderSyncManager::DeleteAccountSyncInfo(const std::string& accountId) {
  m_mediator.DeleteAccountRows(accountId);
  return true;
}

bool FolderSyncManager::DeleteTuples(const std::string& accountId, FileAttributesInterface& folder1,
                                     const WinPath& localPath) {
  // The path is resolved through folder1, so it must be a local path that belongs to that folder's
  // pair.
  const int code = DeleteSyncTablePath(SyncTableOf(accountId)->first, folder1, localPath);
  if (code == kDone) return true;
  SyncLogger().Warn("Synchronization database error: {}({})", std::string(OrbDatabase::ErrorText(code)), code);
  return false;
}

bool FolderSyncManager::UpdateSyncInfo(const std::string& accountId, const WinPath& localBase, bool on) {
  const int code = SyncInfoTable::UpdateSyncOnOff(m_mediator.MainConnection(), accountId, localBase, on);
  if (code == kDone) return true;
  SyncLogger().Warn("Synchronization database error: {}({})", std::string(OrbDatabase::ErrorText(code)), code);
  return false;
}

bool FolderSyncManager::SaveSyncInfo(const std::string& accountId, const WinPath& localBase, const WinPath& serverPath,
                                     bool on) {
  const auto [prefix, vf, postfix] = SplitServerBase(serverPath);
  // An existing pair keeps its language and last sync time when it is saved again. A new one
  // starts with the current theme language and a default time.
  const std::optional<SyncInfoRow> stored = m_mediator.GetSyncInfoByPath(accountId, localBase);
  // Storing may throw; the exception is logged here and does not reach the caller.
  try {
    m_mediator.Add(accountId, SyncType::Beta, on, stored ? stored->language : GetThemeInfo().GetLanguage(), localBase,
                   prefix, vf, postfix, stored ? stored->lastSyncTime : OrbCommon::FileTime{});
  } catch (const std::exception& e) {
    SyncLogger().Warn("Failed to store the sync pair ({}): {}", localBase.native(), std::string(e.what()));
  }
  return true;
}

std::vector<SyncInfoRecord> FolderSyncManager::GetSyncInformation(const std::string& accountId) {
  std::vector<SyncInfoRecord> records;
  // Each row is read before the cursor moves on. The records leave out the last sync time, which
  // the row does have.
  for (SyncInfoCursor cursor = m_mediator.GetSyncInfo(accountId); cursor.HasRow(); cursor.Next()) {
    const SyncInfoRow row = ReadSyncInfoRow(cursor);
    records.push_back({row.syncType, row.syncOnOff, row.language, row.localBasePath, row.serverBasePrefixPath,
                       row.virtualFolder, row.serverBasePostfixPath});
  }
  return records;
}

bool FolderSyncManager::HasEnabledSyncFolder(const std::string& accountId) {
  // An empty result means that the count could not be obtained, and it is answered like a count of
  // zero.
  const auto count = SyncInfoTable::CountBySyncOnOff(m_mediator.MainConnection(), accountId, true);
  return count && *count != 0;
}

std::shared_ptr<DownloadJournal> FolderSyncManager::GetDownloadJournal(const std::string& accountId) {
  return m_mediator.GetDownloadJournal(accountId);
}

// Gives both connections of the account: first for the sync rows, second for the fail rows. When a
// caller writes SyncTableOf(id)->first inside a call, the temporary pointer lives until that call
// has returned.
std::shared_ptr<AccountConnections> FolderSyncManager::SyncTableOf(const std::string& accountId) const {
  return m_mediator.GetAccountConnections(accountId);
}

int FolderSyncManager::WriteSyncRow(FileAttributesInterface& folder1, SyncFolderInterface& syncFolder,
                                    const WinPath& localPath, const FileAttributeInterface& attribute) {
  // The row is addressed by four parts of the local path, not by the full text. Reading and
  // listing put the same parts together again, so all of them must use folder1's decompositor.
  const SyncPathKey key = DecomposeSyncPath(folder1.GetDecompositor(), localPath);
  // Returns the raw SQLite code, which the caller has to compare with the done code itself. The
  // last write time is passed twice, for two separate parameters.
  return InsertSyncTableRow(SyncTableOf(syncFolder.GetAccountId())->first, key.basePath, key.virtualFolder,
                            key.parentRelativePath, key.pathComponent, attribute.IsDirectory(),
                            attribute.GetFileSize(), attribute.GetCreationTime(), attribute.GetLastWriteTime(),
                            attribute.GetLastWriteTime());
}

int FolderSyncManager::DeleteSyncRows(FileAttributesInterface& folder1, SyncFolderInterface& syncFolder,
                                      const WinPath& localPath) {
  return DeleteSyncTablePath(SyncTableOf(syncFolder.GetAccountId())->first, folder1, localPath);
}

std::unique_ptr<DatabaseFileAttribute> FolderSyncManager::GetDatabaseFileAttribute(const WinPath& localPath,
                                                                                   FileAttributesInterface& folder1,
                                                                                   FileAttributesInterface&,
                                                                                   SyncFolderInterface& syncFolder) {
  const auto connections = SyncTableOf(syncFolder.GetAccountId());
  const std::optional<SyncTableRow> row =
      FindSyncTableRow(connections->first, DecomposeSyncPath(folder1.GetDecompositor(), localPath));
  // Null means that there is no row for the path. Present() in the comparisons treats such a null
  // as absent, so it is an ordinary answer and not an error.
  if (!row) return nullptr;
  return std::make_unique<DatabaseFileAttribute>(localPath, row->isDirectory, row->fileSize, row->creationTime,
                                                 row->lastWriteTime);
}

// Lists the stored rows of one folder of the pair. Names and attributes are filled under the same
// key, so each name in the set has its attribute in the map.
FolderListing FolderSyncManager::ListAndMakeFileAttributesMapInSyncDB(VirtualFolder vf, WinPath relative,
                                                                      FileAttributesInterface& folder1,
                                                                      FileAttributesInterface&,
                                                                      SyncFolderInterface& syncFolder) const {
  FolderListing listing;
  // The shared pointer itself is passed on here, not just one connection, since the rows are
  // fetched one by one while the loop runs.
  auto rows = GenerateSyncTableRows(SyncTableOf(syncFolder.GetAccountId()), folder1.GetSyncPath(), vf, relative);
  while (auto row = rows.Next()) {
    // The table holds path parts, so the full local path is rebuilt with folder1's language before
    // it can serve as an attribute's path.
    WinPath localPath =
        MakeVirtualFolderPath(folder1.GetLanguage(), row->localBasePath, row->virtualFolder,
                              row->localParentRelativePath, row->pathComponent);
    UniformPathComponent component = MakeUniformPathComponent(folder1.GetDecompositor(), localPath);
    // An empty component cannot serve as a key, so that row is logged and left out while the rest
    // of the listing goes on.
    if (component.IsEmpty()) {
      SyncLogger().Error("DB path component is empty({})", localPath.native());
      continue;
    }
    listing.names.insert(component);
    // If two rows give the same uniform component, the set keeps one name and the later row
    // replaces the earlier attribute.
    listing.attributes.insert_or_assign(
        component, std::make_unique<DatabaseFileAttribute>(localPath, row->isDirectory, row->fileSize,
                                                           row->creationTime, row->lastWriteTime));
  }
  return listing;
}
