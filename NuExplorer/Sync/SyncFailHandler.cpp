/*
 * Keeps failed items in a two-level map, from pair to item, and finds them in two ways: by a full
 * path that a listing splits and that is matched without regard to ASCII case, or by exact keys.
 * m_mutex guards the lists and m_countMutex the counts; where both are held, m_mutex is taken
 * first. Set, Take, Remove, Dismiss and RemovePair call Recount after a change, which stores the
 * number that ShownCount reads without touching the lists. Save and Load exchange an account's
 * items with its database table.
 */
#include "NuExplorer/Sync/SyncFailHandler.h"

#include <algorithm>

#include "NuExplorer/Sync/FailTable.h"
#include "NuExplorer/Sync/FileAttributesInterface.h"
#include "NuExplorer/Sync/FolderSyncDatabaseMediator.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "OrbFileSystem/OrbFileSystem.h"
#include "controls/NoCase.h"

using OrbFileSystem::WinPath;

namespace {

// The six fields that identify a pair. Set and Dismiss both build their key here, so a record
// dismisses the item it was set with only if these fields are unchanged.
SyncFailPairKey PairKeyOf(const SyncFailRecord& r) {
  return {r.accountId, r.syncType, r.localBasePath, r.serverBasePrefixPath, r.serverVirtualFolder,
          r.serverBasePostfixPath};
}

// Whether path lies below folder ("folder\..."), ASCII case ignored.
bool IsBelow(const std::u16string& path, const std::u16string& folder) {
  // The separator test keeps siblings apart: for folder "a", "a\x" is below it but "ab\x" is not.
  // The size test demands at least one character after the separator, so "a\" does not count and
  // the index stays in range.
  return path.size() > folder.size() + 1 && path[folder.size()] == u'\\' &&
         EqualsNoCase(std::u16string_view(path).substr(0, folder.size()), folder);
}

}  // namespace

// A linear scan, because callers know only the account and the local base, not the sync type and
// server paths that are also in the key. If several pairs share the base, the first in key order
// wins. The iterator is valid only while the caller holds m_mutex.
SyncFailHandler::PairMap::iterator SyncFailHandler::FindPair(const std::string& accountId, const WinPath& localBase) {
  return std::find_if(m_lists.begin(), m_lists.end(), [&](const auto& entry) {
    return entry.first.accountId == accountId && EqualsNoCase(entry.first.localBasePath.native(), localBase.native());
  });
}

// Scans the items instead of using map::find so that the relative path matches whatever its case.
// The virtual folder must be equal.
SyncFailHandler::ItemMap::iterator SyncFailHandler::FindItem(ItemMap& items, VirtualFolder vf, const WinPath& relative) {
  return std::find_if(items.begin(), items.end(), [&](const auto& entry) {
    return entry.first.localVirtualFolder == vf && EqualsNoCase(entry.first.relativePath.native(), relative.native());
  });
}

void SyncFailHandler::Set(const SyncFailRecord& record) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // operator[] creates the pair's list and the item when they are missing. An item already there
  // is overwritten whole, so one that was dismissed or loaded hidden becomes visible again.
  SyncFailItem& item = m_lists[PairKeyOf(record)][{record.localVirtualFolder, record.relativePath}];
  item = {OrbCommon::FileClock::now(), record.isDirectory, true, record.errorMessage, record.errorCode,
          record.failReason};
  // Recount locks m_mutex again while it is held here, which is why the mutex is recursive.
  Recount(record.accountId);
}

std::optional<SyncFailItem> SyncFailHandler::Find(const std::string& accountId, const FileAttributesInterface& listing,
                                                  const WinPath& fullPath) {
  return Match(accountId, listing, fullPath, false);
}

std::optional<SyncFailItem> SyncFailHandler::Take(const std::string& accountId, const FileAttributesInterface& listing,
                                                  const WinPath& fullPath) {
  return Match(accountId, listing, fullPath, true);
}

std::optional<SyncFailItem> SyncFailHandler::Match(const std::string& accountId, const FileAttributesInterface& listing,
                                                   const WinPath& fullPath, bool take) {
  // The path is split before the lock is taken, so the listing's work does not hold up other users
  // of the lists.
  const auto [base, vf, relative] = listing.GetDecompositor().DecomposeInto3Parts(fullPath);
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto pair = FindPair(accountId, base);
  if (pair == m_lists.end()) return std::nullopt;
  auto item = FindItem(pair->second, vf, relative);
  if (item == pair->second.end()) return std::nullopt;
  // Copied before the erase below, which would destroy the item.
  SyncFailItem found = item->second;
  if (take) {
    pair->second.erase(item);
    Recount(accountId);
  }
  return found;
}

bool SyncFailHandler::Remove(const std::string& accountId, const FileAttributesInterface& listing,
                             const WinPath& fullPath) {
  const auto [base, vf, relative] = listing.GetDecompositor().DecomposeInto3Parts(fullPath);
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto pair = FindPair(accountId, base);
  if (pair == m_lists.end()) return false;
  // Unlike Take, which stops at the first match, this erases every item of the pair whose path
  // differs only in case.
  const std::size_t erased = std::erase_if(pair->second, [&](const auto& entry) {
    return entry.first.localVirtualFolder == vf && EqualsNoCase(entry.first.relativePath.native(), relative.native());
  });
  if (erased) Recount(accountId);
  return erased > 0;
}

void SyncFailHandler::Rename(const std::string& accountId, const FileAttributesInterface& oldListing,
                             const FileAttributesInterface& newListing, const WinPath& oldPath,
                             const WinPath& newPath) {
  const auto [oldBase, oldVf, oldRelative] = oldListing.GetDecompositor().DecomposeInto3Parts(oldPath);
  const auto [newBase, newVf, newRelative] = newListing.GetDecompositor().DecomposeInto3Parts(newPath);
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto target = FindPair(accountId, newBase);
  auto source = FindPair(accountId, oldBase);
  // Both pairs must already have a list. The check stands before the first erase, so no item is
  // lost when one is missing.
  if (target == m_lists.end() || source == m_lists.end()) return;

  // Collected first and inserted after the walk, because source and target may be the same map.
  // With a rename from "docs" to "DOCS", an item inserted during the walk could match the old path
  // again.
  std::vector<std::pair<SyncFailItemKey, SyncFailItem>> moved;
  for (auto it = source->second.begin(); it != source->second.end();) {
    const std::u16string& relative = it->first.relativePath.native();
    if (it->first.localVirtualFolder == oldVf &&
        (EqualsNoCase(relative, oldRelative.native()) || IsBelow(relative, oldRelative.native()))) {
      // The item of the renamed path itself takes the new path; one below it keeps its tail.
      // Renaming "a" to "b" turns "a\x\y" into "b\x\y".
      WinPath renamed = EqualsNoCase(relative, oldRelative.native())
                            ? newRelative
                            : newRelative / OrbFileSystem::RelativeUri(it->first.relativePath, oldRelative);
      // The new key and the copy of the item must be made before the erase, since relative and it
      // refer into the erased node.
      moved.push_back({{newVf, std::move(renamed)}, it->second});
      it = source->second.erase(it);
    } else {
      ++it;
    }
  }
  // An item already recorded under the new path is replaced by the moved one.
  for (auto& [key, item] : moved) target->second[key] = item;
}

bool SyncFailHandler::Contains(const SyncFailPairKey& pair, const SyncFailItemKey& item) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_lists.find(pair);
  return it != m_lists.end() && it->second.count(item) > 0;
}

std::vector<SyncFailPathEntry> SyncFailHandler::GetPairItems(const SyncFailPairKey& pair) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<SyncFailPathEntry> out;
  auto it = m_lists.find(pair);
  if (it == m_lists.end()) return out;
  // Hidden items are listed as well as shown ones.
  for (const auto& [key, item] : it->second) out.push_back({item.failReason, key.relativePath, key.localVirtualFolder});
  return out;
}

bool SyncFailHandler::Dismiss(const SyncFailRecord& record) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto pair = m_lists.find(PairKeyOf(record));
  if (pair == m_lists.end()) return false;
  auto item = pair->second.find({record.localVirtualFolder, record.relativePath});
  if (item == pair->second.end()) return false;
  // The item is only hidden, not removed: Contains still finds it and Save still writes it.
  item->second.shown = false;
  Recount(record.accountId);
  return true;
}

std::vector<SyncFailRecord> SyncFailHandler::GetShownItems(const std::string& accountId,
                                                           ExplorerLanguage::Language language) {
  std::vector<SyncFailRecord> out;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const auto& [pair, items] : m_lists) {
      if (pair.accountId != accountId) continue;
      for (const auto& [key, item] : items) {
        if (!item.shown) continue;
        // Copies the pair, the key and the item into one flat record, so that nothing returned
        // refers into the maps after the lock is released. firstPath and secondPath stay empty.
        SyncFailRecord r;
        r.accountId = pair.accountId;
        r.syncType = pair.syncType;
        r.localBasePath = pair.localBasePath;
        r.serverBasePrefixPath = pair.serverBasePrefixPath;
        r.serverVirtualFolder = pair.serverVirtualFolder;
        r.serverBasePostfixPath = pair.serverBasePostfixPath;
        r.localVirtualFolder = key.localVirtualFolder;
        r.relativePath = key.relativePath;
        r.failReason = item.failReason;
        r.errorCode = item.errorCode;
        r.errorMessage = item.errorMessage;
        r.shown = item.shown;
        r.recordedTime = item.recordedTime;
        r.isDirectory = item.isDirectory;
        out.push_back(std::move(r));
      }
    }
  }
  // Display paths are built outside the lock, since the records are already copies.
  for (SyncFailRecord& r : out)
    r.displayPath = MakeVirtualFolderPath(language, r.localBasePath, r.localVirtualFolder, r.relativePath).native();
  // Items with the same time, such as those stamped by one clock reading, keep the order of the
  // maps.
  std::stable_sort(out.begin(), out.end(),
                   [](const SyncFailRecord& a, const SyncFailRecord& b) { return a.recordedTime > b.recordedTime; });
  return out;
}

void SyncFailHandler::RemovePair(const SyncFailPairKey& pair) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_lists.erase(pair)) Recount(pair.accountId);
}

// Counts from scratch instead of adjusting the old number, so callers need not know whether an
// item was shown before. An account without items gets 0.
void SyncFailHandler::Recount(const std::string& accountId) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::int64_t shown = 0;
  for (const auto& [pair, items] : m_lists)
    if (pair.accountId == accountId)
      for (const auto& entry : items) shown += entry.second.shown;
  // Taken while m_mutex is still held, so that a later change cannot store its count before this
  // one does.
  std::unique_lock<std::shared_mutex> countLock(m_countMutex);
  m_counts[accountId] = shown;
}

std::int64_t SyncFailHandler::ShownCount(const std::string& accountId) const {
  std::shared_lock<std::shared_mutex> lock(m_countMutex);
  auto it = m_counts.find(accountId);
  return it == m_counts.end() ? 0 : it->second;
}

bool SyncFailHandler::Save(FolderSyncDatabaseMediator& mediator, const std::string& accountId) {
  if (!mediator.IsRegistered(accountId)) return false;
  // The rows are copied under the lock and written after it is released, so slow database work
  // does not block the lists. The time, error code, message and shown flag are not among the saved
  // columns.
  std::vector<FailTableRow> rows;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const auto& [pair, items] : m_lists) {
      if (pair.accountId != accountId) continue;
      for (const auto& [key, item] : items)
        rows.push_back({pair.syncType, pair.localBasePath, pair.serverBasePrefixPath, pair.serverVirtualFolder,
                        pair.serverBasePostfixPath, key.localVirtualFolder, key.relativePath, item.failReason,
                        item.isDirectory});
    }
  }
  // The account may be released between the check above and this call, so the exception is treated
  // like an unregistered account. The shared pointer keeps the connections alive during the
  // writes.
  std::shared_ptr<AccountConnections> connections;
  try {
    connections = mediator.GetAccountConnections(accountId);
  } catch (const std::out_of_range&) {
    return false;  // released meanwhile
  }
  OrbDatabase::SQLite3Manager& db = connections->second;
  // Clears the old rows first, so that items no longer in memory do not come back with the next
  // Load.
  FailTable::DeleteAll(db);
  bool all = true;
  for (const FailTableRow& row : rows) {
    const int code = FailTable::InsertOrReplace(db, row);
    // 101 is the one result taken as success. A failed row is logged and makes the result false,
    // but the remaining rows are still written.
    if (code != 101) {
      SyncLogger().Error("FailTable InsertOrReplace failed: {}({})", OrbDatabase::ErrorText(code), code);
      all = false;
    }
  }
  return all;
}

void SyncFailHandler::Load(FolderSyncDatabaseMediator& mediator, const std::string& accountId) {
  // Throws before the lists are touched, so the account's items in memory survive a failed call.
  std::shared_ptr<AccountConnections> connections = mediator.GetAccountConnections(accountId);
  auto cursor = FailTable::SelectAll(connections->second);
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  {
    std::lock_guard<std::recursive_mutex> again(m_mutex);
    std::erase_if(m_lists, [&](const auto& entry) { return entry.first.accountId == accountId; });
    // The inner block must end before the rows are read, because m_countMutex is not recursive and
    // is locked again at the end.
    std::unique_lock<std::shared_mutex> countLock(m_countMutex);
    m_counts[accountId] = 0;
  }
  const OrbCommon::FileTime now = OrbCommon::FileClock::now();
  for (; cursor.HasRow(); cursor.Next()) {
    FailTableRow row = ReadFailTableRow(cursor);
    SyncFailPairKey pair{accountId, row.syncType, row.localBasePath, row.serverBasePrefixPath,
                         row.serverVirtualFolder, row.serverBasePostfixPath};
    // The fields the table lacks get defaults: no message, error code 0 and the load time for all
    // rows alike. Rows come back hidden, which is why the count is set to 0 without a Recount.
    m_lists[pair][{row.localVirtualFolder, row.relativePath}] = {now, row.isDirectory, false, u"", 0, row.failReason};
  }
  std::unique_lock<std::shared_mutex> countLock(m_countMutex);
  m_counts[accountId] = 0;
}
