// The fail lists of every sync pair of every account, in memory: the paths
// whose sync failed, with the reason and the error, per pair. Saved to the
// account's fail_table when its sync stops and loaded back, hidden, when
// it is attached again. Keeps per account the number of shown items.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "NuExplorer/Sync/SyncResult.h"
#include "NuExplorer/Sync/SyncType.h"
#include "NuExplorer/Sync/VirtualFolder.h"
#include "OrbCommon/FileClock.h"
#include "OrbFileSystem/WinPath.h"
#include "controls/OrbTheme.h"

class FileAttributesInterface;
class FolderSyncDatabaseMediator;

struct SyncFailPairKey {
  std::string accountId;
  SyncType syncType = SyncType::Beta;
  OrbFileSystem::WinPath localBasePath;
  OrbFileSystem::WinPath serverBasePrefixPath;
  VirtualFolder serverVirtualFolder = VirtualFolder::Nothing;
  OrbFileSystem::WinPath serverBasePostfixPath;

  auto Tie() const {
    return std::tie(accountId, syncType, localBasePath, serverBasePrefixPath, serverVirtualFolder,
                    serverBasePostfixPath);
  }
  friend bool operator<(const SyncFailPairKey& a, const SyncFailPairKey& b) { return a.Tie() < b.Tie(); }
};

struct SyncFailItemKey {
  VirtualFolder localVirtualFolder = VirtualFolder::Nothing;
  OrbFileSystem::WinPath relativePath;

  friend bool operator<(const SyncFailItemKey& a, const SyncFailItemKey& b) {
    return std::tie(a.localVirtualFolder, a.relativePath) < std::tie(b.localVirtualFolder, b.relativePath);
  }
};

struct SyncFailItem {
  OrbCommon::FileTime recordedTime{};
  std::optional<bool> isDirectory;
  bool shown = false;
  std::u16string errorMessage;
  std::int64_t errorCode = 0;
  SyncResult failReason = SyncResult::Success;
};

struct SyncFailRecord {
  std::string accountId;
  SyncType syncType = SyncType::Beta;
  OrbFileSystem::WinPath localBasePath;
  OrbFileSystem::WinPath serverBasePrefixPath;
  VirtualFolder serverVirtualFolder = VirtualFolder::Nothing;
  OrbFileSystem::WinPath serverBasePostfixPath;
  VirtualFolder localVirtualFolder = VirtualFolder::Nothing;
  OrbFileSystem::WinPath relativePath;
  SyncResult failReason = SyncResult::Success;
  std::int64_t errorCode = 0;
  std::u16string errorMessage;
  bool shown = false;
  std::u16string displayPath;
  OrbCommon::FileTime recordedTime{};
  std::optional<bool> isDirectory;
  std::optional<OrbFileSystem::WinPath> firstPath;
  std::optional<OrbFileSystem::WinPath> secondPath;
};

struct SyncFailPathEntry {
  SyncResult failReason = SyncResult::Success;
  OrbFileSystem::WinPath relativePath;
  VirtualFolder localVirtualFolder = VirtualFolder::Nothing;
};

class SyncFailHandler {
 public:
  // Inserts or overwrites the item, shown, stamped now.
  void Set(const SyncFailRecord& record);
  // The path is split with the listing; the pair is matched by its local
  // base and the item by its relative path, ASCII case ignored.
  std::optional<SyncFailItem> Find(const std::string& accountId, const FileAttributesInterface& listing,
                                   const OrbFileSystem::WinPath& fullPath);
  std::optional<SyncFailItem> Take(const std::string& accountId, const FileAttributesInterface& listing,
                                   const OrbFileSystem::WinPath& fullPath);
  bool Remove(const std::string& accountId, const FileAttributesInterface& listing,
              const OrbFileSystem::WinPath& fullPath);
  // Moves the items of the old path and of every path below it.
  void Rename(const std::string& accountId, const FileAttributesInterface& oldListing,
              const FileAttributesInterface& newListing, const OrbFileSystem::WinPath& oldPath,
              const OrbFileSystem::WinPath& newPath);
  // Exact keys.
  bool Contains(const SyncFailPairKey& pair, const SyncFailItemKey& item);
  std::vector<SyncFailPathEntry> GetPairItems(const SyncFailPairKey& pair);
  bool Dismiss(const SyncFailRecord& record);
  // Newest first, with their display paths.
  std::vector<SyncFailRecord> GetShownItems(const std::string& accountId, ExplorerLanguage::Language language);
  void RemovePair(const SyncFailPairKey& pair);
  void Recount(const std::string& accountId);
  // Replaces the account's fail_table rows by its items; false when the
  // account has no open databases or a row could not be written.
  bool Save(FolderSyncDatabaseMediator& mediator, const std::string& accountId);
  // Replaces the account's items by its fail_table rows, hidden. Throws
  // std::out_of_range when the account has no open databases.
  void Load(FolderSyncDatabaseMediator& mediator, const std::string& accountId);

  // The account's number of shown items.
  std::int64_t ShownCount(const std::string& accountId) const;

 private:
  using ItemMap = std::map<SyncFailItemKey, SyncFailItem>;
  using PairMap = std::map<SyncFailPairKey, ItemMap>;

  // The first item matching the path; removed with take.
  std::optional<SyncFailItem> Match(const std::string& accountId, const FileAttributesInterface& listing,
                                    const OrbFileSystem::WinPath& fullPath, bool take);
  PairMap::iterator FindPair(const std::string& accountId, const OrbFileSystem::WinPath& localBase);
  ItemMap::iterator FindItem(ItemMap& items, VirtualFolder vf, const OrbFileSystem::WinPath& relative);

  std::recursive_mutex m_mutex;
  PairMap m_lists;
  mutable std::shared_mutex m_countMutex;
  std::map<std::string, std::int64_t> m_counts;
};
