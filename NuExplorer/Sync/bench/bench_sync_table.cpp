// bench_sync_table: sync_table writes through the database access layer
// against the same SQL on raw sqlite3, in one run.
//
//   10,000 InsertSyncTableRow, each compiled, bound and committed on its own
//   one SyncTable::Rename of a folder with 10,000 rows below it
//
// Each figure is the median of three rounds in which both sides take turns
// on fresh files (on /dev/shm when it exists, so that the disk's flush time
// does not hide the layer's own cost). Target: the layer at most 1.2 times
// the raw side. Exits 1 when a target is missed.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "NuExplorer/Sync/SyncTable.h"
#include "OrbDatabase/FileTimeText.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"

namespace {

constexpr int kRows = 10000;
constexpr double kTarget = 1.2;

using Clock = std::chrono::steady_clock;

constexpr char kInsertSql[] =
    "INSERT OR REPLACE INTO sync_table (local_base_path, virtual_folder, local_parent_relative_path, path_component, "
    "is_directory, file_size, creation_time, last_write_time, last_access_time) VALUES "
    "(?/*:local_base_path:path*/, ?/*:virtual_folder:enum*/, ?/*:local_parent_relative_path:path*/, "
    "?/*:path_component:path*/, ?/*:is_directory:bool*/, ?/*:file_size:size_t*/, ?/*:creation_time:filetime*/, "
    "?/*:last_write_time:filetime*/, ?/*:last_access_time:filetime*/);";
constexpr char kDeleteRowSql[] =
    "DELETE FROM sync_table WHERE local_base_path = ?/*:local_base_path:path*/ AND virtual_folder = "
    "?/*:virtual_folder:enum*/ AND local_parent_relative_path = ?/*:local_parent_relative_path:path*/ AND "
    "path_component = ?/*:path_component:path*/;";
constexpr char kDeleteBelowSql[] =
    "DELETE FROM sync_table WHERE local_base_path = ?/*:local_base_path:path*/ AND virtual_folder = "
    "?/*:virtual_folder:enum*/ AND (local_parent_relative_path LIKE ?/*:pattern:text*/ ESCAPE '|' OR "
    "local_parent_relative_path = ?/*:local_parent_relative_path:path*/);";
constexpr char kMoveRowSql[] =
    "UPDATE sync_table SET local_base_path = ?/*:binding1:path*/, virtual_folder = ?/*:binding2:enum*/, "
    "local_parent_relative_path = ?/*:binding3:path*/, path_component = ?/*:binding4:path*/ WHERE local_base_path = "
    "?/*:local_base_path:path*/ AND virtual_folder = ?/*:virtual_folder:enum*/ AND local_parent_relative_path = "
    "?/*:local_parent_relative_path:path*/ AND path_component = ?/*:path_component:path*/;";
constexpr char kMoveBelowSql[] =
    "UPDATE sync_table SET local_base_path = ?/*:binding1:path*/, virtual_folder = ?/*:binding2:enum*/, "
    "local_parent_relative_path = ?/*:binding3:path*/ || substr(local_parent_relative_path, "
    "?/*:binding5:size_t*/) WHERE local_base_path = ?/*:local_base_path:path*/ AND virtual_folder = "
    "?/*:virtual_folder:enum*/ AND (local_parent_relative_path LIKE ?/*:binding4:text*/ ESCAPE '|' OR "
    "local_parent_relative_path = ?/*:local_parent_relative_path:path*/);";

const std::u16string kBase = u"C:\\Bench\\Sync folder";

std::u16string Parent(int i) { return u"top\\sub" + Platform::Utf8ToUtf16(std::to_string(i % 100)); }
std::u16string Component(int i) { return u"file " + Platform::Utf8ToUtf16(std::to_string(i)) + u".txt"; }
OrbCommon::FileTime Time(int i) { return OrbCommon::FileTimeFromTicks(133000000001234567 + i); }

// The raw side: the statement compiled, bound and stepped per call, with
// the same value conversions the layer makes.
class Raw {
 public:
  explicit Raw(sqlite3* db) : m_db(db) {}

  int Run(const char* sql, const std::function<void(sqlite3_stmt*)>& bind) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    bind(statement);
    const int code = sqlite3_step(statement);
    sqlite3_finalize(statement);
    return code;
  }
  static void Text(sqlite3_stmt* s, int i, const std::u16string& text) {
    const std::string utf8 = Platform::Utf16ToUtf8(text);
    sqlite3_bind_text64(s, i, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  static void Utf8(sqlite3_stmt* s, int i, const std::string& text) {
    sqlite3_bind_text64(s, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  static void Time(sqlite3_stmt* s, int i, OrbCommon::FileTime time) { Utf8(s, i, OrbDatabase::FormatFileTime(time)); }

 private:
  sqlite3* m_db;
};

struct Figures {
  double insertSeconds;
  double renameSeconds;
};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

Figures RunLayer(const std::string& native) {
  OrbDatabase::SQLite3Manager db(OrbFileSystem::WinPath(Platform::FromNativePath(native)));
  SyncTable::Create(db);
  auto start = Clock::now();
  for (int i = 0; i < kRows; ++i)
    InsertSyncTableRow(db, kBase, VirtualFolder::Nothing, Parent(i), Component(i), false, 1000 + i, Time(i), Time(i),
                       Time(i));
  const double inserts = Seconds(start);
  start = Clock::now();
  SyncTable::Rename(db, {kBase, VirtualFolder::Nothing, u"", u"top"}, {kBase, VirtualFolder::Nothing, u"", u"moved"});
  return {inserts, Seconds(start)};
}

Figures RunRaw(const std::string& native) {
  sqlite3* handle = nullptr;
  sqlite3_open_v2(native.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_busy_timeout(handle, 60000);
  {
    OrbDatabase::SQLite3Manager layer(OrbFileSystem::WinPath(Platform::FromNativePath(native)));
    SyncTable::Create(layer);
  }
  Raw raw(handle);
  auto start = Clock::now();
  for (int i = 0; i < kRows; ++i) {
    raw.Run(kInsertSql, [&](sqlite3_stmt* s) {
      Raw::Text(s, 1, kBase);
      sqlite3_bind_int64(s, 2, 0);
      Raw::Text(s, 3, Parent(i));
      Raw::Text(s, 4, Component(i));
      sqlite3_bind_int64(s, 5, 0);
      sqlite3_bind_int64(s, 6, 1000 + i);
      Raw::Time(s, 7, Time(i));
      Raw::Time(s, 8, Time(i));
      Raw::Time(s, 9, Time(i));
    });
  }
  const double inserts = Seconds(start);
  start = Clock::now();
  const std::u16string empty, from = u"top", to = u"moved";
  auto key = [&](sqlite3_stmt* s, int first, const std::u16string& component) {
    Raw::Text(s, first, kBase);
    sqlite3_bind_int64(s, first + 1, 0);
    Raw::Text(s, first + 2, empty);
    Raw::Text(s, first + 3, component);
  };
  raw.Run(kDeleteRowSql, [&](sqlite3_stmt* s) { key(s, 1, to); });
  raw.Run(kDeleteBelowSql, [&](sqlite3_stmt* s) {
    Raw::Text(s, 1, kBase);
    sqlite3_bind_int64(s, 2, 0);
    Raw::Utf8(s, 3, SubtreeLikePattern(to));
    Raw::Text(s, 4, to);
  });
  raw.Run(kMoveRowSql, [&](sqlite3_stmt* s) {
    key(s, 1, to);
    key(s, 5, from);
  });
  raw.Run(kMoveBelowSql, [&](sqlite3_stmt* s) {
    Raw::Text(s, 1, kBase);
    sqlite3_bind_int64(s, 2, 0);
    Raw::Text(s, 3, to);
    sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(from.size() + 1));
    Raw::Text(s, 5, kBase);
    sqlite3_bind_int64(s, 6, 0);
    Raw::Utf8(s, 7, SubtreeLikePattern(from));
    Raw::Text(s, 8, from);
  });
  const double rename = Seconds(start);
  sqlite3_close(handle);
  return {inserts, rename};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const std::string root = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
  const std::string folder = root + "/kd-bench-sync-" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  std::vector<double> layerInsert, rawInsert, layerRename, rawRename;
  for (int round = 0; round < 3; ++round) {
    const std::string layerFile = folder + "/layer" + std::to_string(round) + ".db";
    const std::string rawFile = folder + "/raw" + std::to_string(round) + ".db";
    Figures layer{}, raw{};
    if (round % 2 == 0) {
      layer = RunLayer(layerFile);
      raw = RunRaw(rawFile);
    } else {
      raw = RunRaw(rawFile);
      layer = RunLayer(layerFile);
    }
    layerInsert.push_back(layer.insertSeconds);
    rawInsert.push_back(raw.insertSeconds);
    layerRename.push_back(layer.renameSeconds);
    rawRename.push_back(raw.renameSeconds);
  }
  std::filesystem::remove_all(folder);

  const double insertRatio = Median(layerInsert) / Median(rawInsert);
  const double renameRatio = Median(layerRename) / Median(rawRename);
  std::printf("%d inserts: layer %.3f s, raw %.3f s, ratio %.2f (target <= %.1f)\n", kRows, Median(layerInsert),
              Median(rawInsert), insertRatio, kTarget);
  std::printf("rename over %d rows: layer %.4f s, raw %.4f s, ratio %.2f (target <= %.1f)\n", kRows,
              Median(layerRename), Median(rawRename), renameRatio, kTarget);
  return insertRatio <= kTarget && renameRatio <= kTarget ? 0 : 1;
}
