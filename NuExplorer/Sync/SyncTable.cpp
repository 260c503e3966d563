/*
 * Keeps the items of the sync pairs in sync_table, keyed by local base path, virtual folder,
 * parent path and name. An item's children are the rows whose parent path equals the item's own
 * path, so deleting or renaming a folder takes two steps: its own row, then every row whose parent
 * is the item or lies below it. SyncItemPath and SubtreeLikePattern provide the text for the
 * second step. The key columns ignore ASCII case. Writes return the SQLite code, where 101 means
 * done, also when no row matched.
 */
#include "NuExplorer/Sync/SyncTable.h"

#include "NuExplorer/Sync/SyncLog.h"
#include "controls/NoCase.h"
#include "Platform/Text/CodePage.h"

using namespace OrbDatabase::SQLite3;
using OrbDatabase::SQLite3Manager;

namespace {

using CreateTable = PreparedStatement<
    "CREATE TABLE IF NOT EXISTS sync_table (local_base_path TEXT NOT NULL COLLATE NOCASE, virtual_folder INTEGER NOT "
    "NULL, local_parent_relative_path TEXT NOT NULL COLLATE NOCASE, path_component TEXT NOT NULL COLLATE NOCASE, "
    "is_directory INTEGER NOT NULL, file_size INTEGER NOT NULL, creation_time DATETIME NOT NULL, last_write_time "
    "DATETIME NOT NULL, last_access_time DATETIME NOT NULL, PRIMARY KEY (local_base_path, virtual_folder, "
    "local_parent_relative_path, path_component));">;
using CreateIndex = PreparedStatement<
    "CREATE INDEX IF NOT EXISTS parent_path_index ON sync_table (local_base_path, virtual_folder, "
    "local_parent_relative_path);">;
using DropTable = PreparedStatement<"DROP TABLE IF EXISTS sync_table;">;
using DeleteEverything = PreparedStatement<"DELETE FROM sync_table;">;
using DeleteOfBase = PreparedStatement<"DELETE FROM sync_table WHERE local_base_path = ?/*:local_base_path:path*/;">;
using InsertRow = PreparedStatement<
    "INSERT OR REPLACE INTO sync_table (local_base_path, virtual_folder, local_parent_relative_path, path_component, "
    "is_directory, file_size, creation_time, last_write_time, last_access_time) VALUES "
    "(?/*:local_base_path:path*/, ?/*:virtual_folder:enum*/, ?/*:local_parent_relative_path:path*/, "
    "?/*:path_component:path*/, ?/*:is_directory:bool*/, ?/*:file_size:size_t*/, ?/*:creation_time:filetime*/, "
    "?/*:last_write_time:filetime*/, ?/*:last_access_time:filetime*/);">;
using DeleteRow = PreparedStatement<
    "DELETE FROM sync_table WHERE local_base_path = ?/*:local_base_path:path*/ AND virtual_folder = "
    "?/*:virtual_folder:enum*/ AND local_parent_relative_path = ?/*:local_parent_relative_path:path*/ AND "
    "path_component = ?/*:path_component:path*/;">;
using DeleteBelow = PreparedStatement<
    "DELETE FROM sync_table WHERE local_base_path = ?/*:local_base_path:path*/ AND virtual_folder = "
    "?/*:virtual_folder:enum*/ AND (local_parent_relative_path LIKE ?/*:pattern:text*/ ESCAPE '|' OR "
    "local_parent_relative_path = ?/*:local_parent_relative_path:path*/);">;
using MoveRow = PreparedStatement<
    "UPDATE sync_table SET local_base_path = ?/*:binding1:path*/, virtual_folder = ?/*:binding2:enum*/, "
    "local_parent_relative_path = ?/*:binding3:path*/, path_component = ?/*:binding4:path*/ WHERE local_base_path = "
    "?/*:local_base_path:path*/ AND virtual_folder = ?/*:virtual_folder:enum*/ AND local_parent_relative_path = "
    "?/*:local_parent_relative_path:path*/ AND path_component = ?/*:path_component:path*/;">;
using MoveBelow = PreparedStatement<
    "UPDATE sync_table SET local_base_path = ?/*:binding1:path*/, virtual_folder = ?/*:binding2:enum*/, "
    "local_parent_relative_path = ?/*:binding3:path*/ || substr(local_parent_relative_path, "
    "?/*:binding5:size_t*/) WHERE local_base_path = ?/*:local_base_path:path*/ AND virtual_folder = "
    "?/*:virtual_folder:enum*/ AND (local_parent_relative_path LIKE ?/*:binding4:text*/ ESCAPE '|' OR "
    "local_parent_relative_path = ?/*:local_parent_relative_path:path*/);">;

// Characters as SQLite's substr counts them: code points.
std::uint64_t CodePoints(const std::u16string& text) {
  // UTF-16 units would count too many: a letter followed by a surrogate pair is three units but 2
  // here. A surrogate without its partner counts as one.
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      ++i;
    ++count;
  }
  return count;
}

}  // namespace

// Top-level items have an empty parent and must not get a leading separator: "" and "docs" give
// "docs", "docs" and "a.txt" give "docs\a.txt". The result has the form that children store as
// their parent path.
WinPath SyncItemPath(const WinPath& parent, const WinPath& component) {
  return parent.empty() ? component : WinPath(parent.native() + u"\\" + component.native());
}

std::string SubtreeLikePattern(const WinPath& itemPath) {
  std::string pattern;
  for (char c : Platform::Utf16ToUtf8(itemPath.native())) {
    // The statements name '|' as the escape character. Without it the '_' in "a_b" would stand for
    // any character and rows below "axb" would match too; escaped, the pattern is "a|_b\%".
    if (c == '%' || c == '_' || c == '|') pattern += '|';
    pattern += c;
  }
  // The separator before the wildcard keeps a sibling such as "docs2" out of "docs". The item's
  // own path does not match this pattern, so the statements test for it with a separate equality.
  pattern += "\\%";
  return pattern;
}

namespace SyncTable {

// The table comes first because the index is made on it. Both statements accept what exists
// already, so calling this again does no harm.
int Create(SQLite3Manager& db) {
  const int table = CreateTable(db).Execute();
  if (table != 101) {
    SyncLogger().Error("SQLITE Error {}: {}", table, OrbDatabase::ErrorText(table));
    return table;
  }
  const int index = CreateIndex(db).Execute();
  if (index != 101) SyncLogger().Error("SQLITE Error {}: {}", index, OrbDatabase::ErrorText(index));
  return index;
}

int Drop(SQLite3Manager& db) { return DropTable(db).Execute(); }

int DeleteAll(SQLite3Manager& db) { return DeleteEverything(db).Execute(); }

// Removes the item and, for a folder, everything below it. For a file the second statement simply
// finds nothing.
int Delete(SQLite3Manager& db, const WinPath& basePath, VirtualFolder vf, const WinPath& parent,
           const WinPath& component) {
  const int code = DeleteSyncTableRow(db, basePath, vf, parent, component);
  if (code != 101) {
    SyncLogger().Error("SQLITE Error {}: {}", code, OrbDatabase::ErrorText(code));
    return code;
  }
  const WinPath item = SyncItemPath(parent, component);
  // Two conditions cover the subtree: the equality takes the direct children, the pattern the
  // deeper rows. For "docs", a row with parent "docs" meets the first and one with parent
  // "docs\old" the second.
  return DeleteBelow(db).Execute(Arg<"local_base_path">(basePath), Arg<"virtual_folder">(vf),
                                 Arg<"pattern">(SubtreeLikePattern(item)), Arg<"local_parent_relative_path">(item));
}

// Moves an item with its subtree to another key, which may differ in any of the four parts. It
// clears the target, moves the item's row, then rewrites the parent paths below it. These are
// separate statements and a failure stops the sequence without undoing the earlier ones, so a
// caller that needs all or nothing has to provide the transaction.
int Rename(SQLite3Manager& db, const SyncTableKey& from, const SyncTableKey& to) {
  const auto& [b1, v1, p1, c1] = from;
  const auto& [b2, v2, p2, c2] = to;
  // With NOCASE columns, "Docs" and "docs" are the same key. Clearing the target would then delete
  // the very rows that are to be renamed, so the step is skipped.
  const bool caseOnly = EqualsNoCase(b1.native(), b2.native()) && v1 == v2 && EqualsNoCase(p1.native(), p2.native()) &&
                        EqualsNoCase(c1.native(), c2.native());
  if (!caseOnly) {
    // Rows left at the target would collide with the primary key when the moved rows arrive.
    // Finding none there still gives 101.
    const int code = Delete(db, b2, v2, p2, c2);
    if (code != 101) {
      SyncLogger().Warn("Failed to delete data before renaming in the synchronization table. Error: {}({})",
                        OrbDatabase::ErrorText(code), code);
      return code;
    }
  }
  const int moved = MoveRow(db).Execute(Arg<"binding1">(b2), Arg<"binding2">(v2), Arg<"binding3">(p2),
                                        Arg<"binding4">(c2), Arg<"local_base_path">(b1), Arg<"virtual_folder">(v1),
                                        Arg<"local_parent_relative_path">(p1), Arg<"path_component">(c1));
  if (moved != 101) {
    SyncLogger().Warn("Failed to rename in the synchronization table. Error: {}({})", OrbDatabase::ErrorText(moved),
                      moved);
    return moved;
  }
  const WinPath s = SyncItemPath(p1, c1);
  const WinPath t = SyncItemPath(p2, c2);
  // The new parent path is the target's path plus what follows the source's path in the old one.
  // Renaming "docs\old" to "docs\new", the source has 8 characters and substr starts at 9:
  // "docs\old\x" leaves "\x" and becomes "docs\new\x", while a direct child's "docs\old" leaves
  // nothing and becomes "docs\new".
  return MoveBelow(db).Execute(Arg<"binding1">(b2), Arg<"binding2">(v2), Arg<"binding3">(t),
                               Arg<"binding5">(CodePoints(s.native()) + 1), Arg<"local_base_path">(b1),
                               Arg<"virtual_folder">(v1), Arg<"binding4">(SubtreeLikePattern(s)),
                               Arg<"local_parent_relative_path">(s));
}

}  // namespace SyncTable

// Clears one pair's rows across all its virtual folders; the rows of other base paths stay.
int DeleteSyncTableRows(SQLite3Manager& db, const WinPath& basePath) {
  return DeleteOfBase(db).Execute(Arg<"local_base_path">(basePath));
}

// A row with the same four key parts, ASCII case ignored, is replaced as a whole, so it also takes
// on the letter case of the new name.
int InsertSyncTableRow(SQLite3Manager& db, const WinPath& basePath, VirtualFolder vf, const WinPath& parent,
                       const WinPath& component, bool isDirectory, std::uint64_t fileSize,
                       OrbCommon::FileTime creationTime, OrbCommon::FileTime lastWriteTime,
                       OrbCommon::FileTime lastAccessTime) {
  return InsertRow(db).Execute(Arg<"local_base_path">(basePath), Arg<"virtual_folder">(vf),
                               Arg<"local_parent_relative_path">(parent), Arg<"path_component">(component),
                               Arg<"is_directory">(isDirectory), Arg<"file_size">(fileSize),
                               Arg<"creation_time">(creationTime), Arg<"last_write_time">(lastWriteTime),
                               Arg<"last_access_time">(lastAccessTime));
}

int InsertSyncTableRow(SQLite3Manager& db, const SyncTableRow& row) {
  return InsertSyncTableRow(db, row.localBasePath, row.virtualFolder, row.localParentRelativePath, row.pathComponent,
                            row.isDirectory, row.fileSize, row.creationTime, row.lastWriteTime, row.lastAccessTime);
}

// Removes this one row only. The rows below a folder stay, which is why SyncTable::Delete follows
// it with a second statement.
int DeleteSyncTableRow(SQLite3Manager& db, const WinPath& basePath, VirtualFolder vf, const WinPath& parent,
                       const WinPath& component) {
  return DeleteRow(db).Execute(Arg<"local_base_path">(basePath), Arg<"virtual_folder">(vf),
                               Arg<"local_parent_relative_path">(parent), Arg<"path_component">(component));
}

// Binds no parent path, so the query is given the whole virtual folder of the pair and not one
// level of it.
SyncTableRowsOfFolderCursor SelectSyncTableRowsOfFolder(SQLite3Manager& db, const WinPath& basePath,
                                                        VirtualFolder vf) {
  return SyncTableRowsOfFolderCursor(SyncTableSql::SelectRowsOfFolder(db), Arg<"local_base_path">(basePath),
                                     Arg<"virtual_folder">(vf));
}

// The parent is relative to the virtual folder, in the form SyncItemPath builds; the empty path
// stands for the top level.
SyncTableChildrenCursor SelectSyncTableChildren(SQLite3Manager& db, const WinPath& basePath, VirtualFolder vf,
                                                const WinPath& parent) {
  return SyncTableChildrenCursor(SyncTableSql::SelectChildren(db), Arg<"local_base_path">(basePath),
                                 Arg<"virtual_folder">(vf), Arg<"local_parent_relative_path">(parent));
}

// Unlike SelectSyncTableChildren, this takes no virtual folder, for callers that know only the
// pair and the parent path.
SyncTableRowsOfParentCursor SelectSyncTableRowsOfParent(SQLite3Manager& db, const WinPath& basePath,
                                                        const WinPath& parent) {
  return SyncTableRowsOfParentCursor(SyncTableSql::SelectRowsOfParent(db), Arg<"local_base_path">(basePath),
                                     Arg<"local_parent_relative_path">(parent));
}

// Binds all four parts of the primary key, so at most one row can have them.
SyncTableRowCursor SelectSyncTableRow(SQLite3Manager& db, const WinPath& basePath, VirtualFolder vf,
                                      const WinPath& parent, const WinPath& component) {
  return SyncTableRowCursor(SyncTableSql::SelectRow(db), Arg<"local_base_path">(basePath), Arg<"virtual_folder">(vf),
                            Arg<"local_parent_relative_path">(parent), Arg<"path_component">(component));
}
