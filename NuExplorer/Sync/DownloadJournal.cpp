/*
 * Writes, clears and replays journal rows over a SQLite connection that each object opens for
 * itself. A download takes a row id from Begin and gives it back to Clear; rows still present when
 * Replay runs count as interrupted and are repaired from the names and the old file's state that
 * they hold. The object's mutex covers the connection and the compiled statements. A process-wide
 * table with its own mutex counts the objects per journal file, and Replay asks it first.
 */
#include "NuExplorer/Sync/DownloadJournal.h"

#include <sqlite3.h>

#include <map>
#include <vector>

#include "NuExplorer/Sync/SyncLog.h"
#include "OrbDatabase/PreparedStatement.h"
#include "OrbFileSystem/OrbFileSystem.h"
#include "Platform/Win32/FileSystem.h"

using namespace OrbDatabase::SQLite3;
using OrbFileSystem::WinPath;

namespace {

// Entries are small and short-lived: small pages keep each commit's write
// and each checkpoint's flush small (a file made earlier keeps its own).
using SmallPages = PreparedStatement<"PRAGMA page_size=512;">;
using Wal = PreparedStatement<"PRAGMA journal_mode=WAL;">;
using Normal = PreparedStatement<"PRAGMA synchronous=NORMAL;">;
using CreateTable = PreparedStatement<
    "CREATE TABLE IF NOT EXISTS download_journal (id INTEGER PRIMARY KEY, local_path TEXT NOT NULL, "
    "temporary_path TEXT NOT NULL, backup_path TEXT NOT NULL, had_old INTEGER NOT NULL, old_size INTEGER NOT NULL, "
    "old_write_time INTEGER NOT NULL);">;
using Insert = PreparedStatement<
    "INSERT INTO download_journal (local_path, temporary_path, backup_path, had_old, old_size, old_write_time) VALUES "
    "(?/*:local_path:path*/, ?/*:temporary_path:path*/, ?/*:backup_path:path*/, ?/*:had_old:bool*/, "
    "?/*:old_size:integer*/, ?/*:old_write_time:integer*/);">;
using Delete = PreparedStatement<"DELETE FROM download_journal WHERE id = ?/*:id:integer*/;">;
using SelectAll = PreparedStatement<
    "SELECT id/*:integer*/, local_path/*:path*/, temporary_path/*:path*/, backup_path/*:path*/, had_old/*:bool*/, "
    "old_size/*:integer*/, old_write_time/*:integer*/ FROM download_journal ORDER BY id;">;
using CountRows = PreparedStatement<"SELECT COUNT(*) AS count/*:size_t*/ FROM download_journal;">;

struct FileState {
  bool exists = false;
  bool folder = false;
  std::int64_t size = 0;
  std::int64_t writeTime = 0;
};

// A path that cannot be queried gives the default state, so a missing file and a failed query look
// the same to the callers.
FileState StateOf(const WinPath& path) {
  FileState state;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(OrbFileSystem::ToLongPath(path).c_str(), GetFileExInfoStandard, &data)) return state;
  state.exists = true;
  state.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
  // give 4294967301.
  state.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  state.writeTime = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                              data.ftLastWriteTime.dwLowDateTime);
  return state;
}

// The journal files this process has open, with their number of objects
// (made on first use: journals may be opened before main).
struct OpenJournals {
  std::mutex mutex;
  std::map<std::u16string, int> count;
};
OpenJournals& Open() {
  // Never deleted, so a journal destroyed during process exit still finds the table and its mutex.
  static OpenJournals* open = new OpenJournals;
  return *open;
}

// Windows paths ignore case, so "D:\Sync" and "d:\sync" must share one count. Letters outside A to
// Z are kept as they are.
std::u16string KeyOf(const WinPath& file) {
  std::u16string key = file.native();
  for (char16_t& c : key)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return key;
}

// A copy of one row, which lets Replay finish its cursor before it touches files or deletes rows.
struct Entry {
  std::int64_t id;
  WinPath local, temporary, backup;
  bool hadOld;
  std::int64_t oldSize, oldWriteTime;
};

}  // namespace

struct DownloadJournal::Statements {
  explicit Statements(OrbDatabase::SQLite3Manager& db) : insert(db), remove(db) {}
  Insert insert;
  Delete remove;
};

WinPath DownloadJournal::PathBeside(const WinPath& accountDatabase) {
  return accountDatabase.parent_path() / WinPath(u"download_journal.db");
}

DownloadJournal::DownloadJournal(const WinPath& file) : m_key(KeyOf(file)), m_db(file) {
  // Has to run before the switch to WAL and before the first table: SQLite fixes the page size
  // once the file has content, and cannot change it in WAL mode.
  SmallPages(m_db).Execute();
  Wal(m_db).Execute();
  Normal(m_db).Execute();
  CreateTable(m_db).Execute();
  // Built only now because SQLite compiles a statement against existing tables. Being declared
  // after m_db, the statements are also destroyed before the connection.
  m_statements = std::make_unique<Statements>(m_db);
  // Counted as the last step: if anything above throws, the destructor does not run and the count
  // must not have been raised.
  std::lock_guard<std::mutex> lock(Open().mutex);
  ++Open().count[m_key];
}

DownloadJournal::~DownloadJournal() {
  std::lock_guard<std::mutex> lock(Open().mutex);
  if (--Open().count[m_key] == 0) Open().count.erase(m_key);
}

std::optional<std::int64_t> DownloadJournal::Begin(const WinPath& localPath, const WinPath& temporaryPath,
                                                   const WinPath& backupPath) {
  // Read before the local file is replaced; size and write time later tell whether a backup is
  // still this old file. A folder at the path counts as no old file.
  const FileState old = StateOf(localPath);
  std::lock_guard<std::mutex> lock(m_mutex);
  // Stepped to the end, so the entry is committed before the body comes.
  const int code = m_statements->insert.Execute(
      Arg<"local_path">(localPath), Arg<"temporary_path">(temporaryPath), Arg<"backup_path">(backupPath),
      Arg<"had_old">(old.exists && !old.folder), Arg<"old_size">(old.size), Arg<"old_write_time">(old.writeTime));
  if (code != SQLITE_DONE) {
    SyncLogger().Error("Download journal write failed: {}({})", OrbDatabase::ErrorText(code), code);
    return std::nullopt;
  }
  // The connection is this object's alone and used under the lock.
  return sqlite3_last_insert_rowid(m_db.Get());
}

void DownloadJournal::Clear(std::int64_t id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // An id without a row still ends in SQLITE_DONE, so clearing twice is harmless. After a failure
  // the row stays for a later Replay.
  if (const int code = m_statements->remove.Execute(Arg<"id">(id)); code != SQLITE_DONE)
    SyncLogger().Error("Download journal entry {} not cleared: {}({})", id, OrbDatabase::ErrorText(code), code);
}

std::size_t DownloadJournal::Count() {
  std::lock_guard<std::mutex> lock(m_mutex);
  RowCursor<CountRows> cursor{CountRows(m_db)};
  return cursor.HasRow() ? static_cast<std::size_t>(cursor.Current().Get<"count">()) : 0;
}

bool DownloadJournal::Replay() {
  {
    std::lock_guard<std::mutex> lock(Open().mutex);
    // This object accounts for 1 itself, so anything above means a second one.
    if (Open().count[m_key] > 1) return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Entry> entries;
  for (RowCursor<SelectAll> cursor{SelectAll(m_db)}; cursor.HasRow(); cursor.Next()) {
    auto& r = cursor.Current();
    entries.push_back({r.Get<"id">(), r.Get<"local_path">(), r.Get<"temporary_path">(), r.Get<"backup_path">(),
                       r.Get<"had_old">(), r.Get<"old_size">(), r.Get<"old_write_time">()});
  }
  for (const Entry& e : entries) {
    const FileState temporary = StateOf(e.temporary);
    // A folder that has taken the temporary name is left alone.
    if (temporary.exists && !temporary.folder) DeleteFileW(OrbFileSystem::ToLongPath(e.temporary).c_str());
    const FileState backup = StateOf(e.backup);
    if (e.hadOld && backup.exists && !backup.folder) {
      const std::u16string backupLong = OrbFileSystem::ToLongPath(e.backup);
      if (!StateOf(e.local).exists) {
        // Without flags the move does not replace an existing file. If the name is taken after the
        // check above, the move fails and the backup stays.
        MoveFileExW(backupLong.c_str(), OrbFileSystem::ToLongPath(e.local).c_str(), 0);
      } else if (backup.size == e.oldSize && backup.writeTime == e.oldWriteTime) {
        DeleteFileW(backupLong.c_str());
      }
    }
    SyncLogger().Info("Interrupted download repaired ({})", e.local.native());
    // Removed after the file steps, so a process killed during the repair finds the row again.
    // Repeating the steps does no harm, as each looks at the current files first.
    m_statements->remove.Execute(Arg<"id">(e.id));
  }
  return true;
}
