/*
 * Carries the sync pairs and file lists of an old SQLite database over into the current ones.
 * Migrate first reads all settings into memory, with server paths moved under the localized roots
 * and local times turned into UTC, and then prepares the account's tables. For each wanted setting
 * it adds the pair and then inserts the rows of that setting's file table. Settings with an
 * unusable type or server path, and file rows with nulls or paths outside the pair, are logged and
 * skipped. A missing file table or a time that is not a number throws and ends the whole run.
 */
#include "NuExplorer/Sync/FolderSyncMigrator.h"

#include <cctype>
#include <climits>
#include <cwctype>
#include <source_location>
#include <stdexcept>

#include "NuCommon/PlainName.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/Sync/FolderSyncDatabaseMediator.h"
#include "NuExplorer/Sync/PathDecompositor.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "NuExplorer/Sync/SyncTable.h"
#include "OrbDatabase/PreparedStatement.h"
#include "OrbFileSystem/OrbFileSystem.h"
#include "Platform/Win32/FileTime.h"
#include "Platform/Win32/LocalFileTime.h"
#include "controls/NoCase.h"
#include "controls/OrbTheme.h"

using namespace OrbDatabase::SQLite3;
using OrbDatabase::SQLite3Manager;

namespace {

constexpr char16_t kPersonalPrefix[] = u"\\. personal_folder";
constexpr char16_t kSharedPrefix[] = u"\\. personal_folder\\. shared_folder";

using SelectSettings = PreparedStatement<
    "SELECT syncType/*:int*/, localpath/*:path*/, server_path/*:path*/, update_base_time/*:text?*/, "
    "tb_file_info/*:text?*/, syncno/*:integer?*/ FROM tb_sync_conf_info;">;
using FindTable = PreparedStatement<
    "SELECT COUNT(*) AS count/*:size_t*/ FROM sqlite_master WHERE type = 'table' AND name = ?/*:name:text*/ COLLATE "
    "NOCASE;">;
using SelectFiles = PreparedStatement<
    "SELECT file_name/*:path*/, dir_flag/*:integer?*/, file_size/*:integer?*/, file_time/*:text?*/ FROM "
    "<table_name_tag>;">;

// The default argument is evaluated at the call, so the log entry carries the caller's location
// and not this function's.
OrbLogger DebugLogger(const std::source_location& location = std::source_location::current()) {
  return OrbLogger(u"Debug", true, location);
}

// Whether the text begins with the prefix, each character lowered.
bool BeginsWithLowered(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::towlower(static_cast<wint_t>(text[i])) != std::towlower(static_cast<wint_t>(prefix[i]))) return false;
  return true;
}

// The signed 32-bit value of a decimal text, as the C library's long
// conversion reads it on Windows.
std::int32_t ReadLong(const std::string& text) {
  // Reads leading blanks, one optional sign and then digits, and ignores whatever follows: " -7x"
  // gives -7. A sign without a digit throws.
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at])))
    throw std::invalid_argument("invalid stol argument");
  std::int64_t value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    value = value * 10 + (text[at] - '0');
    // Checked after each digit, so value cannot overflow. 2147483648 is let through because its
    // negative is still a valid result; the range check after the sign is applied refuses it when
    // positive.
    if (value > static_cast<std::int64_t>(INT32_MAX) + 1) throw std::out_of_range("stol argument out of range");
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) throw std::out_of_range("stol argument out of range");
  return static_cast<std::int32_t>(value);
}

// The path lies strictly below the folder and has no empty, "." or ".."
// element.
bool IsCleanPathBelow(const WinPath& path, const WinPath& folder) {
  const std::vector<std::u16string> elements = path.elements();
  const std::vector<std::u16string> base = folder.elements();
  // The whole path is checked, the folder's own elements included, because a ".." further down
  // could lead out of the folder although the beginning matches.
  for (const std::u16string& element : elements)
    if (element.empty() || element == u"." || element == u"..") return false;
  // An equal count would be the folder itself, which does not lie below it. It also keeps the
  // index in the next loop within elements.
  if (elements.size() <= base.size()) return false;
  // Whole elements are compared, so D:\Sync2\a is not below D:\Sync although the text begins
  // alike.
  for (std::size_t i = 0; i < base.size(); ++i)
    if (!EqualsNoCase(elements[i], base[i])) return false;
  return true;
}

}  // namespace

std::optional<OrbCommon::FileTime> ParseOldFileTime(const std::string& text) {
  const std::size_t colon = text.find(':');
  // A missing colon gives none, while a part without digits throws from ReadLong; callers meet
  // both outcomes.
  if (colon == std::string::npos) return std::nullopt;
  const std::int32_t low = ReadLong(text.substr(0, colon));
  const std::int32_t high = ReadLong(text.substr(colon + 1));
  // The cast brings back the unsigned halves from their signed text: "-1:5" becomes low 4294967295
  // and high 5.
  const FILETIME local{static_cast<DWORD>(low), static_cast<DWORD>(high)};
  FILETIME utc{};
  if (!LocalFileTimeToFileTime(&local, &utc)) return std::nullopt;
  return OrbCommon::FileTimeFromTicks(static_cast<std::int64_t>(Platform::FileTimeToUInt64(utc)));
}

std::pair<WinPath, VirtualFolder> TakeSharedFolderComponent(const WinPath& relative) {
  const std::vector<std::u16string> elements = relative.elements();
  // Only the beginning of the element is compared, so a longer name that starts this way is taken
  // as well. Other paths come back unchanged with Nothing.
  if (elements.empty() || !BeginsWithLowered(elements[0], u". shared_folder")) return {relative, VirtualFolder::Nothing};
  WinPath rest;
  // Rebuilds the path without its first element: ". Shared_Folder\Docs\a.txt" becomes
  // "Docs\a.txt". If that element was the whole path, rest stays empty.
  for (std::size_t i = 1; i < elements.size(); ++i) rest /= WinPath(elements[i]);
  return {rest, VirtualFolder::ShareShared};
}

std::optional<WinPath> FolderSyncMigrator::ConvertServerBasePath(const WinPath& oldPath) const {
  std::u16string normalized = oldPath.native();
  for (char16_t& c : normalized)
    if (c == u'/') c = u'\\';
  if (!normalized.empty() && normalized.back() == u'\\') normalized.pop_back();

  const char16_t* prefix = nullptr;
  const char16_t* root = nullptr;
  // The shared prefix has to be tested first: it begins with the personal one, so in the other
  // order a shared path would end up under MyDrivePath.
  if (BeginsWithLowered(oldPath.native(), kSharedPrefix)) {
    prefix = kSharedPrefix;
    root = LocalizedRootNames.SharedPath;
  } else if (BeginsWithLowered(oldPath.native(), kPersonalPrefix)) {
    prefix = kPersonalPrefix;
    root = LocalizedRootNames.MyDrivePath;
  }
  if (prefix) {
    // For "\. personal_folder\Docs\" the trailing backslash is already gone, the relative part is
    // "Docs", and the result is Docs under MyDrivePath.
    const WinPath relative = OrbFileSystem::RelativeUri(WinPath(normalized), WinPath(prefix));
    // A name that only starts like the prefix ("\. personal_folderX") lies
    // under neither root.
    if (relative.native() != u"<Invalid Path>") return OrbFileSystem::JoinRelative(relative, WinPath(root));
  }
  DebugLogger().Info("Previous impossible path: {}", normalized);
  return std::nullopt;
}

std::vector<FolderSyncMigrator::SyncSettingInformation> FolderSyncMigrator::MakeSyncSettingInformation(
    SQLite3Manager& oldDatabase) const {
  std::vector<SyncSettingInformation> settings;
  for (RowCursor<SelectSettings> rows{SelectSettings(oldDatabase)}; rows.HasRow(); rows.Next()) {
    auto& row = rows.Current();
    const std::int32_t syncType = row.Get<"syncType">();
    const WinPath& serverPath = row.Get<"server_path">();
    // Used for the log text only; the decision on syncType follows below.
    const char* kind = syncType == 0 ? "1:1 방식 폴더 동기화" : "알수 없는 동기화 방식";
    if (serverPath.elements().size() < 2) {
      DebugLogger().Info("Previous impossible path: {}({})", serverPath.native(), kind);
      continue;
    }
    // Parsed before the type is checked, so a malformed number throws even for a setting that
    // would be skipped. A null counts as "0:0".
    const std::optional<OrbCommon::FileTime> time = ParseOldFileTime(row.Get<"update_base_time">().value_or("0:0"));
    if (syncType != 0) {
      DebugLogger().Info("Previous impossible path: {}({})", serverPath.native(), kind);
      continue;
    }
    std::optional<WinPath> converted = ConvertServerBasePath(serverPath);
    if (!converted) {
      DebugLogger().Info("Previous impossible path: {}({})", serverPath.native(), kind);
      continue;
    }
    // The type is 0 here, as others were skipped above. A time that could not be converted becomes
    // the default FileTime and the setting is kept, unlike in MakeSyncTable, where it empties the
    // list. Moving out of the row is fine because its moved fields are not read again before Next.
    settings.push_back(SyncSettingInformation{0, std::move(row.Get<"localpath">()), std::move(*converted),
                                              time.value_or(OrbCommon::FileTime{}),
                                              row.Get<"tb_file_info">().value_or(""),
                                              static_cast<std::uint64_t>(row.Get<"syncno">().value_or(0))});
  }
  return settings;
}

std::vector<FolderSyncMigrator::SyncInformation> FolderSyncMigrator::MakeSyncTable(SQLite3Manager& oldDatabase,
                                                                                   const std::string& tableName) const {
  // The name comes from the old file: it is looked up as a value first and
  // written into the query only as a quoted identifier.
  const auto found = FindTable(oldDatabase).QueryOne(Arg<"name">(tableName));
  // The exception leaves Migrate too, so settings after this one are not processed.
  if (!found || found->Get<"count">() == 0)
    throw OrbException::OrbExtendedStdException<std::runtime_error>(std::source_location::current(),
                                                                    "Old sync file table not found: " + tableName);
  std::vector<SyncInformation> files;
  RowCursor<SelectFiles> rows{SelectFiles(oldDatabase, "<table_name_tag>", SqlFragment::QuotedIdentifier(tableName))};
  for (; rows.HasRow(); rows.Next()) {
    auto& row = rows.Current();
    const auto& dirFlag = row.Get<"dir_flag">();
    const auto& fileSize = row.Get<"file_size">();
    const auto& fileTime = row.Get<"file_time">();
    // These columns may be null in the old table. Such a row is left out and the rest of the table
    // is still read.
    if (!dirFlag || !fileSize || !fileTime) {
      SyncLogger().Warn("{} The path previously failed because there was a null value in the DB.",
                        row.Get<"file_name">().native());
      continue;
    }
    const std::optional<OrbCommon::FileTime> time = ParseOldFileTime(*fileTime);
    // Drops the files already collected as well. Migrate has added the pair by then and inserts no
    // file rows for it.
    if (!time) return {};
    files.push_back(SyncInformation{std::move(row.Get<"file_name">()), *dirFlag != 0,
                                    static_cast<std::uint64_t>(*fileSize), *time});
  }
  return files;
}

void FolderSyncMigrator::Migrate(std::string accountId, WinPath oldDatabase, WinPath databaseFolder,
                                 std::vector<WinPath> localFolders) const {
  // The id becomes a folder name below databaseFolder, so it is checked before any path is built
  // from it.
  if (!NuUtility::IsPlainName(accountId)) throw std::invalid_argument("account id is not a plain name");
  if (!OrbFileSystem::OrbFileSystem(oldDatabase).exists)
    throw OrbException::OrbExtendedStdException<std::runtime_error>(
        std::source_location::current(), "Old sync database not found: " + Platform::Utf16ToUtf8(oldDatabase.native()));

  SQLite3Manager old(oldDatabase);
  // Read completely before the mediator is created, so a malformed time in a setting throws while
  // the current databases are still untouched.
  const std::vector<SyncSettingInformation> settings = MakeSyncSettingInformation(old);

  FolderSyncDatabaseMediator mediator(databaseFolder / WinPath(u"folder_sync.db"));
  const WinPath accountFile =
      databaseFolder / WinPath(Platform::Utf8ToUtf16(accountId)) / WinPath(u"sync_info.db");
  mediator.CreateSyncTables(accountId, accountFile);
  // Held for the whole loop, so the connections stay alive while rows are inserted through them.
  const std::shared_ptr<AccountConnections> connections = mediator.GetAccountConnections(accountId);
  const ExplorerLanguage::Language language = GetThemeInfo().GetLanguage();
  const PathDecompositor serverSplitter(WinPath(u"\\"), language);

  for (const SyncSettingInformation& setting : settings) {
    if (!localFolders.empty()) {
      bool listed = false;
      // The folder must equal the setting's local path apart from case; a parent or child folder
      // does not select it.
      for (const WinPath& folder : localFolders) listed = listed || EqualsNoCase(folder.native(), setting.localPath.native());
      if (!listed) continue;
    }
    const auto [prefix, vf, postfix] = serverSplitter.DecomposeInto3Parts(setting.serverPath);
    // The pair is added before its file table is read, so an exception from MakeSyncTable comes
    // after this call.
    mediator.Add(accountId, static_cast<SyncType>(setting.syncType), true, language, setting.localPath, prefix, vf,
                 postfix, setting.lastSyncTime);

    // Built per setting because the local base differs, whereas serverSplitter serves all settings
    // from the root "\".
    const PathDecompositor localSplitter(setting.localPath, language);
    for (const SyncInformation& file : MakeSyncTable(old, setting.fileTableName)) {
      // The paths come from the old table as they are; one outside the pair's folder must not
      // become a row of this pair.
      if (!IsCleanPathBelow(file.path, setting.localPath)) {
        SyncLogger().Warn("{} The path previously failed because there was a null value in the DB.",
                          file.path.native());
        continue;
      }
      const auto [base, unused, relative] = localSplitter.DecomposeInto3Parts(file.path);
      // The splitter's own middle part is not used; the virtual folder is taken from the first
      // element instead. A relative path ". shared_folder\Team\a.txt" gives ShareShared, parent
      // "Team" and name "a.txt".
      const auto [path, folder] = TakeSharedFolderComponent(relative);
      // The old table holds one time per file, so it fills all three time arguments.
      InsertSyncTableRow(connections->first, base, folder, path.parent_path(), path.filename(), file.isDirectory,
                         file.size, file.time, file.time, file.time);
    }
  }
}
