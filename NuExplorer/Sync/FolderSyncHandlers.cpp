/*
 * Keeps the list of sync pairs and answers which of them a local or server path belongs to. Add
 * checks both base folders, creates them on request and takes ownership of its three parts only
 * once both are there. The single lookups share FindIf and the removals share RemoveIf, each with
 * its own match over account and paths. m_mutex guards the list alone; the disk and server
 * requests in Add and the destruction of removed pairs happen outside it.
 */
#include "NuExplorer/Sync/FolderSyncHandlers.h"

#include <vector>

#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/LocalFileStatus.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "controls/NoCase.h"

namespace {

constexpr char16_t kProductName[] = u"Tavvo Kelmo Drive";
constexpr int kServerReadTries = 3;

bool SameBase(const WinPath& a, const WinPath& b) { return EqualsNoCase(a.native(), b.native()); }

// The number of leading components both share, ASCII case ignored.
std::size_t CommonComponents(const std::vector<std::u16string>& a, const std::vector<std::u16string>& b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && EqualsNoCase(a[n], b[n])) ++n;
  return n;
}

}  // namespace

// Compares whole components: C:\Sync2\a is not within C:\Sync, though the text begins alike. A
// base counts as within itself.
bool IsPathWithin(const WinPath& base, const WinPath& path) {
  const auto b = base.elements(), p = path.elements();
  return p.size() >= b.size() && CommonComponents(b, p) == b.size();
}

// On every failure return the three arguments still belong to the caller, because nothing is moved
// from them until the handler is built.
SyncAdditionResult FolderSyncHandlers::Add(std::unique_ptr<FileAttributesInterface>&& folder1,
                                           std::unique_ptr<FileAttributesInterface>&& folder2,
                                           std::unique_ptr<SyncFolderInterface>&& syncFolder, bool createMissing) {
  const WinPath localBase = folder1->GetSyncPath();
  const WinPath serverBase = folder2->GetSyncPath();

  // The checks ask the disk and the server: no lock is held meanwhile.
  const auto local = folder1->MakeFileAttribute(localBase);
  if (!local || !local->Exists()) {
    if (!createMissing) {
      SyncLogger().Warn("Local folder {} is not existed.", localBase.native());
      return SyncAdditionResult::LocalBaseFolderNotFound;
    }
    // A failed creation returns the same code as a missing folder; the server side has a code of
    // its own for it.
    if (!syncFolder->CreateDirectoriesForFolder1(localBase)) {
      SyncLogger().Warn(
          "Attempting to create local sync base folder failed because it does not exist. (Path: {}, Error: {})",
          localBase.native(), LocalFileStatus::SystemMessage(static_cast<DWORD>(GetLastSyncError().code)));
      return SyncAdditionResult::LocalBaseFolderNotFound;
    }
    SyncLogger().Info("The path '{}' does not exist on your local drive, so it was created.", localBase.native());
  }

  // Up to three requests follow each other without a pause. A valid answer ends the loop even when
  // it says that the folder is missing. A local folder created above stays when the server side
  // fails.
  std::unique_ptr<FileAttributeInterface> server;
  for (int attempt = 0; attempt < kServerReadTries; ++attempt) {
    server = folder2->MakeFileAttribute(serverBase);
    if (server && server->IsValid()) break;
  }
  if (!server || !server->IsValid()) {
    SyncLogger().Warn("Failed to add sync settings: Failed to get path property '{}' to {}.", serverBase.native(),
                      kProductName);
    return SyncAdditionResult::ServerBaseFolderUnavailable;
  }
  if (!server->Exists()) {
    if (!createMissing) {
      SyncLogger().Warn("The path '{}' does not exist in the {}.", serverBase.native(), kProductName);
      return SyncAdditionResult::ServerBaseFolderNotFound;
    }
    if (!syncFolder->CreateDirectoriesForFolder2(serverBase)) {
      SyncLogger().Warn("An attempt to create the {} synchronization base folder ({}) failed because it does not exist.",
                        serverBase.native(), kProductName);
      return SyncAdditionResult::ServerBaseFolderCreationFailed;
    }
    SyncLogger().Info("The path '{}' did not exist in the {}, so it was created.", serverBase.native(), kProductName);
  }

  // Braced initializers run left to right, so GetAccountId is read before syncFolder is moved
  // from; in another order it would be called through a null pointer.
  FolderSyncHandler handler{syncFolder->GetAccountId(), std::move(folder1), std::move(folder2), std::move(syncFolder)};
  std::lock_guard lock(m_mutex);
  m_handlers.push_back(std::move(handler));
  return SyncAdditionResult::Success;
}

// Returns the first match in order of addition, or end(). The lock ends with the return: adding or
// removing other pairs leaves the iterator valid, but it must not be used once its own pair is
// removed.
template <class Match>
FolderSyncHandlers::Iterator FolderSyncHandlers::FindIf(Match match) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it)
    if (match(*it)) return it;
  return m_handlers.end();
}

FolderSyncHandlers::Iterator FolderSyncHandlers::Find(const std::string& accountId, const WinPath& localBase,
                                                      const WinPath& serverBase) {
  return FindIf([&](const FolderSyncHandler& h) {
    return h.accountId == accountId && SameBase(h.LocalBasePath(), localBase) &&
           SameBase(h.ServerBasePath(), serverBase);
  });
}

// Looks across all accounts, unlike Find and FindByServerBase.
FolderSyncHandlers::Iterator FolderSyncHandlers::FindByLocalBase(const WinPath& localBase) {
  return FindIf([&](const FolderSyncHandler& h) { return SameBase(h.LocalBasePath(), localBase); });
}

FolderSyncHandlers::Iterator FolderSyncHandlers::FindByServerBase(const std::string& accountId,
                                                                  const WinPath& serverBase) {
  return FindIf(
      [&](const FolderSyncHandler& h) { return h.accountId == accountId && SameBase(h.ServerBasePath(), serverBase); });
}

// Also looks across all accounts. Where bases nest, as C:\A and C:\A\B, a path in C:\A\B gets the
// pair added first, not the deepest one.
FolderSyncHandlers::Iterator FolderSyncHandlers::FindContaining(const WinPath& localPath) {
  return FindIf([&](const FolderSyncHandler& h) { return IsPathWithin(h.LocalBasePath(), localPath); });
}

FolderSyncHandlers::Iterator FolderSyncHandlers::FindContainingLocal(const std::string& accountId,
                                                                     const WinPath& localPath) {
  return FindIf([&](const FolderSyncHandler& h) {
    return h.accountId == accountId && IsPathWithin(h.LocalBasePath(), localPath);
  });
}

FolderSyncHandlers::Iterator FolderSyncHandlers::FindContainingServer(const std::string& accountId,
                                                                      const WinPath& serverPath) {
  return FindIf([&](const FolderSyncHandler& h) {
    return h.accountId == accountId && IsPathWithin(h.ServerBasePath(), serverPath);
  });
}

std::vector<FolderSyncHandlers::Iterator> FolderSyncHandlers::FindAll(const std::string& accountId) {
  std::vector<Iterator> found;
  std::lock_guard lock(m_mutex);
  for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it)
    if (it->accountId == accountId) found.push_back(it);
  return found;
}

// Reports the account's server bases that equal, contain or lie inside serverPath; an empty path
// gives an empty map.
std::map<WinPath, ServerBaseRelation> FolderSyncHandlers::GetRelatedServerBases(const std::string& accountId,
                                                                                const WinPath& serverPath) {
  std::map<WinPath, ServerBaseRelation> related;
  if (serverPath.empty()) return related;
  const auto path = serverPath.elements();
  std::lock_guard lock(m_mutex);
  for (const FolderSyncHandler& h : m_handlers) {
    if (h.accountId != accountId) continue;
    const WinPath base = h.ServerBasePath();
    if (base.empty()) continue;
    const auto b = base.elements();
    // For path A\B, base A shares 1 component, all of its own: PathInsideBase. Base A\B\C shares
    // 2, all of the path's: BaseInsidePath. Base A\C shares 1 of 2 on both sides and is passed
    // over.
    const std::size_t common = CommonComponents(b, path);
    if (common != b.size() && common != path.size()) continue;  // they diverge
    const ServerBaseRelation relation = b.size() == path.size() ? ServerBaseRelation::Equal
                                        : path.size() > b.size() ? ServerBaseRelation::PathInsideBase
                                                                 : ServerBaseRelation::BaseInsidePath;
    related.insert_or_assign(base, relation);
  }
  return related;
}

// Splicing relinks the list nodes without copying or destroying a pair, so the pairs are torn down
// when the local list goes out of scope, after the count is taken.
template <class Match>
std::size_t FolderSyncHandlers::RemoveIf(Match match) {
  List removed;  // destroyed after the walk, outside the lock
  {
    std::lock_guard lock(m_mutex);
    for (auto it = m_handlers.begin(); it != m_handlers.end();) {
      // Taken before the splice, since afterwards the iterator belongs to the removed list and
      // stepping on from it would walk that one.
      auto next = std::next(it);
      if (match(*it)) removed.splice(removed.end(), m_handlers, it);
      it = next;
    }
  }
  return removed.size();
}

// Takes out every pair of the account, not just the first, and returns false when there was none.
bool FolderSyncHandlers::RemoveUsingID(const std::string& accountId) {
  return RemoveIf([&](const FolderSyncHandler& h) { return h.accountId == accountId; }) > 0;
}

std::size_t FolderSyncHandlers::Remove(const std::string& accountId, const WinPath& localBase,
                                       const WinPath& serverBase) {
  return RemoveIf([&](const FolderSyncHandler& h) {
    return h.accountId == accountId && SameBase(h.LocalBasePath(), localBase) &&
           SameBase(h.ServerBasePath(), serverBase);
  });
}

std::size_t FolderSyncHandlers::Size() {
  std::lock_guard lock(m_mutex);
  return m_handlers.size();
}
