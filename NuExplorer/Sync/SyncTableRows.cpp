/*
 * Yields the stored rows of one folder's children through a coroutine. The folder asked for picks
 * a query and a filter; the query may return more than the children, and the filter drops the rest
 * as the rows are read.
 */
#include "NuExplorer/Sync/SyncTableRows.h"

#include <string>

namespace {

// Folds A to Z only; other letters must match exactly.
std::u16string LowerAscii(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

// The query runs on the first request.
template <class MakeCursor, class Filter>
OrbCommon::Generator<SyncTableRow> Rows(std::shared_ptr<AccountConnections> db, MakeCursor makeCursor, Filter keep) {
  auto cursor = makeCursor(db->first);
  for (; cursor.HasRow(); cursor.Next()) {
    SyncTableRow row = ReadSyncTableRow(cursor);
    if (keep(row)) co_yield row;
  }
}

}  // namespace

OrbCommon::Generator<SyncTableRow> GenerateSyncTableRows(std::shared_ptr<AccountConnections> db, WinPath basePath,
                                                         VirtualFolder vf, WinPath relative) {
  using OrbDatabase::SQLite3Manager;
  if (vf == VirtualFolder::Nothing && relative.empty())
    return Rows(
        std::move(db),
        [basePath, relative](SQLite3Manager& c) { return SelectSyncTableRowsOfParent(c, basePath, relative); },
        [](const SyncTableRow& row) {
          // With an empty component this row is the pair's own root, not one of its children;
          // "Docs" passes.
          if (row.virtualFolder == VirtualFolder::Nothing) return !row.pathComponent.empty();
          return row.virtualFolder != VirtualFolder::ShareShared && row.pathComponent.empty();
        });
  // The relative path plays no part for Share.
  if (vf == VirtualFolder::Share)
    return Rows(
        std::move(db),
        [basePath](SQLite3Manager& c) { return SelectSyncTableRowsOfFolder(c, basePath, VirtualFolder::ShareShared); },
        [](const SyncTableRow& row) { return row.pathComponent.empty(); });
  return Rows(
      std::move(db),
      [basePath, vf, relative](SQLite3Manager& c) { return SelectSyncTableChildren(c, basePath, vf, relative); },
      [vf, parent = LowerAscii(relative.native())](const SyncTableRow& row) {
        // Parents are compared with ASCII case folded, so "Docs\A" accepts a row stored under
        // "docs\a".
        if (row.virtualFolder != vf || row.pathComponent.empty()) return false;
        return parent.empty() ? row.localParentRelativePath.empty()
                              : LowerAscii(row.localParentRelativePath.native()) == parent;
      });
}
